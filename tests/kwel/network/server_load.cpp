// Paced pattern frames, reconnecting receivers that never read, squatting readers, connect-and-close rounds
// and a timed Python receiver, against a TCP frame server on 127.0.0.1.
#include "server_load.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <gtest/gtest.h>

#include "frame_pattern.h"
#include "tests/support/child_process.h"
#include "tests/support/resident_memory.h"
#include "tests/support/transport_test_support.h"

namespace network_test {

// Puts a TCP frame server under load from one paced sender and several kinds of awkward receivers,
// then checks that an ordinary Python receiver still gets intact frames, in order and soon. The
// load objects run their loops on threads of their own until running_ turns false; their
// destructors clear it and join. The scenarios at the end declare the server first, then the
// sender, then any load object, so that destruction in reverse order stops the threads before the
// server goes. The C++ peers all connect through connect_to, which returns a socket the caller
// must close, or -1.
int connect_to(uint16_t port, const std::string& from, int receive_buffer) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    // Set before connect, since TCP settles its window scaling during the handshake. Zero keeps
    // the system's default size.
    if (receive_buffer != 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
    // The port is chosen at connect, as without a bind: reconnecting peers never run out of ports.
    const int late_port = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &late_port, sizeof(late_port));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding picks the loopback address the server sees as the peer. An address that can't be
    // parsed ends like a failed bind or connect: the socket is closed and -1 returned.
    if (inet_pton(AF_INET, from.c_str(), &local.sin_addr) == 1 &&
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        return fd;
    close(fd);
    return -1;
}

paced_sender::paced_sender(kwel::network::server& server, uint32_t width, uint32_t height,
                           std::chrono::milliseconds interval)
    : server_(server),
      width_(width),
      height_(height),
      interval_(interval),
      frame_bytes_(std::size_t{width} * height * 4),
      pattern_(frame_bytes_ + 256) {
    // The buffer is 256 bytes longer than a frame, so that frame n can be sent from offset n % 256
    // without being rebuilt: frame 257 starts at offset 1 and still ends inside the buffer.
    tool::fill_pattern(pattern_.data(), pattern_.size(), 0);
}

void paced_sender::start() {
    thread_ = std::thread([this] {
        auto next = std::chrono::steady_clock::now();
        for (uint64_t n = 0; running_; ++n) {
            const auto header = test_support::rgba_header(width_, height_, n);
            server_.send_data(header, pattern_.data() + n % 256, frame_bytes_);
            // The next time is counted from the planned one, not from now, so a slow send doesn't
            // shift the schedule. If a send takes 60 ms at a 40 ms interval, the planned time has
            // passed, sleep_until returns at once and the following frame catches up.
            next += interval_;
            std::this_thread::sleep_until(next);
        }
    });
}

paced_sender::~paced_sender() {
    running_ = false;
    // The thread exists only after start, and a scenario may leave through a failed assertion
    // before that.
    if (thread_.joinable()) thread_.join();
}

reconnecting_idlers::reconnecting_idlers(uint16_t port, int count, std::vector<std::string> from,
                                         int receive_buffer)
    : from_(std::move(from)), receive_buffer_(receive_buffer) {
    std::vector<int> fds;
    // The first connects are made here, before the thread starts, so the constructor returns with
    // each of them attempted. Source addresses are dealt in turn: with two of them, peers 0, 2, 4
    // use the first. The list must not be empty, because its size is the divisor.
    for (int i = 0; i < count; ++i) fds.push_back(connect_to(port, from_[i % from_.size()], receive_buffer_));
    thread_ = std::thread([this, port, fds] { run(port, fds); });
}

reconnecting_idlers::~reconnecting_idlers() {
    running_ = false;
    thread_.join();
}

void reconnecting_idlers::run(uint16_t port, std::vector<int> fds) {
    std::vector<pollfd> polled(fds.size());
    while (running_) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // A failed connect leaves -1 in place and is tried again on the next pass. Until then
            // poll skips the negative descriptor and reports no events for it.
            if (fds[i] < 0) fds[i] = connect_to(port, from_[i % from_.size()], receive_buffer_);
            // POLLIN is left out on purpose of the wait: these peers never read, so unread frames
            // would otherwise wake poll on each pass.
            polled[i] = {fds[i], POLLRDHUP, 0};
        }
        // The 20 ms timeout bounds how long the destructor waits for this loop to see running_
        // turn false.
        if (poll(polled.data(), polled.size(), 20) <= 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Closed (the end of the stream, after what came) or reset: connect again.
            if ((polled[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) continue;
            close(fds[i]);
            fds[i] = -1;
            // Counts connections that were made and then ended; a failed connect doesn't add to
            // it.
            ++dropped_;
        }
    }
    for (const int fd : fds)
        if (fd >= 0) close(fd);
}

void connect_and_close(uint16_t port, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        // A failed connect still uses up its round, so the loop is bounded by the number of
        // rounds.
        const int fd = connect_to(port);
        if (fd >= 0) close(fd);
    }
}

draining_reader::draining_reader(uint16_t port, std::size_t bytes_per_second, int receive_buffer)
    : fd_(connect_to(port, "127.0.0.1", receive_buffer)) {
    thread_ = std::thread([this, bytes_per_second] {
        std::vector<char> scratch(1 << 20);
        const auto start = std::chrono::steady_clock::now();
        while (running_ && fd_ >= 0) {
            // At a set pace, no more than the bytes its time allows so far.
            std::size_t room = scratch.size();
            // A rate of 0 means reading as fast as data comes.
            if (bytes_per_second != 0) {
                const auto seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                const auto allowed =
                    static_cast<std::size_t>(seconds * static_cast<double>(bytes_per_second));
                // At 1,000,000 bytes per second, half a second allows 500,000; with 480,000
                // already read, room is 20,000. The comparison comes before the subtraction
                // because the values are unsigned and would wrap when the reader is ahead.
                room = std::min(room, allowed > bytes_ ? allowed - bytes_ : 0);
            }
            pollfd polled{fd_, POLLIN, 0};
            if (room == 0 || poll(&polled, 1, 20) <= 0) {
                // With no room left, poll is skipped: pending data would make it return at once
                // and the loop would spin. The short sleep lets the allowance grow.
                if (room == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const ssize_t got = recv(fd_, scratch.data(), room, MSG_DONTWAIT);
            // Zero is the end of the stream. EAGAIN and EINTR only mean trying again, while other
            // errors count as closed. When the constructor couldn't connect, the loop never runs
            // and closed_ isn't set here.
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                closed_ = true;
                break;
            }
            if (got > 0) bytes_ += static_cast<std::size_t>(got);
        }
    });
}

draining_reader::~draining_reader() {
    running_ = false;
    // Join comes before close, so that the thread can't use a descriptor that is closed or already
    // given to another socket.
    thread_.join();
    if (fd_ >= 0) close(fd_);
}

// Asks without waiting and without taking bytes from the stream. POLLRDHUP shows the server's
// close even while unread frames are still queued, which a read would reach only after draining
// them.
bool closed_by_server(int fd) {
    pollfd polled{fd, POLLRDHUP, 0};
    return poll(&polled, 1, 0) > 0 && (polled.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

namespace {

// Reads and discards `bytes`; false when the connection ended first or `running` turned false.
bool read_bytes(int fd, std::size_t bytes, const std::atomic<bool>& running) {
    std::vector<char> scratch(std::min<std::size_t>(bytes, 1 << 20));
    while (bytes > 0) {
        if (!running) return false;
        pollfd polled{fd, POLLIN, 0};
        if (poll(&polled, 1, 20) <= 0) continue;
        // Never asks for more than is still due, so the bytes of the next frame stay in the socket
        // for the next call.
        const ssize_t got = recv(fd, scratch.data(), std::min(bytes, scratch.size()), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return false;
        if (got > 0) bytes -= static_cast<std::size_t>(got);
    }
    return true;
}

// Waits `period` or until the server closed the connection: false when it did or `running` turned false.
bool hold(int fd, std::chrono::milliseconds period, const std::atomic<bool>& running) {
    const auto end = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < end) {
        // Looked at every 10 ms, so a long period neither delays the destructor nor hides a drop
        // by the server.
        if (!running || closed_by_server(fd)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

squatting_readers::squatting_readers(uint16_t port, int count, kind how, std::size_t frame_bytes,
                                     std::size_t dribble_bytes, std::chrono::milliseconds interval) {
    for (int i = 0; i < count; ++i)
        threads_.emplace_back([=, this] { run(port, how, frame_bytes, dribble_bytes, interval); });
}

squatting_readers::~squatting_readers() {
    running_ = false;
    for (auto& thread : threads_) thread.join();
}

void squatting_readers::run(uint16_t port, kind how, std::size_t frame_bytes, std::size_t dribble_bytes,
                            std::chrono::milliseconds interval) {
    while (running_) {
        const int fd = connect_to(port, "127.0.0.1", k_small_receive_buffer);
        if (fd < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // One header and one frame's bytes make up the first whole frame. The small receive buffer
        // given at connect keeps what follows from piling up on this side, so that the server's
        // writes stall.
        bool holding = read_bytes(fd, sizeof(kwel::network::image_header) + frame_bytes, running_);
        if (holding) ++whole_frames_;
        if (holding && how == kind::slow) {
            while (holding) holding = hold(fd, interval, running_) && read_bytes(fd, dribble_bytes, running_);
        } else if (holding) {
            holding = hold(fd, interval, running_);  // then a new connection, as planned
        }
        // At shutdown the helpers also return false, so a drop is counted only while running_
        // still holds. A connection that ended before its first whole frame counts too.
        if (running_ && !holding) ++dropped_;
        close(fd);
    }
}

timed_lines receive_timed(uint16_t port, int count, std::chrono::milliseconds deadline,
                          const std::function<void()>& connected) {
    auto reader =
        test_support::start_peer("tcp_peer.py", {"receive", std::to_string(port), std::to_string(count)});
    timed_lines lines;
    // One end time covers both the wait for the connection and the reading of lines, though the
    // first wait is given the full deadline.
    const auto end = std::chrono::steady_clock::now() + deadline;
    if (!reader->wait_for_line("connected", deadline)) {
        lines.transcript = reader->transcript();
        return lines;
    }
    // Times count from the peer's "connected" line, which leaves out the interpreter's start. The
    // callback runs after this point, so whatever time it takes is part of the measured delay.
    const auto start = std::chrono::steady_clock::now();
    if (connected) connected();
    while (lines.size() < static_cast<std::size_t>(count)) {
        const auto now = std::chrono::steady_clock::now();
        // Running out of time isn't an error here: the lines so far are returned with the
        // transcript, and the callers assert the count.
        if (now >= end) break;
        const auto line = reader->read_line(std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
        if (!line) break;
        if (line->rfind("frame ", 0) != 0) continue;
        lines.push_back({*line, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)});
    }
    lines.transcript = reader->transcript();
    return lines;
}

namespace {

using std::chrono::milliseconds;
// At 40 ms a frame the sender offers 25 frames a second, so the 2000 ms bound below spans 50 frame
// intervals.
constexpr milliseconds k_frame_interval{40};
constexpr milliseconds k_served_within{2000};

// Every line an intact frame, in sending order.
void expect_intact_in_order(const std::vector<timed_line>& lines) {
    // Starts below zero so that frame 0 is accepted. Numbers must rise but may skip: 3, 7, 8
    // passes, while 7, 7 fails.
    long long last = -1;
    for (const auto& [line, after] : lines) {
        EXPECT_NE(line.find(" intact=1"), std::string::npos) << line;
        const long long n = std::stoll(line.substr(line.find("n=") + 2));
        EXPECT_GT(n, last) << line;
        last = n;
    }
}

}  // namespace

void expect_reader_served_among_idlers(uint32_t width, uint32_t height, int count) {
    namespace kn = kwel::network;
    // Port 0 lets the system choose a free port, which local_port then reports.
    kn::server server(0);
    ASSERT_NE(server.local_port(), 0);
    paced_sender sender(server, width, height, k_frame_interval);
    ASSERT_TRUE(test_support::reset_peak_resident());
    // The baseline is taken after the sender has filled its pattern buffer and before it starts,
    // so that buffer isn't counted as growth but the frames held by the server are.
    const long long before = test_support::resident_kib();
    sender.start();
    // Frames flow before the idlers come: a receiver with nothing to write cannot be judged idle.
    ASSERT_TRUE(test_support::eventually([&] { return server.get_cache_header().width != 0; }));
    reconnecting_idlers idlers(server.local_port(), 40);
    // Every place taken, and each idler dropped about once: they keep the server full as they will.
    ASSERT_TRUE(test_support::eventually([&] { return idlers.dropped() >= 40; }, std::chrono::seconds(30)));

    const auto lines = receive_timed(server.local_port(), count, std::chrono::seconds(30));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(count)) << lines.transcript;
    EXPECT_LT(lines.front().after, k_served_within) << lines.front().line;
    expect_intact_in_order(lines);
    if (test_support::k_resident_memory_measurable) {
        // What waits for receivers, the kept first frame and the one being written to the reader; every
        // idler's write is of the kept frame. The rest is the sessions' and threads' own.
        const long long frame_kib = static_cast<long long>(sender.frame_bytes() / 1024);
        const long long frames = static_cast<long long>(kn::server::k_max_waiting_frames) + 2;
        const long long grown = test_support::peak_resident_kib() - before;
        // A 1920 by 1080 frame of four bytes a pixel is 8100 KiB. The bound is that size times the
        // frames counted above, plus 32 MiB, and doesn't grow with the number of idlers.
        EXPECT_LT(grown, frames * frame_kib + 32 * 1024)
            << "KiB at the peak, for frames of " << frame_kib << " KiB";
        std::printf("peak %lld KiB above the start: %.1f frames of %lld KiB\n", grown,
                    static_cast<double>(grown) / static_cast<double>(frame_kib), frame_kib);
    }
    std::printf("reader's first frame after %lld ms\n", static_cast<long long>(lines.front().after.count()));
}

void expect_reader_served_among_squatters(uint32_t width, uint32_t height, squatting_readers::kind how,
                                          int count) {
    namespace kn = kwel::network;
    // Created before the server so that it catches the server's messages from the start, and
    // destroyed after it.
    test_support::LogCapture log;
    kn::server server(0);
    ASSERT_NE(server.local_port(), 0);
    paced_sender sender(server, width, height, k_frame_interval);
    sender.start();
    ASSERT_TRUE(test_support::eventually([&] { return server.get_cache_header().width != 0; }));
    const bool slow = how == squatting_readers::kind::slow;
    // A slow squatter takes an eighth of a frame after each 2000 ms hold, so a whole frame would
    // need at least 16 s. One that stops reads nothing more for 5000 ms and then reconnects.
    squatting_readers squatters(server.local_port(), count, how, sender.frame_bytes(),
                                sender.frame_bytes() / 8, slow ? milliseconds(2000) : milliseconds(5000));
    // Every place taken by a squatter that read a whole frame.
    ASSERT_TRUE(test_support::eventually(
        [&] { return squatters.whole_frames() >= static_cast<int>(kn::server::k_max_sessions); },
        std::chrono::seconds(30)));

    const auto lines = receive_timed(server.local_port(), 4, std::chrono::seconds(30));
    ASSERT_EQ(lines.size(), 4u) << lines.transcript;
    EXPECT_LT(lines.front().after, milliseconds(5000)) << lines.front().line;
    expect_intact_in_order(lines);
    // The places were made by squatters that finished no frame in time, not by the stall deadline.
    EXPECT_NE(log.text().find(" ms overdue while another receiver waited"), std::string::npos);
    EXPECT_EQ(log.text().find("a write made no progress within the deadline"), std::string::npos);
    std::printf(
        "%d %s squatters: reader's first frame after %lld ms; they read %d whole frames and were "
        "dropped %d times\n",
        count, slow ? "slow" : "stopping", static_cast<long long>(lines.front().after.count()),
        squatters.whole_frames(), squatters.dropped());
}

void expect_rounds_do_not_delay_a_reader(uint32_t width, uint32_t height, int rounds, int count) {
    kwel::network::server server(0);
    ASSERT_NE(server.local_port(), 0);
    paced_sender sender(server, width, height, k_frame_interval);
    sender.start();
    std::thread rounds_thread;
    auto rounds_took = milliseconds(0);
    // The rounds start from the callback, once the reader is connected, so that they overlap with
    // its frames.
    const auto lines = receive_timed(server.local_port(), count, std::chrono::seconds(30), [&] {
        rounds_thread = std::thread([&] {
            const auto start = std::chrono::steady_clock::now();
            connect_and_close(server.local_port(), rounds);
            rounds_took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
        });
    });
    // Joined before the assertions, because a failed ASSERT returns and destroying a joinable
    // std::thread ends the process. The join also makes rounds_took ready to read. If the reader
    // never connected, no thread was started.
    if (rounds_thread.joinable()) rounds_thread.join();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(count)) << lines.transcript;
    EXPECT_LT(lines.front().after, k_served_within) << lines.front().line;
    // Checks each gap between frames as well as the first delay: 1000 ms is 25 frame intervals, so
    // a stall in mid-stream shows up too.
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_LT(lines[i].after - lines[i - 1].after, milliseconds(1000)) << lines[i].line;
    expect_intact_in_order(lines);

    // A second reader, connecting after the rounds are over, shows that they left the server able
    // to take new receivers promptly.
    const auto late = receive_timed(server.local_port(), 2, std::chrono::seconds(30));
    ASSERT_EQ(late.size(), 2u) << late.transcript;
    EXPECT_LT(late.front().after, k_served_within) << late.front().line;
    std::printf("%d rounds took %lld ms; first frames after %lld and %lld ms\n", rounds,
                static_cast<long long>(rounds_took.count()),
                static_cast<long long>(lines.front().after.count()),
                static_cast<long long>(late.front().after.count()));
}

}  // namespace network_test
