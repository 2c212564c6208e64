// tintara-transmithost: drives a transmit plug-in like a video editor would (see "play --help").
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "play.h"

namespace {

constexpr const char* k_usage =
    "usage: tintara-transmithost play --plugin PATH [--frames N] [--width W] [--height H] [--fps RATE]\n"
    "                             [--row-padding BYTES] [--audio-channels C] [--scrub]\n"
    "                             [--fail OPERATION[:code|null|zero]]...\n"
    "\n"
    "Loads the transmit plug-in, starts it, creates one instance, negotiates the modes, starts the playback\n"
    "clock (playing, or scrubbing with --scrub), pushes N frames of W x H 'bgra' pixels at RATE frames per\n"
    "second (e.g. 25, 29.97, 59.94), stops, disposes and shuts down. Prints one line per call with its "
    "result\n"
    "and the counts of pushes, disposes, clock callbacks and audio pulls at the end.\n"
    "Defaults: 25 frames of 1920 x 1080 at 25, no padding, no audio.\n"
    "--fail makes a host operation fail with a result code (code), a null pointer (null) or a zero value\n"
    "(zero); operations:";

int usage_error(const std::string& message) {
    std::fprintf(stderr, "tintara-transmithost: %s\n", message.c_str());
    return 2;
}

void print_help() {
    std::printf("%s", k_usage);
    for (const auto& [operation, kinds] : transmit_host::fault_operations())
        std::printf(" %s", operation.c_str());
    std::printf("\n");
}

std::optional<int> parse_int(const std::string& text, int low, int high) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage_error("missing command (try --help)");
    if (args[0] == "-h" || args[0] == "--help") {
        print_help();
        return 0;
    }
    if (args[0] != "play") return usage_error("unknown command " + args[0]);

    transmit_host::play_options options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (name == "-h" || name == "--help") {
            print_help();
            return 0;
        }
        if (name == "--scrub") {
            options.scrub = true;
            continue;
        }
        if (i + 1 >= args.size()) return usage_error("missing value for " + name);
        const std::string& value = args[++i];
        const auto number = [&](int low, int high) -> std::optional<int> {
            auto parsed = parse_int(value, low, high);
            if (!parsed) usage_error("bad value for " + name + ": " + value);
            return parsed;
        };
        if (name == "--plugin") {
            options.plugin = value;
        } else if (name == "--frames") {
            auto n = number(0, 1000000);
            if (!n) return 2;
            options.frames = *n;
        } else if (name == "--width" || name == "--height") {
            auto n = number(1, 32767);
            if (!n) return 2;
            (name == "--width" ? options.width : options.height) = *n;
        } else if (name == "--row-padding") {
            auto n = number(0, 65536);
            if (!n) return 2;
            options.row_padding = *n;
        } else if (name == "--audio-channels") {
            auto n = number(0, 64);
            if (!n) return 2;
            options.audio_channels = *n;
        } else if (name == "--fps") {
            options.frame_duration = transmit_host::frame_duration_for_rate(value);
            if (options.frame_duration <= 0) return usage_error("bad value for --fps: " + value);
        } else if (name == "--fail") {
            const auto colon = value.find(':');
            const std::string operation = value.substr(0, colon);
            const auto& operations = transmit_host::fault_operations();
            const auto found = operations.find(operation);
            if (found == operations.end()) return usage_error("unknown operation for --fail: " + operation);
            const auto kind = colon == std::string::npos
                                  ? std::optional(*found->second.begin())
                                  : transmit_host::parse_fault_kind(value.substr(colon + 1));
            if (!kind || !found->second.contains(*kind))
                return usage_error("bad failure kind for --fail: " + value);
            options.faults.emplace_back(operation, *kind);
        } else {
            return usage_error("unknown option " + name);
        }
    }
    if (options.plugin.empty()) return usage_error("play needs --plugin");
    if (static_cast<int64_t>(options.width) * 4 + options.row_padding > INT32_MAX)
        return usage_error("rows too long");
    return transmit_host::run_play(options, stdout, stderr);
}
