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

constexpr const char* k_usage = "publish-chart --id ID [--width W] [--height H] [--fps N] [--seconds S]";

// The chart as RGBA8 rows from the top.
std::vector<uint8_t> chart_rgba8(int w, int h) {
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const tool::rgb c = tool::chart_pixel(x, y, w, h);
            uint8_t* p = &pixels[(static_cast<size_t>(y) * w + x) * 4];
            for (float v : {c.r, c.g, c.b})
                *p++ = static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
            *p = 255;
        }
    }
    return pixels;
}

int run_publish_chart(const tool::arguments& args) {
    kwel::core::keep_large_allocations();
    std::string id;
    long long width = 1920, height = 1080, fps = 30, seconds = 0;
    for (size_t i = 0; i < args.size(); i += 2) {
        if (args[i] == "-h" || args[i] == "--help") {
            std::printf(
                "usage: tintara-tool %s\n  Publishes the moving test chart; --seconds 0 runs until killed.\n",
                k_usage);
            return 0;
        }
        if (i + 1 >= args.size()) return tool::usage_error("missing value for " + args[i]);
        const std::string& value = args[i + 1];
        if (args[i] == "--id") {
            id = value;
            continue;
        }
        long long* target = args[i] == "--width"     ? &width
                            : args[i] == "--height"  ? &height
                            : args[i] == "--fps"     ? &fps
                            : args[i] == "--seconds" ? &seconds
                                                     : nullptr;
        if (!target) return tool::usage_error("unknown option " + args[i]);
        const auto number = tool::parse_integer(value);
        if (!number || *number < 0) return tool::usage_error(args[i] + " needs a number of 0 or more");
        *target = *number;
    }
    if (id.empty()) return tool::usage_error(std::string("usage: ") + k_usage);
    if (width < 2 || height < 2 || width > 8192 || height > 8192 || fps < 1 || fps > 240)
        return tool::usage_error("--width and --height must lie in 2..8192, --fps in 1..240");

    const int w = static_cast<int>(width), h = static_cast<int>(height);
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
    const long long frames = seconds > 0 ? seconds * fps : -1;
    for (long long n = 0; frames < 0 || n < frames; ++n) {
        // The chart scrolls to the left, one full turn every four seconds.
        const int shift = static_cast<int>((n * w / (4 * fps)) % w);
        const size_t row = static_cast<size_t>(w) * 4, cut = static_cast<size_t>(shift) * 4;
        for (int y = 0; y < h; ++y) {
            const uint8_t* in = &chart[y * row];
            uint8_t* out = &frame[y * row];
            std::copy(in + cut, in + row, out);
            std::copy(in, in + cut, out + (row - cut));
        }
        header.frame_time = static_cast<double>(n);
        server.send_data(header, frame.data(), frame.size());
        next += period;
        std::this_thread::sleep_until(next);
    }
    server.stop();
    return 0;
}

}  // namespace

TINTARA_TOOL_COMMAND(publish_chart, "publish-chart", k_usage, run_publish_chart);
