// tintara-tool tcp-receive: receives frames with the TCP frame client and prints one line per frame.
#include <cstdio>
#include <string>

#include "command.h"
#include "frame_printer.h"
#include "kwel/network/tcp_client.h"
#include "options.h"

namespace {

namespace kn = kwel::network;

// Connects to a TCP frame server, prints what arrives and turns the way the stream ended into an
// exit status. The client is given the printer's pool, and its close callback closes the printer,
// while this thread waits for the count, the timeout or the close. After the client is stopped,
// the endings are tested from the most specific to the least: a failure, a close before any byte,
// too few frames. What passes these tests exits 0.
constexpr const char* k_usage = "tcp-receive --host H --port P [--count N] [--timeout-ms T]";

int run_tcp_receive(const tool::arguments& args) {
    std::string host;
    // -1 means no limit. The options accept 0 and up, so the user cannot enter it.
    long long port = 0, count = -1, timeout_ms = -1;
    if (const auto status =
            tool::parse_options(args, {tool::text_option("--host", host, true),
                                       tool::integer_option("--port", port, 0, 65535, true),
                                       tool::integer_option("--count", count, 0, INT64_MAX),
                                       tool::integer_option("--timeout-ms", timeout_ms, 0, INT64_MAX)}))
        return *status;

    // Must outlive the client, which uses its pool and calls it back on close; being declared
    // first, it is destroyed last.
    tool::frame_printer printer;
    kn::client client(printer.pool(), host, static_cast<int>(port));
    if (!client.start([&] { printer.close(); })) {
        std::fprintf(stderr, "tintara-tool: cannot connect to %s:%lld\n", host.c_str(), port);
        return 1;
    }
    printer.wait(count, timeout_ms);
    client.stop();
    const long long received = printer.received();
    const bool closed = printer.closed();
    // Only a close between two frames ends the stream cleanly.
    if (const auto failure = client.failure(); closed && !failure.empty()) {
        // Reached only after a close: when the wait ended by count or timeout, a failure text is
        // passed over and the frame count decides.
        std::fprintf(stderr, "tintara-tool: %s\n", failure.c_str());
        return 1;
    }
    // Only the close is known: a server with every place taken closes a new connection so, and so does one
    // that ends before it sends a frame.
    if (closed && client.received_bytes() == 0) {
        std::fprintf(stderr,
                     "tintara-tool: the server closed the connection before its first byte (a full server is "
                     "one cause)\n");
        return 1;
    }
    // With --count 10 and 7 frames received this prints "7 of 10" and the cause. Without --count
    // the value is -1 and the test is skipped.
    if (count >= 0 && received < count) {
        std::fprintf(stderr, "tintara-tool: %lld of %lld frames arrived before %s\n", received, count,
                     closed ? "the server closed the connection" : "the timeout");
        return 1;
    }
    // Printed for a run that succeeded, so a run ended by its count or timeout can be told from
    // one the server ended.
    if (closed) std::printf("closed\n");
    return 0;
}

std::string details() {
    return "Receives frames with the TCP frame client and prints one line per frame.\n"
           "  --host H         host name or address (required)\n"
           "  --port P         0..65535 (required)\n"
           "  --count N        stop after N frames (default: until the server closes)\n"
           "  --timeout-ms T   stop after T ms (default: no limit)\n"
           "Prints \"closed\" when the server closed the connection between two frames; a connection that\n"
           "ends inside a frame or a header outside the receive limits exits 1 with the reason, and so does\n"
           "one the server closed before its first byte (a full server is one cause, a server that ended\n"
           "before its first frame another). With --count, fewer frames than asked (the server closed, or\n"
           "the timeout passed) exit 1, saying how many arrived.\n";
}

}  // namespace

TINTARA_TOOL_COMMAND(tcp_receive, "tcp-receive", k_usage, run_tcp_receive, details);
