// tintara-tool subscribe: receives frames with the system's frame subscriber and prints one line per frame.
#include <cstdio>
#include <optional>
#include <string>

#include "command.h"
#include "frame_printer.h"
#include "kwel/core/large_allocations.h"
#include "kwel/network/client_zmq.h"

namespace {

namespace kn = kwel::network;

// Receives published frames over ipc for one identifier until a frame count or a time limit is
// reached. Options are read as name and value pairs; the client is then given the printer's pool
// and runs while wait holds this thread. The client is stopped before the received count decides
// the exit status. A timeout is an error only when --count asked for more frames than came, so
// without --count it exits 0.
int run_subscribe(const tool::arguments& args) {
    kwel::core::keep_large_allocations();  // frames are allocated and freed at frame rate
    std::string id;
    std::optional<long long> count;
    std::optional<long long> timeout_ms;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        // Checked before the name, so an unknown option standing last is reported as lacking its
        // value.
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
    // Also refuses an --id whose value is the empty string.
    if (id.empty()) return tool::usage_error("subscribe needs --id");

    tool::frame_printer printer;
    // Declared after the printer because it uses the printer's pool: locals are destroyed in
    // reverse order, so the pool outlives the client.
    kn::client_zmq client(printer.pool(), id.c_str(), kn::client_zmq_type::ipc);
    client.start([] {
        std::printf("silence: no frame for %.1f s\n",
                    static_cast<double>(kn::client_zmq::k_silence_ns) / 1e9);
        std::fflush(stdout);
    });
    // -1 stands for no limit. The loop above refuses negative numbers, so it cannot come from the
    // command line.
    printer.wait(count ? *count : -1, timeout_ms ? *timeout_ms : -1);
    client.stop();
    if (count && printer.received() < *count) {
        std::fprintf(stderr, "tintara-tool: subscribe: %lld of %lld frames arrived before the timeout\n",
                     printer.received(), *count);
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
