// TCP frame client against an independent Python sender: whole frames with and without audio, how the
// stream ended (clean only between frames), a table of hostile headers that close the connection, frames
// without a pool slot, a huge declared frame and a trickling sender with the client's resident memory
// measured.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "holding_pool.h"
#include "kwel/network/tcp_client.h"
#include "tests/support/child_process.h"
#include "tests/support/resident_memory.h"
#include "tests/support/transport_test_support.h"

namespace kn = kwel::network;
using network_test::pattern;
using test_support::eventually;

namespace {

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A Python sender, a client connected to it and a pool with `slots` holding slots.
struct fed_client {
    explicit fed_client(int slots) : pool(slots) {
        peer = test_support::start_peer("tcp_peer.py", {"feed"});
        const auto port = test_support::read_number(*peer, "port ");
        if (!port) return;
        client = std::make_unique<kn::client>(pool, "127.0.0.1", *port);
        started = client->start([this] { ++lost; });
        accepted = peer->wait_for_line("accepted");
    }
    ~fed_client() {
        if (client) client->stop();
        try {
            peer->write_line("end");
        } catch (const std::exception&) {
            // the peer already ended
        }
        peer->finish();
    }
    void send(const std::string& line) {
        peer->write_line(line);
        const bool frame = line.rfind("frame ", 0) == 0, trickle = line.rfind("trickle ", 0) == 0;
        peer->wait_for_line(frame     ? "sent " + line.substr(6, line.find(' ', 6) - 6)
                            : trickle ? "trickled"
                                      : "sent header");
    }

    network_test::holding_pool pool;
    std::unique_ptr<test_support::child_process> peer;
    std::unique_ptr<kn::client> client;
    std::atomic<int> lost{0};
    bool started = false;
    bool accepted = false;
};

void expect_frame(const network_test::holding_pool::frame& frame, uint64_t n, uint32_t w, uint32_t h,
                  std::size_t audio) {
    EXPECT_EQ(frame.header.width, w);
    EXPECT_EQ(frame.header.height, h);
    EXPECT_EQ(frame.header.frame_time, static_cast<double>(n));
    EXPECT_EQ(frame.header.buf_size, static_cast<int64_t>(audio));
    EXPECT_TRUE(frame.pixels == pattern(std::size_t{w} * h * 4, n)) << "pixels of frame " << n;
    EXPECT_TRUE(frame.audio == pattern(audio, n)) << "audio of frame " << n;
}

}  // namespace

TEST(TcpClient, FramesWithAndWithoutAudioArriveWholeAndStamped) {
    fed_client fed(16);
    ASSERT_TRUE(fed.started && fed.accepted) << fed.peer->transcript();
    const int64_t before = now_us();
    fed.send("frame 0 16 8 0");
    fed.send("frame 1 64 32 4096");
    fed.send("frame 2 1 1 0");
    fed.send("frame 3 800 400 100");  // larger than any before and than 1 MiB: collected, then handed over
    fed.send("frame 4 800 400 100");  // now read straight into its slot
    ASSERT_TRUE(eventually([&] { return fed.pool.frames().size() == 5; }));
    const auto frames = fed.pool.frames();
    expect_frame(frames[0], 0, 16, 8, 0);
    expect_frame(frames[1], 1, 64, 32, 4096);
    expect_frame(frames[2], 2, 1, 1, 0);
    expect_frame(frames[3], 3, 800, 400, 100);
    expect_frame(frames[4], 4, 800, 400, 100);
    for (const auto& frame : frames) {
        EXPECT_GE(frame.header.receive_time, before);
        EXPECT_LE(frame.header.receive_time, now_us());
    }
    EXPECT_EQ(fed.lost, 0);
    fed.peer->write_line("end");
    EXPECT_TRUE(eventually([&] { return fed.lost == 1; }));
}

// How the stream ends decides whether the client reports a failure: only the server's close between two
// frames is clean; a close inside a header, the pixels, the audio or a discarded frame is not.
TEST(TcpClient, OnlyACloseBetweenFramesIsACleanEnd) {
    struct ending {
        const char* name;
        std::vector<std::string> lines;  // after one whole frame
        int slots;
        std::string failure;
    };
    const std::vector<ending> cases = {
        {"between frames", {"frame 1 8 8 0"}, 4, ""},
        {"inside a header", {"trickle 100 0"}, 4, "the server closed the connection inside a frame"},
        {"inside the pixels",
         {"header width=8 height=8 bytes_per_pixel=4 +100"},
         4,
         "the server closed the connection inside a frame"},
        {"inside the audio",
         {"header width=8 height=8 bytes_per_pixel=4 buf_size=100 +300"},
         4,
         "the server closed the connection inside a frame"},
        {"inside a discarded frame",
         {"header width=8 height=8 bytes_per_pixel=4 +100"},
         1,
         "the server closed the connection inside a frame"},
        {"after a header outside the limits",
         {"header width=0 height=8 bytes_per_pixel=4 +256"},
         4,
         "the server sent a frame header outside the receive limits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fed_client fed(c.slots);
        ASSERT_TRUE(fed.started && fed.accepted) << fed.peer->transcript();
        fed.send("frame 0 8 8 0");
        for (const auto& line : c.lines) fed.send(line);
        fed.peer->write_line("end");
        ASSERT_TRUE(eventually([&] { return fed.lost == 1; }));
        EXPECT_EQ(fed.client->failure(), c.failure);
        EXPECT_EQ(fed.pool.frames().size(), c.failure.empty() ? 2u : 1u);
        if (c.failure.empty()) {
            EXPECT_EQ(fed.client->received_bytes(), 2 * (sizeof(kn::image_header) + 8 * 8 * 4));
        }
    }
}

// A server that closes the connection before its first byte (a full one turns connections away so) ends
// the stream cleanly, between frames, and the client can tell that nothing came.
TEST(TcpClient, ACloseBeforeTheFirstByteIsACleanEndWithNothingReceived) {
    fed_client fed(4);
    ASSERT_TRUE(fed.started && fed.accepted) << fed.peer->transcript();
    fed.peer->write_line("end");
    ASSERT_TRUE(eventually([&] { return fed.lost == 1; }));
    EXPECT_EQ(fed.client->failure(), "");
    EXPECT_EQ(fed.client->received_bytes(), 0u);
    EXPECT_TRUE(fed.pool.frames().empty());
}

// Each header below fails one of the receive limits: the client closes the connection without asking the
// pool for it (a byte stream cannot be resynchronised) and reports the loss once.
TEST(TcpClient, HeadersOutsideTheLimitsCloseTheConnection) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"wrong magic", "magic=ImageHeader036 width=8 height=8 bytes_per_pixel=4"},
        {"width 0", "width=0 height=8 bytes_per_pixel=4"},
        {"width 32769", "width=32769 height=8 bytes_per_pixel=4"},
        {"height 0", "width=8 height=0 bytes_per_pixel=4"},
        {"height 32769", "width=8 height=32769 bytes_per_pixel=4"},
        {"format 0", "width=8 height=8 pixel_format=0"},
        {"format 21", "width=8 height=8 pixel_format=21"},
        {"element size 0", "width=8 height=8 bytes_per_pixel=8"},
        {"payload above 1 GiB", "width=32768 height=2049 pixel_format=7"},
        {"audio above 64 MiB", "width=8 height=8 bytes_per_pixel=4 buf_size=67108865"},
        {"negative audio", "width=8 height=8 bytes_per_pixel=4 buf_size=-1"},
    };
    for (const auto& [name, fields] : cases) {
        SCOPED_TRACE(name);
        test_support::LogCapture log;
        fed_client fed(4);
        ASSERT_TRUE(fed.started && fed.accepted) << fed.peer->transcript();
        fed.send("frame 0 8 8 0");
        fed.peer->write_line("header " + fields + " +4096");
        fed.peer->write_line("wait_close");
        EXPECT_TRUE(fed.peer->wait_for_line("peer closed")) << fed.peer->transcript();
        EXPECT_TRUE(eventually([&] { return fed.lost == 1; }));
        EXPECT_EQ(fed.pool.requests(), 1);
        ASSERT_EQ(fed.pool.frames().size(), 1u);
        expect_frame(fed.pool.frames()[0], 0, 8, 8, 0);
        EXPECT_NE(log.text().find("header outside the receive limits"), std::string::npos);
        EXPECT_EQ(fed.client->failure(), "the server sent a frame header outside the receive limits");
    }
}

// With every slot taken, frames (pixels and audio) are read past and dropped; the next frame after a slot
// came back is read from its own header onwards, whole.
TEST(TcpClient, FramesWithoutAFreeSlotAreDiscardedAndTheStreamStaysInSync) {
    fed_client fed(1);
    ASSERT_TRUE(fed.started && fed.accepted) << fed.peer->transcript();
    fed.send("frame 0 32 16 100");
    ASSERT_TRUE(eventually([&] { return fed.pool.frames().size() == 1; }));
    fed.send("frame 1 32 16 100");
    fed.send("frame 2 600 600 3000");  // more than the scratch buffer's 1 MiB
    fed.send("frame 3 8 8 0");
    ASSERT_TRUE(eventually([&] { return fed.pool.refusals() == 3; }));
    fed.pool.release_all();
    fed.send("frame 4 32 16 100");
    ASSERT_TRUE(eventually([&] { return fed.pool.frames().size() == 2; }));
    expect_frame(fed.pool.frames()[1], 4, 32, 16, 100);
    EXPECT_EQ(fed.lost, 0);
}

// A hostile server declares a 1 GiB frame with 64 MiB of audio and sends 1 MiB of it: the client holds
// about what arrived (no pool slot is asked for), and the stream's end gives nothing to the pool.
TEST(TcpClient, AHugeDeclaredFrameCostsOnlyTheBytesThatArrive) {
    fed_client fed(4);
    ASSERT_TRUE(fed.started && fed.accepted) << fed.peer->transcript();
    fed.send("frame 0 8 8 0");
    ASSERT_TRUE(eventually([&] { return fed.pool.frames().size() == 1; }));
    ASSERT_TRUE(test_support::reset_peak_resident());
    const long long before = test_support::resident_kib();
    fed.send("header width=16384 height=16384 bytes_per_pixel=4 buf_size=67108864 +1048576");
    // The close comes after the bytes: once the client saw it, it has read them all.
    fed.peer->write_line("end");
    EXPECT_TRUE(eventually([&] { return fed.lost == 1; }));
    const long long grown = test_support::peak_resident_kib() - before;
    if (test_support::k_resident_memory_measurable) {
        EXPECT_LT(grown, 16 * 1024) << "KiB above the resident size";
    }
    EXPECT_EQ(fed.pool.requests(), 1);
    EXPECT_EQ(fed.pool.cancels(), 0);
}

// One byte every 0.5 s inside a frame is a stall: the connection closes after the deadline (shortened here
// to 1 s), with little memory held meanwhile. A pause between frames longer than the deadline is not one.
TEST(TcpClient, ATrickleInsideAFrameClosesAfterTheDeadlineAPauseBetweenFramesDoesNot) {
    test_support::LogCapture log;  // before the client's thread logs
    network_test::holding_pool pool(4);
    auto peer = test_support::start_peer("tcp_peer.py", {"feed"});
    const auto port = test_support::read_number(*peer, "port ");
    ASSERT_TRUE(port);
    kn::client client(pool, "127.0.0.1", *port);
    client.set_stall_deadline(std::chrono::milliseconds(1000));
    std::atomic<int> lost{0};
    ASSERT_TRUE(client.start([&] { ++lost; }));
    ASSERT_TRUE(peer->wait_for_line("accepted"));
    peer->write_line("frame 0 8 8 0");
    ASSERT_TRUE(peer->wait_for_line("sent 0"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    peer->write_line("frame 1 8 8 0");
    ASSERT_TRUE(peer->wait_for_line("sent 1"));
    ASSERT_TRUE(eventually([&] { return pool.frames().size() == 2; }));
    EXPECT_EQ(lost, 0);

    ASSERT_TRUE(test_support::reset_peak_resident());
    const long long before = test_support::resident_kib();
    const auto start = std::chrono::steady_clock::now();
    peer->write_line("header width=16384 height=16384 bytes_per_pixel=4 +0");
    peer->write_line("trickle 40 500");
    ASSERT_TRUE(eventually([&] { return lost == 1; }));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::milliseconds(5000));
    if (test_support::k_resident_memory_measurable) {
        EXPECT_LT(test_support::peak_resident_kib() - before, 16 * 1024) << "KiB above the resident size";
    }
    EXPECT_NE(log.text().find("inside a frame; closing"), std::string::npos) << log.text();
    EXPECT_EQ(client.failure().rfind("fewer than 65536 bytes in ", 0), 0u) << client.failure();
    EXPECT_TRUE(peer->wait_for_line("peer closed")) << peer->transcript();
    client.stop();
    peer->write_line("end");
    peer->finish();
}

TEST(TcpClient, StartFailsWhereNothingListensOrThePortIsInvalid) {
    network_test::holding_pool pool(1);
    // A port that was free a moment ago: bind, read it, close.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    for (const int port : {static_cast<int>(ntohs(address.sin_port)), -1, 65536}) {
        test_support::LogCapture log;
        kn::client client(pool, "127.0.0.1", port);
        EXPECT_FALSE(client.start(nullptr)) << port;
        EXPECT_NE(log.text().find("client::start() Exception: "), std::string::npos) << port;
        client.stop();
    }
}
