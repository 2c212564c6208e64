// tintara-tool publish-chart: publishes the built-in test chart as RGBA8 frames that move, so that a
// viewer shows a live picture.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "kwel/core/large_allocations.h"
#include "kwel/network/server_zmq.h"
#include "options.h"
#include "test_chart.h"

namespace {

namespace kn = kwel::network;

// The chart as RGBA8 rows from the top.
std::vector<uint8_t> chart_rgba8(int w, int h) {
    // The width is widened first, so the whole product is computed in size_t; the largest chart,
    // 8192 by 8192, takes 268435456 bytes.
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const tool::rgb c = tool::chart_pixel(x, y, w, h);
            uint8_t* p = &pixels[(static_cast<size_t>(y) * w + x) * 4];
            // Clamping keeps the cast in range and adding 0.5 rounds to nearest: 0.5 gives 127.5 +
            // 0.5 = 128. p moves on by three, so the write after the loop lands on alpha.
            for (float v : {c.r, c.g, c.b})
                *p++ = static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
            *p = 255;
        }
    }
    return pixels;
}

int run_publish_chart(const tool::arguments& args) {
    kwel::core::keep_large_allocations();  // frames are allocated and freed at frame rate
    std::string id;
    long long width = 1920, height = 1080, fps = 30, seconds = 0;
    // The ranges given here carry the code below: fps is at least 1, so the divisions by it are
    // defined, and width and height fit an int.
    if (const auto status = tool::parse_options(
            args,
            {tool::text_option("--id", id, true), tool::integer_option("--width", width, 2, 8192),
             tool::integer_option("--height", height, 2, 8192), tool::integer_option("--fps", fps, 1, 240),
             tool::integer_option("--seconds", seconds, 0, 86400)}))
        return *status;

    const int w = static_cast<int>(width), h = static_cast<int>(height);
    // The chart is computed once; each frame afterwards only copies its rows in two pieces.
    const std::vector<uint8_t> chart = chart_rgba8(w, h);
    std::vector<uint8_t> frame(chart.size());
    kn::image_header header;
    header.width = static_cast<uint32_t>(w);
    header.height = static_cast<uint32_t>(h);
    header.bytes_per_pixel = 4;
    kn::server_zmq server(id.c_str(), kn::server_zmq_type::ipc, kn::server_zmq_client_tracking::tracking_off);
    if (!server.is_bound()) {
        std::fprintf(stderr, "publish-chart: %s\n", server.bind_error().c_str());
        return 1;
    }
    const auto period = std::chrono::microseconds(1000000 / fps);
    auto next = std::chrono::steady_clock::now();
    // -1 stands for no limit, and then the loop has no end of its own. 10 seconds at 30 fps give
    // 300 frames.
    const long long frames = seconds > 0 ? seconds * fps : -1;
    for (long long n = 0; frames < 0 || n < frames; ++n) {
        // The chart scrolls to the left, one full turn every four seconds.
        const int shift = static_cast<int>((n * w / (4 * fps)) % w);
        const size_t row = static_cast<size_t>(w) * 4, cut = static_cast<size_t>(shift) * 4;
        for (int y = 0; y < h; ++y) {
            const uint8_t* in = &chart[y * row];
            uint8_t* out = &frame[y * row];
            // Rotates the row in two copies. With shift 16 the row is 7680 bytes and cut is 64:
            // bytes 64 to 7679 go first, and the 64 bytes cut off follow at offset 7616.
            std::copy(in + cut, in + row, out);
            std::copy(in, in + cut, out + (row - cut));
        }
        // Carries the frame number, not a time in seconds.
        header.frame_time = static_cast<double>(n);
        server.send_data(header, frame.data(), frame.size());
        // The deadline advances from the previous deadline, not from the current time, so work
        // time does not add up as drift; after a late frame the sleep returns at once until the
        // schedule is met.
        next += period;
        std::this_thread::sleep_until(next);
    }
    server.stop();
    return 0;
}

std::string details() {
    return "Publishes the built-in test chart as RGBA8 frames that scroll to the left.\n"
           "  --id ID          endpoint id, e.g. qel_transmit\n"
           "  --width W        2..8192 (default 1920)\n"
           "  --height H       2..8192 (default 1080)\n"
           "  --fps N          frames per second, 1..240 (default 30)\n"
           "  --seconds S      0..86400; 0 (the default) runs until killed\n";
}

}  // namespace

TINTARA_TOOL_COMMAND(publish_chart, "publish-chart",
                     "publish-chart --id ID [--width W] [--height H] [--fps N] [--seconds S]",
                     run_publish_chart, details);
