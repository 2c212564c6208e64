// tintara-tool discover: listens for discovery datagrams on 127.0.0.1 and prints the table it collected.
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "command.h"
#include "kwel/network/broadcast.h"
#include "options.h"

namespace {

// Binds a discovery listener, runs its worker on a second thread for a set time, then stops and
// joins it and prints one line per collected peer. The calling thread only sleeps in between, and
// the table is read after the join, when the worker thread has ended.
constexpr const char* k_usage = "discover --port P [--listen-ms T]";

int run_discover(const tool::arguments& args) {
    long long port = 0, listen_ms = 3000;
    if (const auto status =
            tool::parse_options(args, {tool::integer_option("--port", port, 0, 65535, true),
                                       tool::integer_option("--listen-ms", listen_ms, 0, 3600000)}))
        return *status;
    kwel::network::broadcast_client listener;
    if (!listener.listen(static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "tintara-tool: cannot listen on 127.0.0.1:%lld\n", port);
        return 1;
    }
    // Port 0 is accepted, so the port comes from the listener, not from the option. The flush lets
    // a script reading through a pipe learn it before the wait begins.
    std::printf("listening port=%u\n", listener.local_port());
    std::fflush(stdout);
    std::thread worker([&listener] { listener.worker(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(listen_ms));
    listener.stop();
    // The thread holds a reference to listener and a joinable std::thread must not be destroyed,
    // so the join cannot be left out.
    worker.join();
    const auto table = listener.table();
    // The copy into std::map gives the rows key order, whatever order the table has.
    for (const auto& [key, info] : std::map(table.begin(), table.end()))
        std::printf("peer %s version=%u\n", key.c_str(), info.version);
    return 0;
}

std::string details() {
    return "Listens for discovery datagrams on 127.0.0.1, then prints \"peer KEY version=V\" per sender.\n"
           "  --port P        port to listen on, 0..65535, 0 picks a free one (required)\n"
           "  --listen-ms T   how long to listen, 0..3600000 ms (default 3000)\n";
}

}  // namespace

TINTARA_TOOL_COMMAND(discover, "discover", k_usage, run_discover, details);
