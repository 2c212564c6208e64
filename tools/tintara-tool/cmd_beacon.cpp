// tintara-tool beacon: sends the discovery datagram to 127.0.0.1 once a second.
#include <cstdio>

#include "command.h"
#include "kwel/network/broadcast.h"
#include "options.h"

namespace {

// Parses a port and a count, opens a broadcast server on the loopback address and runs its worker
// in the calling thread for that many datagrams. A failed open ends the command with status 1
// before the worker starts.
constexpr const char* k_usage = "beacon --port P [--count N]";

int run_beacon(const tool::arguments& args) {
    long long port = 0, count = 1;
    // Port is the required option and count keeps its 1 when not given. The ranges make the later
    // casts lossless: 65535 still fits uint16_t.
    if (const auto status = tool::parse_options(args, {tool::integer_option("--port", port, 1, 65535, true),
                                                       tool::integer_option("--count", count, 1, INT32_MAX)}))
        return *status;
    kwel::network::broadcast_server beacon;
    // The datagram announces the port it is sent to.
    if (!beacon.open("127.0.0.1", static_cast<uint16_t>(port), static_cast<uint32_t>(port))) {
        std::fprintf(stderr, "tintara-tool: cannot open a datagram socket to 127.0.0.1:%lld\n", port);
        return 1;
    }
    beacon.worker(static_cast<uint64_t>(count));
    return 0;
}

std::string details() {
    return "Sends the discovery datagram to 127.0.0.1 once a second.\n"
           "  --port P   port to send to and to announce, 1..65535 (required)\n"
           "  --count N  datagrams to send, 1..2147483647 (default 1)\n";
}

}  // namespace

TINTARA_TOOL_COMMAND(beacon, "beacon", k_usage, run_beacon, details);
