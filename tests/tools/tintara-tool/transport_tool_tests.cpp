// tintara-tool publish and subscribe against the independent Python peer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <string>
#include <vector>

#include "kwel/network/zmq_utils.h"
#include "tests/support/child_process.h"

using test_support::child_process;
using test_support::output_lines;

namespace {

// The peer checks the pattern, the header values and the keep-alive of frame 0 after the frames.
TEST(TransportTool, PublishSendsPatternFramesThenKeepAlives) {
    // The id is unique to this run, so tests running at the same time do not share an endpoint.
    const auto id = test_support::unique_id("tool_pub");
    child_process peer({test_support::python(), test_support::py_script("zmq_peer.py"), "sub_tool",
                        kwel::network::zmq_utils::id_to_ipc(id.c_str()), "6", "10"});
    // A ZeroMQ publisher drops messages that have no subscriber, so the peer has to be connected
    // before the tool sends its first frame.
    ASSERT_TRUE(peer.wait_for_line("connected")) << peer.transcript();
    std::string output;
    // Six frames 200 ms apart take about 1.2 s; the linger of 2500 ms keeps the publisher running
    // after the last one, which leaves time for the keep-alives that the peer waits for.
    const int status = test_support::run_to_end({test_support::tool_path(),
                                                 "publish",
                                                 "--id",
                                                 id,
                                                 "--track",
                                                 "--frames",
                                                 "6",
                                                 "--width",
                                                 "64",
                                                 "--height",
                                                 "8",
                                                 "--format",
                                                 "UYVY",
                                                 "--fps",
                                                 "fps_25",
                                                 "--audio-bytes",
                                                 "10",
                                                 "--interval-ms",
                                                 "200",
                                                 "--linger-ms",
                                                 "2500"},
                                                output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output_lines(output).size(), 6u) << output;
    // Frames count from 0, so n=5 is the last of six. UYVY takes 2 bytes per pixel, so 64 × 8
    // pixels make 1024 bytes.
    EXPECT_NE(output.find("sent n=5 bytes=1024 audio=10 fnv="), std::string::npos) << output;
    EXPECT_EQ(peer.finish(), 0) << peer.transcript();
}

// Frame lines carry the checksum the peer computed for what it sent; "silence" follows the quiet time, and
// fewer frames than asked for end in exit status 1.
TEST(TransportTool, SubscribePrintsFramesAndSilence) {
    // The roles are reversed here: the Python peer publishes and the tool receives.
    const auto id = test_support::unique_id("tool_sub");
    child_process peer({test_support::python(), test_support::py_script("zmq_peer.py"), "pub_good",
                        kwel::network::zmq_utils::id_to_ipc(id.c_str()), "3"});
    ASSERT_TRUE(peer.wait_for_line("bound")) << peer.transcript();
    // Asks for 9 frames while the peer sends 3, so the tool can end only through its timeout.
    child_process tool(
        {test_support::tool_path(), "subscribe", "--id", id, "--count", "9", "--timeout-ms", "6000"});
    std::vector<std::string> sums;
    // Collects the checksums until the peer prints "sent"; the loop also ends when the peer has no
    // more lines, so a peer that dies early does not hang it. The 4 is the length of "fnv ".
    for (auto line = peer.read_line(); line && *line != "sent"; line = peer.read_line())
        if (line->rfind("fnv ", 0) == 0) sums.push_back(line->substr(4));
    // Stops here unless there are three checksums, because the loop at the end indexes sums by
    // frame.
    ASSERT_EQ(sums.size(), 3u) << peer.transcript();
    std::string output;
    EXPECT_EQ(tool.finish(&output), 1) << output;  // 3 of the 9 frames asked for
    // The peer is told to end only after the tool has finished, so the tool's quiet time passes
    // while the publisher is still there.
    peer.write_line("end");
    EXPECT_EQ(peer.finish(), 0) << peer.transcript();

    const auto lines = output_lines(output);
    // Three frames, the silence notice and the closing error make five lines; the indexing below
    // depends on that count.
    ASSERT_EQ(lines.size(), 5u) << output;
    for (std::size_t n = 0; n < 3; ++n)
        EXPECT_EQ(lines[n], "frame w=8 h=4 format=RGB8U flags=0x0 bytes=128 audio=8 fnv=" + sums[n]);
    EXPECT_EQ(lines[3], "silence: no frame for 2.4 s");
    EXPECT_EQ(lines[4], "tintara-tool: subscribe: 3 of 9 frames arrived before the timeout");
}

TEST(TransportTool, RejectsBadArguments) {
    // One argument list each for an unknown format, a zero width, a publish without id, a
    // subscribe without id and a negative count. All must end in status 2, the usage error, as
    // opposed to 1 for a run that failed.
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{"publish", "--id", "x", "--frames", "1", "--width", "8", "--height",
                                      "8", "--format", "NOPE"},
             std::vector<std::string>{"publish", "--id", "x", "--frames", "1", "--width", "0", "--height",
                                      "8", "--format", "1"},
             std::vector<std::string>{"publish", "--frames", "1"},
             std::vector<std::string>{"subscribe", "--count", "1"},
             std::vector<std::string>{"subscribe", "--id", "x", "--count", "-1"},
         }) {
        std::vector<std::string> argv{test_support::tool_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string output;
        EXPECT_EQ(test_support::run_to_end(argv, output), 2) << args[0] << " " << output;
    }
}

// An endpoint file of another user cannot be published on: the tool says so and exits 1 instead of
// reporting every frame as sent.
TEST(TransportTool, PublishOnAnotherUsersEndpointFails) {
    // chown to a different owner is reserved for root, so the situation cannot be set up
    // otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
    const std::string id = "squat_tool_" + std::to_string(::getpid());
    // The endpoint is used directly as a file path here, which lets the test put a plain file in
    // its place before the tool starts.
    const std::string path = kwel::network::zmq_utils::id_to_ipc(id.c_str());
    { std::ofstream(path) << "squatter"; }
    // Any owner other than the user running the test would do. If this failed, the file would
    // still belong to that user and the case would test nothing.
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    std::string output;
    EXPECT_EQ(test_support::run_to_end({test_support::tool_path(), "publish", "--id", id, "--frames", "2",
                                        "--width", "8", "--height", "8", "--format", "1"},
                                       output),
              1)
        << output;
    EXPECT_NE(output.find("belongs to another user"), std::string::npos) << output;
    // Not a single frame may be reported as sent, as nobody could have received it.
    EXPECT_EQ(output.find("sent"), std::string::npos) << output;
    ::unlink(path.c_str());
}

}  // namespace
