// TCP frame server against an independent Python receiver: byte-exact frames, the cached first frame, slow
// receivers, audio, size checks, loopback binding and the client count; receivers that never read (staying,
// leaving, reconnecting), receivers that read a frame and then hold their place, and connect-and-close
// rounds beside one that reads, with the server's resident memory measured; the bound of the frames being
// written and the spares kept beside them.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "holding_pool.h"
#include "kwel/network/tcp_server.h"
#include "other_loopback.h"
#include "server_load.h"
#include "tests/support/child_process.h"
#include "tests/support/resident_memory.h"
#include "tests/support/transport_test_support.h"

namespace kn = kwel::network;
using network_test::closed_by_server;
using network_test::pattern;
using test_support::eventually;
using test_support::start_peer;

namespace {

// Sends frame n of the pattern, with `audio_bytes` of audio pattern when not 0.
void send_frame(kn::server& server, uint32_t width, uint32_t height, uint64_t n,
                std::size_t audio_bytes = 0) {
    const auto header = test_support::rgba_header(width, height, n, static_cast<int64_t>(audio_bytes));
    const auto pixels = pattern(header.payload_size(), n);
    const auto audio = pattern(audio_bytes, n);
    if (audio_bytes == 0) {
        server.send_data(header, pixels.data(), pixels.size());
    } else {
        server.send_data(header, pixels.data(), pixels.size(), audio.data(), audio.size());
    }
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// Connections to the server from this process that never read.
struct idle_receivers {
    idle_receivers(uint16_t port, int count) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) fds.push_back(fd);
        }
    }
    ~idle_receivers() { close_all(); }
    // Those the server closed before sending a byte.
    int turned_away() const {
        int count = 0;
        char byte;
        for (const int fd : fds) count += recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0 ? 1 : 0;
        return count;
    }
    void close_all() {
        for (const int fd : fds) close(fd);
        fds.clear();
    }
    std::vector<int> fds;
};

std::vector<std::string> read_frame_lines(test_support::child_process& peer, std::size_t count) {
    std::vector<std::string> lines;
    while (lines.size() < count) {
        const auto line = peer.read_line();
        if (!line) break;
        if (line->rfind("frame ", 0) == 0) lines.push_back(*line);
    }
    return lines;
}

// The frame lines a receiver prints until the stream ends ("eof"), once the server wrote all it queued and
// stopped.
std::vector<std::string> frame_lines_to_the_end(kn::server& server, test_support::child_process& peer) {
    EXPECT_TRUE(server.wait_until_sent(std::chrono::seconds(30)));
    server.stop();
    std::vector<std::string> lines;
    while (const auto line = peer.read_line()) {
        if (*line == "eof") break;
        if (line->rfind("frame ", 0) == 0) lines.push_back(*line);
    }
    return lines;
}

// The frame number of a receiver's frame line.
uint64_t frame_number(const std::string& line) {
    return std::stoull(line.substr(line.find("n=") + 2));
}

// Pattern frames of one size without making each anew: frame n is the pattern of frame 0 from byte n mod 256.
struct pattern_frames {
    pattern_frames(uint32_t width, uint32_t height) : width(width), height(height) {
        bytes = pattern(std::size_t{width} * height * 4 + 256, 0);
    }
    void send(kn::server& server, uint64_t n) const {
        const auto header = test_support::rgba_header(width, height, n);
        server.send_data(header, bytes.data() + n % 256, header.payload_size());
    }
    uint32_t width, height;
    std::vector<uint8_t> bytes;
};

// Reads and discards `bytes`; false when the connection ended first.
bool read_exactly(int fd, std::size_t bytes) {
    std::vector<char> scratch(1 << 20);
    while (bytes > 0) {
        const ssize_t got = recv(fd, scratch.data(), std::min(bytes, scratch.size()), 0);
        if (got <= 0) return false;
        bytes -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

// The first frame ever sent is kept for late receivers, without its audio (the cached header says so); a
// frame whose size disagrees with its header, or whose header is outside the limits, goes nowhere; audio
// handed in goes on the wire with the header saying its exact size.
TEST(TcpServer, LateReceiverGetsTheCachedFirstFrameThenCurrentFramesByteExact) {
    test_support::LogCapture log;
    kn::server server(0);
    ASSERT_NE(server.local_port(), 0);

    auto mismatched = test_support::rgba_header(16, 8, 99);
    const auto short_pixels = pattern(mismatched.payload_size() - 1, 99);
    server.send_data(mismatched, short_pixels.data(), short_pixels.size());
    EXPECT_NE(log.text().find("server::send_data frame size in bytes mismatch!"), std::string::npos);
    EXPECT_TRUE(server.get_cache_data().empty());

    send_frame(server, 16, 8, 0, 10);  // cached, without its audio
    const auto cached = server.get_cache_data();
    EXPECT_EQ(std::vector<uint8_t>(cached.begin(), cached.end()), pattern(16 * 8 * 4, 0));
    EXPECT_EQ(server.get_cache_header().buf_size, 0);

    auto peer = start_peer("tcp_peer.py", {"receive", std::to_string(server.local_port()), "4"});
    ASSERT_TRUE(peer->wait_for_line("connected")) << peer->transcript();
    ASSERT_TRUE(eventually([&] { return server.has_clients(); }));

    auto invalid = test_support::rgba_header(0, 8, 50);  // width 0: written to nobody
    const auto some = pattern(1024, 50);
    server.send_data(invalid, some.data(), some.size());
    send_frame(server, 16, 8, 5, 0);
    auto claims_audio = test_support::rgba_header(16, 8, 6, 77);  // no audio handed in: the wire says 0
    const auto pixels6 = pattern(claims_audio.payload_size(), 6);
    server.send_data(claims_audio, pixels6.data(), pixels6.size());
    send_frame(server, 16, 8, 7, 4096);

    const auto lines = read_frame_lines(*peer, 4);
    ASSERT_EQ(lines.size(), 4u) << peer->transcript();
    EXPECT_EQ(lines[0], "frame n=0 bytes=512 audio=0 intact=1");
    EXPECT_EQ(lines[1], "frame n=5 bytes=512 audio=0 intact=1");
    EXPECT_EQ(lines[2], "frame n=6 bytes=512 audio=0 intact=1");
    EXPECT_EQ(lines[3], "frame n=7 bytes=512 audio=4096 intact=1");
    EXPECT_EQ(peer->finish(), 0) << peer->transcript();
    server.stop();
}

// A receiver that reads nothing fills its buffers and loses later frames; a reading receiver gets
// every frame, and the stalled one still gets an unbroken run of intact frames once it reads.
TEST(TcpServer, StalledReceiverLosesFramesWhileAnotherGetsAll) {
    test_support::LogCapture log;
    constexpr uint32_t width = 1024, height = 1024;  // 4 MiB: more than the socket buffers hold
    constexpr int frames = 16;
    kn::server server(0);
    // The stalled receiver must outlast the frames, however slowly a loaded machine (or a sanitizer) lets
    // the reading one take them.
    server.set_stall_deadline(std::chrono::seconds(60));
    const auto port = std::to_string(server.local_port());
    auto stalled = start_peer("tcp_peer.py", {"receive", port, std::to_string(frames), "wait"});
    auto reading = start_peer("tcp_peer.py", {"receive", port, std::to_string(frames)});
    ASSERT_TRUE(stalled->wait_for_line("connected")) << stalled->transcript();
    ASSERT_TRUE(reading->wait_for_line("connected")) << reading->transcript();
    // Both connections must be accepted before the first frame (the first frame is also the cached one).
    ASSERT_TRUE(
        eventually([&] { return occurrences(log.text(), "async_accept Accepted a new socket") == 2; }));

    // Paced by the reading receiver, so only the stalled one falls behind.
    for (int n = 0; n < frames; ++n) {
        send_frame(server, width, height, static_cast<uint64_t>(n));
        const auto line = read_frame_lines(*reading, 1);
        ASSERT_EQ(line.size(), 1u) << reading->transcript();
        EXPECT_EQ(line[0], "frame n=" + std::to_string(n) + " bytes=4194304 audio=0 intact=1");
    }
    EXPECT_NE(log.text().find("send_data try_times <= 0"), std::string::npos);

    stalled->write_line("go");
    const auto got = frame_lines_to_the_end(server, *stalled);
    // The buffers plus what the socket held of the first write: fewer than all frames.
    ASSERT_GE(got.size(), static_cast<std::size_t>(kn::session::k_buffer_count)) << stalled->transcript();
    EXPECT_LT(got.size(), static_cast<std::size_t>(frames)) << stalled->transcript();
    for (std::size_t n = 0; n < got.size(); ++n)
        EXPECT_EQ(got[n], "frame n=" + std::to_string(n) + " bytes=4194304 audio=0 intact=1");
    stalled->finish();
    reading->finish();
}

// 40 receivers that never read: 16 are served, the rest closed at once (no frame is being written, so none
// could make way); each frame is copied once for all of them, so what waits for the 16 is eight frames, not
// eight each, and it goes back to the system when they leave, without has_clients() being asked.
TEST(TcpServer, IdleReceiversAreBoundedInNumberShareFramesAndAreReleasedWhenTheyLeave) {
    test_support::LogCapture log;
    constexpr uint32_t width = 512, height = 512;  // 1 MiB frames
    kn::server server(0);
    const long long before = test_support::resident_kib();
    idle_receivers idle(server.local_port(), 40);
    ASSERT_EQ(idle.fds.size(), 40u);
    ASSERT_TRUE(
        eventually([&] { return idle.turned_away() == 40 - static_cast<int>(kn::server::k_max_sessions); }));
    ASSERT_TRUE(eventually([&] {
        return occurrences(log.text(), "async_accept Accepted a new socket") == kn::server::k_max_sessions;
    }));
    for (uint64_t n = 0; n < 24; ++n) send_frame(server, width, height, n);
    const long long held = test_support::resident_kib() - before;
    if (test_support::k_resident_memory_measurable) {
        // Eight frames queued for every receiver (the socket buffers take some of the first ones), plus the
        // kept first frame and one more the sockets may have taken whole.
        EXPECT_LT(held, 10 * 1024 + 4 * 1024) << "KiB held for the idle receivers";
        EXPECT_GT(held, 4 * 1024) << "KiB held for the idle receivers";
    }

    idle.close_all();
    EXPECT_TRUE(eventually([&] {
        return occurrences(log.text(), "the connection is closed and its buffers released") ==
               kn::server::k_max_sessions;
    }));
    if (test_support::k_resident_memory_measurable) {
        // The kept first frame stays, with what the heap keeps of the sessions and the log.
        EXPECT_TRUE(eventually([&] { return test_support::resident_kib() - before < 4 * 1024; }))
            << test_support::resident_kib() - before << " KiB still held";
    }
    EXPECT_FALSE(server.has_clients());
}

// Receivers that never read hold every place and connect again whenever they are dropped: those that took
// no byte for a while make way, so a receiver that reads gets its first frame within 2 s and then frames,
// and the frames waiting stay eight for all (frames of 4 MiB: an idle receiver's socket buffers may take a
// whole one, its receive buffer alone does not).
TEST(TcpServer, ReceiversThatNeverReadAndReconnectDoNotStarveOneThatReads) {
    network_test::expect_reader_served_among_idlers(1024, 1024, 8);
}

// Receivers that read one whole frame and then hold their place as cheaply as they can (scaled to the
// 4 MiB frames: 512 KiB every 2 s, or nothing and a new connection every 5 s), and connect again at once
// whenever dropped: a place costs reading whole frames, so they make way, and a receiver reading at full
// speed gets its first frame within 5 s and then frames.
TEST(TcpServer, SixteenSlowReadersMakeWayForOneThatReads) {
    network_test::expect_reader_served_among_squatters(1024, 1024,
                                                       network_test::squatting_readers::kind::slow, 16);
}

TEST(TcpServer, FortySlowReadersMakeWayForOneThatReads) {
    network_test::expect_reader_served_among_squatters(1024, 1024,
                                                       network_test::squatting_readers::kind::slow, 40);
}

TEST(TcpServer, FortyReadersThatStopAfterAFrameAndReconnectMakeWayForOneThatReads) {
    network_test::expect_reader_served_among_squatters(1024, 1024,
                                                       network_test::squatting_readers::kind::stopping, 40);
}

// 300 connect-and-close rounds copy no frame: a reader's frames keep coming meanwhile, and one that
// connects after them is served at once.
TEST(TcpServer, ConnectAndCloseRoundsDoNotDelayAReader) {
    network_test::expect_rounds_do_not_delay_a_reader(1024, 1024, 300, 10);
}

// A receiver that stays connected and never reads is disconnected after the stall deadline (shortened here),
// which releases its buffers and its place; frames of 48 MiB fill the 192 MiB that may wait at four, beside
// the kept first one being written.
TEST(TcpServer, ReceiversThatNeverReadAreDisconnectedAfterTheDeadline) {
    test_support::LogCapture log;
    kn::server server(0);
    const auto header = test_support::rgba_header(4096, 3072, 0);  // 48 MiB
    const auto pixels = pattern(header.payload_size(), 0);
    const long long before = test_support::resident_kib();
    idle_receivers idle(server.local_port(), 1);
    ASSERT_TRUE(
        eventually([&] { return occurrences(log.text(), "async_accept Accepted a new socket") == 1; }));
    // The sixth frame makes the second one make way.
    for (int n = 0; n < 6; ++n) server.send_data(header, pixels.data(), pixels.size());
    if (test_support::k_resident_memory_measurable) {
        const long long held = test_support::resident_kib() - before;
        EXPECT_GT(held, 5 * 48 * 1024 - 4 * 1024) << "KiB held";
        EXPECT_LT(held, 5 * 48 * 1024 + 24 * 1024) << "KiB held";
    }
    server.set_stall_deadline(std::chrono::milliseconds(500));  // after the frames, however slowly copied
    EXPECT_TRUE(eventually(
        [&] { return occurrences(log.text(), "a write made no progress within the deadline") == 1; }));
    // What stays is the server's copy of the first frame, kept for later receivers.
    if (test_support::k_resident_memory_measurable) {
        EXPECT_TRUE(eventually([&] { return test_support::resident_kib() - before < 48 * 1024 + 8 * 1024; }))
            << test_support::resident_kib() - before << " KiB still held";
    }
    EXPECT_FALSE(server.has_clients());
}

// Frames larger than the bytes that may wait (1 MiB here) wait like any other: a receiver that keeps up
// gets every one, even when the next frame comes before the write of the last one has reported back.
TEST(TcpServer, FramesLargerThanTheWaitingLimitReachAReceiverThatKeepsUp) {
    constexpr int frames = 12;
    kn::server server(0, false, std::size_t{1} << 20);
    const pattern_frames source(1024, 512);  // 2 MiB
    auto reader =
        start_peer("tcp_peer.py", {"receive", std::to_string(server.local_port()), std::to_string(frames)});
    ASSERT_TRUE(reader->wait_for_line("connected")) << reader->transcript();
    ASSERT_TRUE(eventually([&] { return server.has_clients(); }));
    for (uint64_t n = 0; n < frames; ++n) {
        source.send(server, n);
        const auto line = read_frame_lines(*reader, 1);
        ASSERT_EQ(line.size(), 1u) << reader->transcript();
        EXPECT_EQ(line[0], "frame n=" + std::to_string(n) + " bytes=2097152 audio=0 intact=1");
    }
    EXPECT_EQ(reader->finish(), 0) << reader->transcript();
}

// A receiver that lags: of frames larger than the bytes that may wait (4 MiB here), only the newest waits,
// so what the server holds stays a few frames however many are sent, and the receiver, once it reads, gets
// the frame whose writing had begun and then the newest.
TEST(TcpServer, ALaggingReceiverGetsTheNewestFrameWithinTheWaitingLimit) {
    constexpr int frames = 12;
    constexpr long long frame_kib = 16 * 1024;
    kn::server server(0, false, std::size_t{4} << 20);
    server.set_stall_deadline(std::chrono::seconds(60));  // however slowly the frames are copied
    const pattern_frames source(2048, 2048);              // 16 MiB: more than the socket buffers take
    auto lagging = start_peer(
        "tcp_peer.py", {"receive", std::to_string(server.local_port()), std::to_string(frames), "wait"});
    ASSERT_TRUE(lagging->wait_for_line("paused")) << lagging->transcript();
    ASSERT_TRUE(eventually([&] { return server.has_clients(); }));
    ASSERT_TRUE(test_support::reset_peak_resident());
    const long long before = test_support::resident_kib();
    for (uint64_t n = 0; n < frames; ++n) source.send(server, n);
    const long long grown = test_support::peak_resident_kib() - before;

    lagging->write_line("go");
    const auto got = frame_lines_to_the_end(server, *lagging);
    ASSERT_GE(got.size(), 2u) << lagging->transcript();
    EXPECT_LE(got.size(), 3u) << lagging->transcript();
    EXPECT_EQ(got.front(), "frame n=0 bytes=16777216 audio=0 intact=1");
    EXPECT_EQ(got.back(), "frame n=" + std::to_string(frames - 1) + " bytes=16777216 audio=0 intact=1");
    for (std::size_t i = 1; i < got.size(); ++i) {
        EXPECT_GT(frame_number(got[i]), frame_number(got[i - 1])) << got[i];
        EXPECT_NE(got[i].find(" intact=1"), std::string::npos) << got[i];
    }
    if (test_support::k_resident_memory_measurable) {
        // The kept first frame (being written), the one waiting and the one being made; twelve unbounded.
        EXPECT_LT(grown, 4 * frame_kib + 8 * 1024)
            << "KiB at the peak, for frames of " << frame_kib << " KiB";
    }
    lagging->finish();
}

// A full server: a reader that took frames and pauses (for less than the stall deadline) keeps its place
// when another connection comes; a connection that never took a whole frame makes way instead, although
// the reader has been quiet for longer.
TEST(TcpServer, AReaderPausingBrieflyKeepsItsPlaceWhenTheServerIsFull) {
    test_support::LogCapture log;
    kn::server server(0);
    server.set_stall_deadline(std::chrono::seconds(30));  // far above the pause, however slow the machine
    network_test::paced_sender sender(server, 2048, 1024, std::chrono::milliseconds(40));  // 8 MiB frames
    sender.start();
    ASSERT_TRUE(eventually([&] { return server.get_cache_header().width != 0; }));
    auto reader = start_peer("tcp_peer.py", {"receive", std::to_string(server.local_port()), "6", "pause=2"});
    ASSERT_EQ(read_frame_lines(*reader, 2).size(), 2u) << reader->transcript();
    ASSERT_TRUE(reader->wait_for_line("paused")) << reader->transcript();
    // The pause itself: the reader's write stalls and it becomes the quietest connection by far.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    idle_receivers idlers(server.local_port(), static_cast<int>(kn::server::k_max_sessions) - 1);
    ASSERT_TRUE(eventually([&] {
        return occurrences(log.text(), "async_accept Accepted a new socket") == kn::server::k_max_sessions;
    }));
    idle_receivers newcomer(server.local_port(), 1);
    EXPECT_TRUE(eventually([&] {
        return occurrences(log.text(), "async_accept Accepted a new socket") ==
               kn::server::k_max_sessions + 1;
    }));
    EXPECT_EQ(occurrences(log.text(), "it took no whole frame"), 1u);
    EXPECT_EQ(newcomer.turned_away(), 0);

    reader->write_line("go");
    const auto after = read_frame_lines(*reader, 4);
    ASSERT_EQ(after.size(), 4u) << reader->transcript();
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_NE(after[i].find(" intact=1"), std::string::npos) << after[i];
        if (i > 0) {
            EXPECT_GT(frame_number(after[i]), frame_number(after[i - 1])) << after[i];
        }
    }
    EXPECT_EQ(reader->finish(), 0) << reader->transcript();
}

// Receivers part-way through different frames: the frames being written may hold four frames here (the
// bound's floor), so as more begin, the receivers writing the oldest are disconnected with the reason
// logged, while the one that reads goes on. Once the rest leave, the frames they held come back and the
// spares kept stay within what the frames in flight need: the kept frame, one being written and one
// waiting.
TEST(TcpServer, FramesBeingWrittenAreBoundedAndSparesFollowWhatTheFramesInFlightNeed) {
    test_support::LogCapture log;
    constexpr uint32_t width = 2048, height = 1024;  // 8 MiB: more than the socket buffers of a reader take
    constexpr std::size_t frame = std::size_t{width} * height * 4;
    constexpr std::size_t header = sizeof(kn::image_header);
    kn::server server(0, false, frame, 0);  // one frame may wait; frames being written: four
    server.set_stall_deadline(std::chrono::seconds(60));
    const pattern_frames source(width, height);
    uint64_t n = 0;
    source.send(server, n++);  // the kept frame
    network_test::draining_reader fast(server.local_port());
    ASSERT_TRUE(eventually([&] { return fast.bytes() >= header + frame; }));

    // Each partial reader reads the kept frame and 1 MiB of the frame sent after it came, then no more.
    std::vector<int> partial;
    for (std::size_t i = 0; i < 6; ++i) {
        partial.push_back(
            network_test::connect_to(server.local_port(), "127.0.0.1", network_test::k_small_receive_buffer));
        ASSERT_GE(partial.back(), 0);
        ASSERT_TRUE(eventually(
            [&] { return occurrences(log.text(), "async_accept Accepted a new socket") == i + 2; }));
        ASSERT_TRUE(read_exactly(partial.back(), header + frame)) << "receiver " << i;
        source.send(server, n++);
        ASSERT_TRUE(read_exactly(partial.back(), header + (1 << 20))) << "receiver " << i;
    }
    // Frames 1 to 6 begun: the receivers part-way through frames 1 and 2 made way.
    EXPECT_TRUE(eventually([&] { return closed_by_server(partial[0]) && closed_by_server(partial[1]); }));
    EXPECT_EQ(occurrences(log.text(), "its frame being written was the oldest"), 2u);
    for (std::size_t i = 2; i < partial.size(); ++i) EXPECT_FALSE(closed_by_server(partial[i])) << i;
    EXPECT_EQ(server.part_written_bytes(), 4 * frame);
    // The kept frame and the four being written (the newest of them also waits for the fast reader, or is
    // written to it).
    EXPECT_GE(server.frame_bytes_in_use(), 5 * frame);

    for (const int fd : partial) close(fd);
    // The frames they held come back; as frames flow, the spares kept leave room only for what the frames
    // in flight may need: the kept frame, the one being written to the fast reader and one waiting.
    EXPECT_TRUE(eventually([&] {
        const std::size_t read = fast.bytes();
        source.send(server, n++);
        if (!eventually([&] { return fast.bytes() >= read + header + frame; })) return false;
        return server.part_written_bytes() <= frame &&
               server.spare_bytes() + server.frame_bytes_in_use() <= 3 * frame;
    })) << server.spare_bytes()
        << " spare bytes, " << server.frame_bytes_in_use() << " in use";
    EXPECT_FALSE(closed_by_server(fast.fd()));
}

TEST(TcpServer, HasClientsTurnsFalseAfterTheReceiverLeft) {
    kn::server server(0);
    EXPECT_FALSE(server.has_clients());
    auto peer = start_peer("tcp_peer.py", {"receive", std::to_string(server.local_port()), "1"});
    ASSERT_TRUE(peer->wait_for_line("connected"));
    ASSERT_TRUE(eventually([&] { return server.has_clients(); }));
    send_frame(server, 8, 8, 0);
    EXPECT_EQ(peer->finish(), 0) << peer->transcript();
    // The next writes to the closed connection fail and close the session.
    uint64_t n = 1;
    EXPECT_TRUE(eventually([&] {
        send_frame(server, 8, 8, n++);
        return !server.has_clients();
    }));
}

// A receiver that resets its connection while the sender is still copying frames for it: the I/O thread
// closes the session in the middle of a copy, and the sender must not touch the closed socket afterwards.
TEST(TcpServer, ReceiverResetWhileFramesAreCopiedIsHarmless) {
    const auto header = test_support::rgba_header(1920, 1080, 0);
    const std::vector<uint8_t> pixels(header.payload_size(), 0x5a);
    for (const int reset_after_ms : {5, 20, 40}) {
        SCOPED_TRACE(reset_after_ms);
        kn::server server(0);
        ASSERT_NE(server.local_port(), 0);
        const int receiver = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server.local_port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_TRUE(eventually([&] { return server.has_clients(); }));
        std::atomic<bool> sending{true};
        std::thread sender([&] {
            while (sending) server.send_data(header, pixels.data(), pixels.size());
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(reset_after_ms));
        const linger reset{1, 0};  // close with unread data and no linger: the peer sees a reset
        setsockopt(receiver, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        close(receiver);
        EXPECT_TRUE(eventually([&] { return !server.has_clients(); }));
        sending = false;
        sender.join();
    }
}

// Served on 127.0.0.1 only unless asked: 127.0.0.2 at the same port is then still free.
TEST(TcpServer, ListensOnLoopbackUnlessAnyAddressIsAsked) {
    kn::server local(0);
    ASSERT_NE(local.local_port(), 0);
    EXPECT_TRUE(network_test::other_loopback_free(SOCK_STREAM, local.local_port()));
    kn::server everywhere(0, true);
    ASSERT_NE(everywhere.local_port(), 0);
    EXPECT_FALSE(network_test::other_loopback_free(SOCK_STREAM, everywhere.local_port()));
}

TEST(TcpServer, StopTwiceAndAPortInUseAreHarmless) {
    test_support::LogCapture log;
    kn::server first(0);
    kn::server second(first.local_port());
    EXPECT_EQ(second.local_port(), 0);
    EXPECT_NE(log.text().find("server::server exception"), std::string::npos);
    send_frame(second, 8, 8, 0);
    EXPECT_FALSE(second.has_clients());
    first.stop();
    first.stop();
    second.stop();
    EXPECT_EQ(occurrences(log.text(), "server::stopped"), 2u);
}
