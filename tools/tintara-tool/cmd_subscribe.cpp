// tintara-tool subscribe: receives frames with the system's frame subscriber and prints one line per frame.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "command.h"
#include "frame_pattern.h"
#include "frame_pool.h"
#include "kwel/core/large_allocations.h"
#include "kwel/network/client_zmq.h"

namespace {

namespace kn = kwel::network;

constexpr int k_pool_slots = 4;

int run_subscribe(const tool::arguments& args) {
    kwel::core::keep_large_allocations();  // frames are allocated and freed at frame rate
    std::string id;
    std::optional<long long> count;
    std::optional<long long> timeout_ms;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return tool::usage_error("missing value for " + args[i]);
        const std::string& name = args[i];
        const std::string& value = args[i + 1];
        if (name == "--id") {
            id = value;
            continue;
        }
        const auto number = tool::parse_integer(value);
        if (name != "--count" && name != "--timeout-ms") return tool::usage_error("unknown option " + name);
        if (!number || *number < 0) return tool::bad_value(name, "a number of 0 or more", value);
        (name == "--count" ? count : timeout_ms) = *number;
    }
    if (id.empty()) return tool::usage_error("subscribe needs --id");

    std::mutex mutex;
    std::condition_variable done;
    long long received = 0;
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

    kn::client_zmq client(pool, id.c_str(), kn::client_zmq_type::ipc);
    client.start([] {
        std::printf("silence: no frame for %.1f s\n",
                    static_cast<double>(kn::client_zmq::k_silence_ns) / 1e9);
        std::fflush(stdout);
    });
    {
        std::unique_lock lock(mutex);
        const auto enough = [&] { return count && received >= *count; };
        if (timeout_ms) {
            done.wait_for(lock, std::chrono::milliseconds(*timeout_ms), enough);
        } else {
            done.wait(lock, enough);
        }
    }
    client.stop();
    if (count && received < *count) {
        std::fprintf(stderr, "tintara-tool: subscribe: %lld of %lld frames arrived before the timeout\n",
                     received, *count);
        return 1;
    }
    return 0;
}

}  // namespace

TINTARA_TOOL_COMMAND(subscribe, "subscribe", "subscribe --id ID [--count N] [--timeout-ms T]", run_subscribe,
                     [] {
                         return std::string(
                             "Receives frames with the frame subscriber (ipc endpoint of ID) and prints one "
                             "line per frame, and\n"
                             "\"silence: ...\" when no frame came for a while. Exits 1 when fewer than N "
                             "frames arrived in time.\n"
                             "  --id ID          the publisher's identifier (required)\n"
                             "  --count N        stop after N frames (default: never)\n"
                             "  --timeout-ms T   stop after T ms (default: no limit)\n");
                     });
