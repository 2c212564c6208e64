// tintara-tool publish: sends numbered test-pattern frames through the system's frame publisher.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "frame_pattern.h"
#include "kwel/core/large_allocations.h"
#include "kwel/network/server_zmq.h"
#include "options.h"

namespace {

namespace kn = kwel::network;

// The -1 defaults mean "not given" and let parse tell a missing value from an explicit 0, so
// --frames 0 is accepted. The audio size, interval and linger default to 0 and may be left out.
struct publish_options {
    std::string id;
    bool track = false;
    long long frames = -1;
    long long width = -1;
    long long height = -1;
    std::optional<kn::pixel_format> format;
    kn::fps rate = kn::fps::fps_none;
    long long audio_bytes = 0;
    long long interval_ms = 0;
    long long linger_ms = 0;
};

// Fills `options`; an error message when an argument is wrong.
std::optional<std::string> parse(const tool::arguments& args, publish_options& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        // The one option without a value, so it is handled before the next argument is taken as
        // one.
        if (name == "--track") {
            options.track = true;
            continue;
        }
        if (i + 1 >= args.size()) return "missing value for " + name;
        const std::string& value = args[++i];
        if (name == "--id") {
            options.id = value;
        } else if (name == "--format") {
            options.format = tool::parse_pixel_format(value);
            if (!options.format) return "unknown pixel format \"" + value + "\"";
        } else if (name == "--fps") {
            if (!kn::fps_from_str(value.c_str(), options.rate)) return "unknown frame rate \"" + value + "\"";
        } else {
            // Picks the field that the shared number check below fills; nullptr means the name
            // matched no option.
            long long* target = name == "--frames"        ? &options.frames
                                : name == "--width"       ? &options.width
                                : name == "--height"      ? &options.height
                                : name == "--audio-bytes" ? &options.audio_bytes
                                : name == "--interval-ms" ? &options.interval_ms
                                : name == "--linger-ms"   ? &options.linger_ms
                                                          : nullptr;
            if (target == nullptr) return "unknown option " + name;
            const auto number = tool::parse_integer(value);
            // Negative input is refused, which keeps -1 free as the mark of a missing option.
            if (!number || *number < 0) return name + " needs a number of 0 or more";
            *target = *number;
        }
    }
    // Runs after the loop because options may come in any order.
    if (options.id.empty() || options.frames < 0 || options.width < 0 || options.height < 0 ||
        !options.format)
        return "publish needs --id, --frames, --width, --height and --format";
    return std::nullopt;
}

int run_publish(const tool::arguments& args) {
    kwel::core::keep_large_allocations();  // frames are allocated and freed at frame rate
    publish_options options;
    if (const auto error = parse(args, options)) return tool::usage_error(*error);

    kn::image_header header;
    // Clamped instead of just cast: 4294967297 would wrap to a width of 1 and look valid, while
    // the clamped value reaches the limit check as a huge width.
    header.width = static_cast<uint32_t>(std::min<long long>(options.width, UINT32_MAX));
    header.height = static_cast<uint32_t>(std::min<long long>(options.height, UINT32_MAX));
    header.bytes_per_pixel = 4;
    header.pixel_format = *options.format;
    header.source_pixel_format = *options.format;
    header.fps = options.rate;
    header.buf_size = options.audio_bytes;
    // Must pass before the sizes below are used to allocate buffers.
    if (!header.passes_receive_limits())
        return tool::usage_error("width, height, format and audio size give no receivable frame");

    const std::size_t pixel_bytes = header.payload_size();
    const auto audio_bytes = static_cast<std::size_t>(options.audio_bytes);
    // One audio buffer serves the whole run; its contents are refilled for each frame that is
    // sent.
    std::vector<unsigned char> audio(audio_bytes);

    kn::server_zmq server(options.id.c_str(), kn::server_zmq_type::ipc,
                          options.track ? kn::server_zmq_client_tracking::tracking_on
                                        : kn::server_zmq_client_tracking::tracking_off);
    if (!server.is_bound()) {
        std::fprintf(stderr, "publish: %s\n", server.bind_error().c_str());
        return 1;
    }
    for (long long n = 0; n < options.frames; ++n) {
        // No wait before the first frame, so 3 frames at 100 ms sleep twice, 200 ms in total. The
        // time spent on building and sending comes on top.
        if (n > 0 && options.interval_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(options.interval_ms));
        // The pattern is written straight into a buffer the publisher lends and sends as it is.
        kn::frame_buffer pixels = server.frame_buffer_for(pixel_bytes);
        // An empty buffer means the frame cannot be sent now. The number n is used up all the
        // same, so a receiver sees a gap in the numbering instead of renumbered frames.
        if (!pixels) {
            std::printf("dropped n=%lld (too many bytes in flight)\n", n);
            std::fflush(stdout);
            continue;
        }
        // The frame number seeds both patterns, so a receiver that knows n can rebuild the
        // expected bytes.
        tool::fill_pattern(pixels.data(), pixels.size(), static_cast<uint64_t>(n));
        tool::fill_pattern(audio.data(), audio.size(), static_cast<uint64_t>(n));
        // The hash has to be taken before send_frame, because the move gives the pixel buffer
        // away.
        const auto fnv = static_cast<unsigned long long>(tool::fnv1a64(pixels.data(), pixels.size()));
        server.send_frame(header, std::move(pixels), audio.data(), audio.size());
        std::printf("sent n=%lld bytes=%zu audio=%zu fnv=%016llx\n", n, pixel_bytes, audio_bytes, fnv);
        // Flushed per line so that a program reading through a pipe sees each frame as it is sent.
        std::fflush(stdout);
    }
    // The server stays up for this time after the last frame, so that receivers can still collect
    // it before stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(options.linger_ms));
    server.stop();
    return 0;
}

}  // namespace

TINTARA_TOOL_COMMAND(publish, "publish",
                     "publish --id ID [--track] --frames N --width W --height H --format F [--fps NAME] "
                     "[--audio-bytes B] [--interval-ms T] [--linger-ms L]",
                     run_publish);
