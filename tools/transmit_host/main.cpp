// tintara-transmithost: drives a transmit plug-in like a video editor would (see "help play").
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kwel/core/command_line.h"
#include "play.h"

namespace {

namespace cl = kwel::core::command_line;

// Turns the command line into a play_options record and hands it to run_play, whose 0 or 1 becomes
// the exit status. Help requests are answered first. The options are then read left to right and
// each is checked as it is met, so a bad one ends the program before a plug-in is loaded. The
// operation names for --fail come from fault_operations(), which feeds the help text, the lookup
// and the error message alike.
constexpr const char k_program[] = "tintara-transmithost";

cl::command play_command() {
    std::string details =
        "Loads the transmit plug-in, starts it, creates one instance, negotiates the modes, starts the "
        "playback\n"
        "clock (playing, or scrubbing with --scrub), pushes N frames of W x H 'bgra' pixels at RATE frames "
        "per\n"
        "second, stops, disposes and shuts down. Prints one line per call with its result and the counts of\n"
        "pushes, disposes, clock callbacks and audio pulls at the end.\n"
        "  --plugin PATH        the plug-in's bundle folder or its shared object (required)\n"
        "  --frames N           0..1000000 (default 25)\n"
        "  --width W, --height H  1..32767 (default 1920 x 1080)\n"
        "  --fps RATE           frames per second from 1 to 1000, e.g. 23.976, 24, 25, 29.97, 50, 59.94\n"
        "                       (default 25)\n"
        "  --row-padding BYTES  0..65536 (default 0)\n"
        "  --audio-channels C   0..64 (default 0: no audio)\n"
        "  --scrub              scrub instead of playing\n"
        "  --fail OPERATION[:code|null|zero]  makes a host operation fail with a result code (code), a null\n"
        "                       pointer (null) or a zero value (zero); operations:";
    // The map yields its keys in sorted order, so the help follows the table and there is no
    // second list to keep in step.
    for (const auto& [operation, kinds] : transmit_host::fault_operations()) details += " " + operation;
    return {"play",
            "play --plugin PATH [--frames N] [--width W] [--height H] [--fps RATE] [--row-padding BYTES] "
            "[--audio-channels C] [--scrub] [--fail OPERATION[:code|null|zero]]...",
            details + "\n"};
}

int usage_error(const std::string& message) {
    return cl::usage_error(k_program, message);
}

// Reads the whole text as a decimal number from low to high, both included. strtol stops at the
// first character it cannot use, so "12x" leaves end on the x and is refused. Empty text needs its
// own test, because end then already sits on the terminator.
std::optional<int> parse_int(const std::string& text, int low, int high) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a stale value would
    // refuse a good number.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const auto status = cl::answer_help(k_program, "Drives a transmit plug-in as a video editor would.",
                                            {play_command()}, args))
        return *status;

    transmit_host::play_options options;
    // args[0] is the command word, so the options start at index 1.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (name == "--scrub") {
            options.scrub = true;
            continue;
        }
        // Apart from --scrub, an option takes the next argument as its value whatever it looks
        // like: "--frames --scrub" tries to read "--scrub" as a number and fails.
        if (i + 1 >= args.size()) return usage_error("missing value for " + name);
        const std::string& value = args[++i];
        // Prints the usage message itself when the value is bad, so the callers only have to
        // return status 2.
        const auto number = [&](int low, int high) -> std::optional<int> {
            auto parsed = parse_int(value, low, high);
            if (!parsed)
                usage_error(cl::bad_value(name, std::to_string(low) + ".." + std::to_string(high), value));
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
            // A duration of 0 is the answer for text that is no rate; run_play needs a positive
            // one to space the frames.
            if (options.frame_duration <= 0)
                return usage_error(cl::bad_value(name, "a rate from 1 to 1000 frames per second", value));
        } else if (name == "--fail") {
            // Without a colon, find gives npos and substr(0, npos) keeps the whole value as the
            // operation.
            const auto colon = value.find(':');
            const std::string operation = value.substr(0, colon);
            const auto& operations = transmit_host::fault_operations();
            const auto found = operations.find(operation);
            if (found == operations.end()) {
                std::string known;
                for (const auto& entry : operations) known += (known.empty() ? "" : ", ") + entry.first;
                return usage_error("unknown operation for --fail: " + operation + " (operations: " + known +
                                   ")");
            }
            // With no kind given, the first of the operation's set is used. The set is ordered
            // like the enum, so that is code where it is accepted, then null, then zero.
            const auto kind = colon == std::string::npos
                                  ? std::optional(*found->second.begin())
                                  : transmit_host::parse_fault_kind(value.substr(colon + 1));
            // Two cases end here: text that names no kind, and a real kind that this operation
            // does not accept.
            if (!kind || !found->second.contains(*kind))
                return usage_error("bad failure kind for --fail: " + value);
            options.faults.emplace_back(operation, *kind);
        } else {
            return usage_error("unknown option " + name);
        }
    }
    if (options.plugin.empty()) return usage_error("play needs --plugin");
    // run_play computes this sum in int as its row size, so it has to fit. Widening first keeps
    // the check itself from overflowing; the largest accepted options give 32767 * 4 + 65536 =
    // 196604 bytes.
    if (static_cast<int64_t>(options.width) * 4 + options.row_padding > INT32_MAX)
        return usage_error("rows too long");
    return transmit_host::run_play(options, stdout, stderr);
}
