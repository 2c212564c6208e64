// tintara-tool tcp-serve, tcp-receive, beacon, discover and version-check against independent Python peers
// and each other, on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/resident_memory.h"

using test_support::output_lines;
using test_support::read_number;
using test_support::start_peer;
using test_support::start_tool;

// Port 0 leaves the choice of port to the system, so the test reads the number from the tool's
// first output and hands it to the Python peer. The serve side is finished first and the peer
// second, and both exit codes must be 0.
TEST(NetworkTool, TcpServeSendsPatternFramesToAPythonReceiver) {
    auto serve = start_tool({"tcp-serve", "--port", "0", "--frames", "3", "--width", "16", "--height", "4",
                             "--format", "RGB8U", "--audio-bytes", "10", "--wait-client-ms", "10000"});
    // Read before the peer starts, because the peer needs the number as its argument; without it
    // there is nothing to connect to and the test stops here.
    const auto port = read_number(*serve, "listening port=");
    ASSERT_TRUE(port) << serve->transcript();
    auto peer = start_peer("tcp_peer.py", {"receive", std::to_string(*port), "3"});
    std::string rest;
    EXPECT_EQ(serve->finish(&rest), 0) << serve->transcript();
    // One line per frame is left over; the listening line was already taken by read_number and is
    // not part of rest.
    EXPECT_EQ(output_lines(rest).size(), 3u) << rest;
    std::string received;
    EXPECT_EQ(peer->finish(&received), 0);
    // A pixel takes 4 bytes on the wire although the format is named RGB8U: 16 x 4 x 4 = 256. The
    // 10 audio bytes are counted apart from these.
    EXPECT_EQ(received,
              "connected\n"
              "frame n=0 bytes=256 audio=10 intact=1\n"
              "frame n=1 bytes=256 audio=10 intact=1\n"
              "frame n=2 bytes=256 audio=10 intact=1\n")
        << peer->transcript();
}

namespace {

// A feeding Python peer and tcp-receive connected to it, which stops after `timeout_ms`; both null unless
// the peer accepted the tool's connection.
struct fed_receive {
    // The steps follow the handshake: the peer reports its port, the tool is started against it,
    // and the peer confirms the connection. The members are set only after that. GoogleTest's
    // fatal assertions cannot be used in a constructor, so a failure shows as null pointers and
    // callers must check fed.peer before using either one.
    explicit fed_receive(const std::string& timeout_ms, const std::vector<std::string>& more = {}) {
        auto started = start_peer("tcp_peer.py", {"feed"});
        const auto port = read_number(*started, "port ");
        if (!port) return;
        std::vector<std::string> arguments{"tcp-receive",         "--host",       "127.0.0.1", "--port",
                                           std::to_string(*port), "--timeout-ms", timeout_ms};
        // Extra options such as --count go after the fixed ones, so a test can add to the command
        // line without repeating it.
        arguments.insert(arguments.end(), more.begin(), more.end());
        auto tool = start_tool(arguments);
        // Waiting here means that the lines a test writes to the peer afterwards concern a
        // connection that already exists. On an early return the two local handles are destroyed
        // with the constructor's scope.
        if (!started->wait_for_line("accepted")) return;
        peer = std::move(started);
        receive = std::move(tool);
    }
    // Members are destroyed in reverse order, so receive goes before peer when a test leaves early
    // on a failed assertion.
    std::unique_ptr<test_support::child_process> peer, receive;
};

}  // namespace

TEST(NetworkTool, TcpReceivePrintsFramesThenClosed) {
    fed_receive fed("10000");
    ASSERT_TRUE(fed.peer);
    // The numbers are the frame's index, width, height and audio byte count, as the expected lines
    // below show: 8 x 4 at 4 bytes a pixel gives bytes=128, and the second frame's 3 gives
    // audio=3.
    fed.peer->write_line("frame 0 8 4 0");
    fed.peer->write_line("frame 1 8 4 3");
    fed.peer->write_line("end");
    std::string output;
    EXPECT_EQ(fed.receive->finish(&output), 0) << fed.receive->transcript();
    const auto lines = output_lines(output);
    ASSERT_EQ(lines.size(), 3u) << output;
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // checksum after "fnv=" is left open; TcpServeIntoTcpReceive compares checksums.
    EXPECT_EQ(lines[0].rfind("frame w=8 h=4 format=RGB8U flags=0x0 bytes=128 audio=0 fnv=", 0), 0u);
    EXPECT_EQ(lines[1].rfind("frame w=8 h=4 format=RGB8U flags=0x0 bytes=128 audio=3 fnv=", 0), 0u);
    EXPECT_EQ(lines[2], "closed");
    fed.peer->finish();
}

// A server that closes inside a frame, or sends a header outside the receive limits, is not a clean end:
// tcp-receive exits 1 with the reason instead of printing "closed", after the frames that came whole.
TEST(NetworkTool, TcpReceiveExitsOneWhenTheStreamBreaks) {
    // The number after the plus sign is how many bytes follow the header. The first case sends 100
    // of the 8 x 4 x 4 = 128 declared, so the stream ends 28 short. The second sends the full 128,
    // which leaves the altered magic as the reason for the refusal and not a short body.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"header width=8 height=4 bytes_per_pixel=4 +100",
         "tintara-tool: the server closed the connection inside a frame"},
        {"header magic=ImageHeader036 width=8 height=4 bytes_per_pixel=4 +128",
         "tintara-tool: the server sent a frame header outside the receive limits"},
    };
    for (const auto& [sent, reason] : cases) {
        SCOPED_TRACE(sent);
        fed_receive fed("10000");
        ASSERT_TRUE(fed.peer);
        // A sound frame goes first, to show that a later break does not take away the line of a
        // frame that had already arrived.
        fed.peer->write_line("frame 0 8 4 0");
        fed.peer->write_line(sent);
        fed.peer->write_line("end");
        std::string output;
        EXPECT_EQ(fed.receive->finish(&output), 1) << fed.receive->transcript();
        const auto lines = output_lines(output);
        // Exactly two lines, the frame and the reason, which also proves that "closed" was not
        // printed.
        ASSERT_EQ(lines.size(), 2u) << output;
        EXPECT_EQ(lines[0].rfind("frame w=8 h=4 format=RGB8U flags=0x0 bytes=128 audio=0 fnv=", 0), 0u);
        EXPECT_EQ(lines[1], reason);
        fed.peer->finish();
    }
}

// With --count, fewer frames than asked is a failure that says how many came, whether the server closed the
// connection between two frames or the timeout passed first; all of them is not.
TEST(NetworkTool, TcpReceiveExitsOneNamingHowManyFramesCameOfTheCountAsked) {
    {
        // Two frames of four and then an end: the 10 s timeout is far off, so the closed
        // connection is what stops the tool.
        fed_receive fed("10000", {"--count", "4"});
        ASSERT_TRUE(fed.peer);
        fed.peer->write_line("frame 0 8 4 0");
        fed.peer->write_line("frame 1 8 4 0");
        fed.peer->write_line("end");
        std::string output;
        EXPECT_EQ(fed.receive->finish(&output), 1) << fed.receive->transcript();
        const auto lines = output_lines(output);
        ASSERT_EQ(lines.size(), 3u) << output;
        EXPECT_EQ(lines[1].rfind("frame w=8 h=4 format=RGB8U ", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2], "tintara-tool: 2 of 4 frames arrived before the server closed the connection");
        fed.peer->finish();
    }
    {
        // No "end" is written until the tool has exited, so the connection stays open and the 1 s
        // timeout is what ends the wait with 1 of 3 frames.
        fed_receive fed("1000", {"--count", "3"});
        ASSERT_TRUE(fed.peer);
        fed.peer->write_line("frame 0 8 4 0");
        std::string output;
        EXPECT_EQ(fed.receive->finish(&output), 1) << fed.receive->transcript();
        const auto lines = output_lines(output);
        ASSERT_EQ(lines.size(), 2u) << output;
        EXPECT_EQ(lines[1], "tintara-tool: 1 of 3 frames arrived before the timeout");
        // Sent after the tool is gone, so that the peer can finish too.
        fed.peer->write_line("end");
        fed.peer->finish();
    }
    {
        // The count is reached while the connection is still open: the tool must exit with 0 by
        // itself, without waiting for the server to close. Two lines of output mean that no
        // "closed" line follows the frames.
        fed_receive fed("10000", {"--count", "2"});
        ASSERT_TRUE(fed.peer);
        fed.peer->write_line("frame 0 8 4 0");
        fed.peer->write_line("frame 1 8 4 0");
        std::string output;
        EXPECT_EQ(fed.receive->finish(&output), 0) << fed.receive->transcript();
        EXPECT_EQ(output_lines(output).size(), 2u) << output;
        fed.peer->write_line("end");
        fed.peer->finish();
    }
}

// A server that closes the connection before its first byte (a full one does, and so does one that ends
// before its first frame) is said to have done so, and a full server named as one cause only, with a count
// or without one; it is not a clean end.
TEST(NetworkTool, TcpReceiveSaysWhenTheServerClosedBeforeItsFirstByte) {
    for (const std::vector<std::string>& more : {std::vector<std::string>{}, {"--count", "1"}}) {
        SCOPED_TRACE(more.empty() ? "without a count" : "with a count");
        fed_receive fed("10000", more);
        ASSERT_TRUE(fed.peer);
        // Ending straight after the accept, with no frame written, makes the connection close with
        // zero bytes sent.
        fed.peer->write_line("end");
        std::string output;
        EXPECT_EQ(fed.receive->finish(&output), 1) << fed.receive->transcript();
        const auto lines = output_lines(output);
        ASSERT_EQ(lines.size(), 1u) << output;
        EXPECT_EQ(
            lines[0],
            "tintara-tool: the server closed the connection before its first byte (a full server is one "
            "cause)");
        fed.peer->finish();
    }
}

// A hostile server declares a 1 GiB frame with 64 MiB of audio and sends 1 MiB: tcp-receive's peak
// resident memory stays far below the declared size; then a server that trickles a byte every 0.5 s inside
// a frame is left after the 5 s deadline, long before the tool's own timeout, as a failure.
TEST(NetworkTool, TcpReceiveHoldsWhatArrivesAndLeavesATricklingServer) {
    // The 30 s timeout lies above the 20 s upper bound checked below, so an exit within that bound
    // cannot be due to this timeout.
    fed_receive fed("30000");
    ASSERT_TRUE(fed.peer);
    fed.peer->write_line("frame 0 8 4 0");
    // Waiting for the first frame's line shows that the tool is up and receiving before its memory
    // is measured.
    const auto first = fed.receive->read_line();
    ASSERT_TRUE(first && first->rfind("frame w=8 h=4 ", 0) == 0) << fed.receive->transcript();
    // 16384 x 16384 x 4 is 1073741824 bytes, or 1 GiB; buf_size adds 64 MiB of audio, and 1048576
    // bytes, 1 MiB, really follow the header.
    fed.peer->write_line("header width=16384 height=16384 bytes_per_pixel=4 buf_size=67108864 +1048576");
    ASSERT_TRUE(fed.peer->wait_for_line("sent header"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the tool reads what came
    // Measured while the tool is still running and in the middle of the frame, since the figure is
    // looked up by process id.
    const long long peak = test_support::peak_resident_kib(fed.receive->pid());
    // A reading of 0 would pass the upper limit below without proving anything. That limit is 64 x
    // 1024 KiB = 64 MiB, a sixteenth of the declared picture, so a buffer of the declared size
    // that had been touched throughout would exceed it.
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 64 * 1024) << "KiB at the peak";
    // The declared frame's remaining bytes trickle in; the tool gives up on them after about 5 s.
    const auto start = std::chrono::steady_clock::now();
    // 60 bytes at 500 ms apart last about 30 s, longer than the upper bound, so the trickle does
    // not run dry first. About 10 bytes arrive in 5 s, far below the 65536 named in the message.
    fed.peer->write_line("trickle 60 500");
    std::string output;
    EXPECT_EQ(fed.receive->finish(&output), 1) << fed.receive->transcript();
    const auto took = std::chrono::steady_clock::now() - start;
    // The lower bound is under 5 s because the clock starts after the pause and the memory
    // reading, when part of the tool's deadline may already have passed.
    EXPECT_GE(took, std::chrono::milliseconds(4500));
    EXPECT_LT(took, std::chrono::milliseconds(20000));
    // Taken from the transcript, and only the last line matters: the first frame's line was
    // already read on its own above.
    const auto lines = output_lines(fed.receive->transcript());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("tintara-tool: fewer than 65536 bytes in ", 0), 0u)
        << fed.receive->transcript();
    fed.peer->write_line("end");
    fed.peer->finish();
}

// tcp-serve into tcp-receive: the checksums printed on both sides agree.
TEST(NetworkTool, TcpServeIntoTcpReceive) {
    // No --audio-bytes is given, which is why the receiver's lines are expected to say audio=0; 32
    // x 8 x 4 gives their bytes=1024.
    auto serve = start_tool({"tcp-serve", "--port", "0", "--frames", "4", "--width", "32", "--height", "8",
                             "--format", "BGR8U", "--wait-client-ms", "10000"});
    const auto port = read_number(*serve, "listening port=");
    ASSERT_TRUE(port);
    auto receive = start_tool({"tcp-receive", "--host", "127.0.0.1", "--port", std::to_string(*port),
                               "--count", "4", "--timeout-ms", "10000"});
    std::string sent, received;
    EXPECT_EQ(serve->finish(&sent), 0);
    EXPECT_EQ(receive->finish(&received), 0);
    const auto sent_lines = output_lines(sent);
    const auto received_lines = output_lines(received);
    ASSERT_EQ(sent_lines.size(), 4u) << sent;
    // At least four, not exactly four: only the first four lines are compared.
    ASSERT_GE(received_lines.size(), 4u) << received;
    for (std::size_t n = 0; n < 4; ++n) {
        // Cuts from "fnv=" to the end of the sender's line, so the checksum has to be the last
        // field there. If it were absent, find would return npos and substr would throw, failing
        // the test.
        const auto fnv = sent_lines[n].substr(sent_lines[n].find("fnv="));
        EXPECT_EQ(received_lines[n], "frame w=32 h=8 format=BGR8U flags=0x0 bytes=1024 audio=0 " + fnv);
    }
}

// The listener starts first and reports its port, then the beacon runs to its end inside the 4 s
// window. The table is complete once discover exits, and two beacons from the same peer must give
// one line in it.
TEST(NetworkTool, BeaconIntoDiscover) {
    auto discover = start_tool({"discover", "--port", "0", "--listen-ms", "4000"});
    const auto port = read_number(*discover, "listening port=");
    ASSERT_TRUE(port);
    std::string beacon_output;
    EXPECT_EQ(test_support::run_to_end(
                  {test_support::tool_path(), "beacon", "--port", std::to_string(*port), "--count", "2"},
                  beacon_output),
              0)
        << beacon_output;
    std::string table;
    EXPECT_EQ(discover->finish(&table), 0);
    EXPECT_EQ(table, "peer 127.0.0.1:" + std::to_string(*port) + " version=1\n");
}

// Three kinds of answer are tried in turn, each from its own peer: a body with a version, no
// answer at all, and an error status. The first exits with 0, the others with 1 and an "error="
// line.
TEST(NetworkTool, VersionCheckPrintsTheVersionOrTheReason) {
    // The attribute is written x:version, matching the --prefix x passed below.
    auto server = start_peer("http_peer.py", {"body", R"(<item x:version="4.12"/>)"});
    const auto port = read_number(*server, "port ");
    ASSERT_TRUE(port);
    std::string output;
    EXPECT_EQ(test_support::run_to_end({test_support::tool_path(), "version-check", "--host", "127.0.0.1",
                                        "--port", std::to_string(*port), "--path", "/f.xml", "--prefix", "x"},
                                       output),
              0);
    EXPECT_EQ(output, "version=4.12\n");

    // Emptied between runs so that text from the run before cannot take part in the next
    // comparison.
    output.clear();
    auto silent = start_peer("http_peer.py", {"silent"});
    const auto silent_port = read_number(*silent, "port ");
    ASSERT_TRUE(silent_port);
    EXPECT_EQ(test_support::run_to_end({test_support::tool_path(), "version-check", "--host", "127.0.0.1",
                                        "--port", std::to_string(*silent_port), "--timeout-ms", "200"},
                                       output),
              1);
    EXPECT_EQ(output, "error=timed out\n");
    silent->write_line("");

    // Error pages that hold a version are errors.
    for (const char* code : {"500", "404"}) {
        // The body is the same one that gave version=4.12 above, with the same prefix, so a tool
        // that ignored the status would print a version and fail here.
        auto page = start_peer("http_peer.py", {"status", code, R"(<item x:version="4.12"/>)"});
        const auto page_port = read_number(*page, "port ");
        ASSERT_TRUE(page_port);
        output.clear();
        EXPECT_EQ(test_support::run_to_end({test_support::tool_path(), "version-check", "--host", "127.0.0.1",
                                            "--port", std::to_string(*page_port), "--prefix", "x"},
                                           output),
                  1);
        EXPECT_EQ(output, "error=HTTP status " + std::string(code) + "\n");
    }
}

// Help requests exit with 0 and usage errors with 2, which keeps the latter apart from the 1 used
// for failures at run time.
TEST(NetworkTool, HelpAndUsageErrors) {
    struct test_case {
        std::vector<std::string> args;
        int status;
        const char* output_start;
    };
    // Values sit at the edge where there is one: 65536 is one past the highest port. In the last
    // row --port is the final argument, so no value follows it.
    const test_case cases[] = {
        {{"tcp-serve", "--help"}, 0, "usage: tintara-tool tcp-serve --port P"},
        {{"tcp-receive", "-h"}, 0, "usage: tintara-tool tcp-receive --host H"},
        {{"beacon", "--help"}, 0, "usage: tintara-tool beacon --port P"},
        {{"discover", "-h"}, 0, "usage: tintara-tool discover --port P"},
        {{"version-check", "--help"}, 0, "usage: tintara-tool version-check"},
        {{"tcp-serve", "--port", "65536", "--frames", "1", "--width", "8", "--height", "8", "--format",
          "RGB8U"},
         2,
         "tintara-tool: --port: expected a number from 0 to 65535, got \"65536\""},
        {{"tcp-serve", "--port", "1", "--frames", "1", "--width", "8", "--height", "8", "--format", "nope"},
         2,
         "tintara-tool: --format: expected a pixel format name or number, got \"nope\""},
        {{"tcp-receive", "--port", "1"}, 2, "tintara-tool: missing --host"},
        {{"beacon", "--port", "1", "--bogus", "1"}, 2, "tintara-tool: unknown option --bogus"},
        {{"discover", "--port"}, 2, "tintara-tool: missing value for --port"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{test_support::tool_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string output;
        // The failure message reads args[0] and args[1], so a row added to the table needs at
        // least two arguments.
        EXPECT_EQ(test_support::run_to_end(argv, output), c.status) << c.args[0] << " " << c.args[1];
        // Only the start is compared, so help text may go on after its usage line.
        EXPECT_EQ(output.rfind(c.output_start, 0), 0u) << output;
    }
}
