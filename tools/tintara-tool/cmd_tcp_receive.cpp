// tintara-tool tcp-receive: receives frames with the TCP frame client and prints one line per frame.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "command.h"
#include "frame_pattern.h"
#include "frame_pool.h"
#include "kwel/network/tcp_client.h"
#include "options.h"

namespace {

namespace kn = kwel::network;

constexpr const char* k_usage = "tcp-receive --host H --port P [--count N] [--timeout-ms T]";
constexpr int k_pool_slots = 4;

int run_tcp_receive(const tool::arguments& args) {
    std::string host;
    long long port = 0, count = -1, timeout_ms = -1;
    if (const auto status =
            tool::parse_options(args, {tool::text_option("--host", host, true),
                                       tool::integer_option("--port", port, 0, 65535, true),
                                       tool::integer_option("--count", count, 0, INT64_MAX),
                                       tool::integer_option("--timeout-ms", timeout_ms, 0, INT64_MAX)}))
        return *status;

    std::mutex mutex;
    std::condition_variable done;
    long long received = 0;
    bool closed = false;
    tool::frame_pool pool(k_pool_slots, [&](const tool::received_frame& frame) {
        const auto& h = frame.header;
        std::printf("frame w=%u h=%u format=%s flags=0x%x bytes=%zu audio=%zu fnv=%016llx\n", h.width,
                    h.height, kn::pixel_format_to_str(h.pixel_format), static_cast<unsigned>(h.flags),
                    frame.pixel_bytes, frame.audio_bytes,
                    static_cast<unsigned long long>(tool::fnv1a64(frame.pixels, frame.pixel_bytes)));
        std::fflush(stdout);
        std::lock_guard lock(mutex);
        ++received;
        done.notify_all();
    });

    kn::client client(pool, host, static_cast<int>(port));
    if (!client.start([&] {
            std::lock_guard lock(mutex);
            closed = true;
            done.notify_all();
        })) {
        std::fprintf(stderr, "tintara-tool: cannot connect to %s:%lld\n", host.c_str(), port);
        return 1;
    }
    {
        std::unique_lock lock(mutex);
        const auto finished = [&] { return closed || (count >= 0 && received >= count); };
        if (timeout_ms >= 0) {
            done.wait_for(lock, std::chrono::milliseconds(timeout_ms), finished);
        } else {
            done.wait(lock, finished);
        }
    }
    client.stop();
    if (closed) std::printf("closed\n");
    return 0;
}

std::string details() {
    return "Receives frames with the TCP frame client and prints one line per frame.\n"
           "  --host H         host name or address (required)\n"
           "  --port P         0..65535 (required)\n"
           "  --count N        stop after N frames (default: until the server closes)\n"
           "  --timeout-ms T   stop after T ms (default: no limit)\n";
}

}  // namespace

TINTARA_TOOL_COMMAND(tcp_receive, "tcp-receive", k_usage, run_tcp_receive, details);
