// Load on a TCP frame server for its tests: pattern frames at a steady rate, receivers that never read and
// connect again whenever they are dropped (from one or several loopback addresses), receivers that read one
// frame and then hold their place as cheaply as they can, receivers that read all at a set pace,
// connect-and-close rounds, and a timed Python receiver.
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

// Receive buffers asked of a socket before it connects (the system's autotuning is then off): a small one,
// as the test frames are, and the largest the system gives, in which a receiver's kernel takes a whole
// 1080p frame without the receiver reading.
constexpr int k_small_receive_buffer = 64 << 10;
constexpr int k_large_receive_buffer = 4 << 20;

// A connection to 127.0.0.1 at `port` from the loopback address `from`, with a receive buffer of
// `receive_buffer` bytes unless 0; -1 when it failed.
int connect_to(uint16_t port, const std::string& from = "127.0.0.1", int receive_buffer = 0);

// `count` connections to 127.0.0.1 at `port` that never read, spread in turn over the loopback addresses
// `from`, with receive buffers of `receive_buffer` bytes unless 0; each one the server closes or resets
// connects again at once, until destroyed.
class reconnecting_idlers {
public:
    reconnecting_idlers(uint16_t port, int count, std::vector<std::string> from = {"127.0.0.1"},
                        int receive_buffer = 0);
    ~reconnecting_idlers();
    reconnecting_idlers(const reconnecting_idlers&) = delete;
    reconnecting_idlers& operator=(const reconnecting_idlers&) = delete;

    // Connections the server ended so far.
    int dropped() const { return dropped_; }

private:
    void run(uint16_t port, std::vector<int> fds);

    std::vector<std::string> from_;
    int receive_buffer_;
    std::atomic<bool> running_{true};
    std::atomic<int> dropped_{0};
    std::thread thread_;
};

// A receiver on 127.0.0.1 at `port` that reads everything, on a thread of its own until destroyed: as fast
// as it comes, or at `bytes_per_second` when not 0 (with a receive buffer of `receive_buffer` bytes unless
// 0, so that what the server sees taken is what it read).
class draining_reader {
public:
    explicit draining_reader(uint16_t port, std::size_t bytes_per_second = 0, int receive_buffer = 0);
    ~draining_reader();
    draining_reader(const draining_reader&) = delete;
    draining_reader& operator=(const draining_reader&) = delete;

    int fd() const { return fd_; }
    std::size_t bytes() const { return bytes_; }
    // Whether the server closed or reset the connection.
    bool closed() const { return closed_; }

private:
    int fd_;
    std::atomic<bool> running_{true};
    std::atomic<std::size_t> bytes_{0};
    std::atomic<bool> closed_{false};
    std::thread thread_;
};

// Connects to 127.0.0.1 at `port` and closes at once, `rounds` times, one after the other.
void connect_and_close(uint16_t port, int rounds);

// `count` receivers on 127.0.0.1 at `port` that each read one whole frame (a header and `frame_bytes`)
// and then hold their place as cheaply as they can: slow ones read `dribble_bytes` every `interval`,
// stopping ones read nothing and connect anew every `interval`. Each one the server closes connects again
// at once, until destroyed. Their receive buffers are kept small (64 KiB), as the test frames are: the
// server counts the bytes a receive buffer took as taken, and the system would let it grow to megabytes.
class squatting_readers {
public:
    enum class kind { slow, stopping };
    squatting_readers(uint16_t port, int count, kind how, std::size_t frame_bytes, std::size_t dribble_bytes,
                      std::chrono::milliseconds interval);
    ~squatting_readers();
    squatting_readers(const squatting_readers&) = delete;
    squatting_readers& operator=(const squatting_readers&) = delete;

    // Frames the receivers read whole, and connections the server ended, so far.
    int whole_frames() const { return whole_frames_; }
    int dropped() const { return dropped_; }

private:
    void run(uint16_t port, kind how, std::size_t frame_bytes, std::size_t dribble_bytes,
             std::chrono::milliseconds interval);

    std::atomic<bool> running_{true};
    std::atomic<int> whole_frames_{0};
    std::atomic<int> dropped_{0};
    std::vector<std::thread> threads_;
};

// Whether the server closed or reset the connection (what it sent before may still be unread).
bool closed_by_server(int fd);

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
// Runs width x height frames at 25 a second into a server whose places `count` squatting readers of `how`
// keep taking (slow ones read 1/8 of a frame every 2 s, stopping ones connect anew every 5 s): a Python
// receiver that reads at full speed must get its first frame within 5 s, and then its frames, all intact.
void expect_reader_served_among_squatters(uint32_t width, uint32_t height, squatting_readers::kind how,
                                          int count);
// Runs `rounds` connect-and-close rounds against a server sending width x height frames at 25 a second,
// while a Python receiver reads `count` frames: it gets its first within 2 s and no gap reaches 1 s; a
// receiver connecting after the rounds gets its first frame within 2 s too.
void expect_rounds_do_not_delay_a_reader(uint32_t width, uint32_t height, int rounds, int count);

}  // namespace network_test
