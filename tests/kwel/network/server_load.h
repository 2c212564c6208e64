// Load on a TCP frame server for its tests: pattern frames at a steady rate, receivers that never read and
// connect again whenever they are dropped, connect-and-close rounds, and a timed Python receiver.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kwel/network/tcp_server.h"

namespace network_test {

// Sends RGBA pattern frames 0, 1, 2, ... of width x height through `server`, one every `interval`, on a
// thread of its own from start() until destroyed. Frames are not made anew: frame n is the pattern of frame
// 0 from byte n mod 256 on, which is its pattern.
class paced_sender {
public:
    paced_sender(kwel::network::server& server, uint32_t width, uint32_t height,
                 std::chrono::milliseconds interval);
    ~paced_sender();
    void start();
    paced_sender(const paced_sender&) = delete;
    paced_sender& operator=(const paced_sender&) = delete;

    std::size_t frame_bytes() const { return frame_bytes_; }

private:
    kwel::network::server& server_;
    uint32_t width_, height_;
    std::chrono::milliseconds interval_;
    std::size_t frame_bytes_;
    std::vector<uint8_t> pattern_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// `count` connections to 127.0.0.1 at `port` that never read; each one the server closes or resets
// connects again at once, until destroyed.
class reconnecting_idlers {
public:
    reconnecting_idlers(uint16_t port, int count);
    ~reconnecting_idlers();
    reconnecting_idlers(const reconnecting_idlers&) = delete;
    reconnecting_idlers& operator=(const reconnecting_idlers&) = delete;

    // Connections the server ended so far.
    int dropped() const { return dropped_; }

private:
    void run(uint16_t port, std::vector<int> fds);

    std::atomic<bool> running_{true};
    std::atomic<int> dropped_{0};
    std::thread thread_;
};

// Connects to 127.0.0.1 at `port` and closes at once, `rounds` times, one after the other.
void connect_and_close(uint16_t port, int rounds);

// A frame line of the Python receiver and when it came, counted from its "connected" line.
struct timed_line {
    std::string line;
    std::chrono::milliseconds after;
};
struct timed_lines : std::vector<timed_line> {
    std::string transcript;  // all the receiver said
};

// Runs the Python receiver for `count` frames from `port`, calling `connected` once it is: its frame lines,
// or fewer when it ended early or `deadline` passed.
timed_lines receive_timed(uint16_t port, int count, std::chrono::milliseconds deadline,
                          const std::function<void()>& connected = {});

// Runs `count` frames of width x height at 25 a second into a server that 40 receivers which never read
// and reconnect when dropped hold full, then a Python receiver: it must get its first frame within 2 s and
// then frames, all intact, while the server's resident memory stays within the frames that wait plus the
// one kept and the one being written.
void expect_reader_served_among_idlers(uint32_t width, uint32_t height, int count);
// Runs `rounds` connect-and-close rounds against a server sending width x height frames at 25 a second,
// while a Python receiver reads `count` frames: it gets its first within 2 s and no gap reaches 1 s; a
// receiver connecting after the rounds gets its first frame within 2 s too.
void expect_rounds_do_not_delay_a_reader(uint32_t width, uint32_t height, int rounds, int count);

}  // namespace network_test
