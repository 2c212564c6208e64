// tintara-tool tcp-serve: sends numbered test-pattern frames through the TCP frame server.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "frame_pattern.h"
#include "kwel/network/tcp_server.h"
#include "options.h"

namespace {

namespace kn = kwel::network;

// Listens on a TCP port and sends a given number of generated frames with optional audio. The
// options are checked first, then one header and two buffers are set up and reused, with new
// contents for each frame. Sending starts when a receiver is there or the waiting time is over,
// whichever comes first. At the end the server gets a limited time to send what is left before it
// is stopped, and running out of that time makes the run fail.
constexpr const char* k_usage =
    "tcp-serve --port P [--any-address] --frames N --width W --height H --format F [--audio-bytes B] "
    "[--interval-ms T] [--wait-client-ms T]";
// Bounds the wait after the last frame, so a receiver that stops reading cannot hold the tool
// forever.
constexpr auto k_flush_timeout = std::chrono::seconds(10);

int run_tcp_serve(const tool::arguments& args) {
    long long port = 0, frames = 0, width = 0, height = 0, audio_bytes = 0, interval_ms = 0,
              wait_client_ms = 0;
    bool any_address = false;
    std::string format_text;
    if (const auto status = tool::parse_options(
            args, {tool::integer_option("--port", port, 0, 65535, true),
                   tool::flag_option("--any-address", any_address),
                   tool::integer_option("--frames", frames, 0, INT32_MAX, true),
                   tool::integer_option("--width", width, 1, 32768, true),
                   tool::integer_option("--height", height, 1, 32768, true),
                   tool::text_option("--format", format_text, true),
                   tool::integer_option("--audio-bytes", audio_bytes, 0, kn::image_header::k_max_audio),
                   tool::integer_option("--interval-ms", interval_ms, 0, 3600000),
                   tool::integer_option("--wait-client-ms", wait_client_ms, 0, 3600000)}))
        return *status;
    const auto format = tool::parse_pixel_format(format_text);
    if (!format) return tool::bad_value("--format", "a pixel format name or number", format_text);

    kn::image_header header;
    header.width = static_cast<uint32_t>(width);
    header.height = static_cast<uint32_t>(height);
    header.bytes_per_pixel = 4;
    header.pixel_format = *format;
    header.source_pixel_format = *format;
    header.buf_size = audio_bytes;
    // Tested before the buffers are allocated: the option limits alone would let through 32768 *
    // 32768 * 4 bytes, which is 4 GiB of pixels.
    if (!header.passes_receive_limits())
        return tool::usage_error("width, height and format give no receivable frame");
    std::vector<unsigned char> pixels(header.payload_size());
    // With no audio this is an empty vector, and its size of 0 is what send_data gets.
    std::vector<unsigned char> audio(static_cast<std::size_t>(audio_bytes));

    kn::server server(static_cast<uint16_t>(port), any_address);
    // A local port of 0 means that listening failed. It cannot be confused with --port 0, where
    // the port that was picked is returned.
    if (server.local_port() == 0) {
        std::fprintf(stderr, "tintara-tool: cannot listen on port %lld\n", port);
        return 1;
    }
    // Prints the real port and flushes at once, so that a script which passed --port 0 can read
    // where to connect while the tool runs on.
    std::printf("listening port=%u\n", server.local_port());
    std::fflush(stdout);
    const auto wait_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_client_ms);
    // With the default of 0 ms the end has already come, so sending starts without a receiver.
    // When the time runs out the frames are sent all the same.
    while (!server.has_clients() && std::chrono::steady_clock::now() < wait_end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    for (long long n = 0; n < frames; ++n) {
        // The pause lies between frames, not before the first: 5 frames at 200 ms take 4 pauses,
        // 800 ms in all.
        if (n > 0 && interval_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
        tool::fill_pattern(pixels.data(), pixels.size(), static_cast<uint64_t>(n));
        tool::fill_pattern(audio.data(), audio.size(), static_cast<uint64_t>(n));
        // Carries the frame's number, not a clock time, so a receiver can tell which frames it
        // got.
        header.frame_time = static_cast<double>(n);
        server.send_data(header, pixels.data(), pixels.size(), audio.data(), audio.size());
        // The hash covers the pixels alone; the audio shows up only by its size.
        std::printf("sent n=%lld bytes=%zu audio=%zu fnv=%016llx\n", n, pixels.size(), audio.size(),
                    static_cast<unsigned long long>(tool::fnv1a64(pixels.data(), pixels.size())));
        std::fflush(stdout);
    }
    // Has to come before stop, while the server can still send. The result is kept so that the
    // server is stopped in both cases.
    const bool flushed = server.wait_until_sent(k_flush_timeout);
    server.stop();
    if (!flushed) {
        std::fprintf(stderr, "tintara-tool: a receiver did not take all frames in time\n");
        return 1;
    }
    return 0;
}

std::string details() {
    return "Sends numbered test-pattern frames through the TCP frame server.\n"
           "  --port P             0..65535, 0 picks a free one (required)\n"
           "  --any-address        listen on every address instead of 127.0.0.1\n"
           "  --frames N           0..2147483647 (required)\n"
           "  --width W, --height H  1..32768 (required)\n"
           "  --format F           pixel format by name or number (required): " +
           tool::pixel_format_list() +
           "\n"
           "  --audio-bytes B      audio bytes per frame (default 0)\n"
           "  --interval-ms T      pause between frames, 0..3600000 ms (default 0)\n"
           "  --wait-client-ms T   wait up to T ms for a receiver before sending (default 0)\n";
}

}  // namespace

TINTARA_TOOL_COMMAND(tcp_serve, "tcp-serve", k_usage, run_tcp_serve, details);
