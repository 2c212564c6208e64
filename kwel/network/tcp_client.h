// TCP frame client: reads a TCP frame server's stream (header, pixels, audio) into pool slots on its own
// I/O thread.
#pragma once

#include <atomic>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kwel/network/tcp_frame_reader.h"
#include "kwel/network/transport.h"

namespace kwel::network {

class asio_context;

class client : public client_base {
public:
    // Inside a frame, fewer than k_min_progress_bytes within this long is a stall that closes the
    // connection (a peer trickling bytes would otherwise hold it, and a slot, without end). Between frames
    // the server may be silent as long as it likes.
    static constexpr std::chrono::milliseconds k_stall_deadline{5000};
    static constexpr std::size_t k_min_progress_bytes = std::size_t{64} << 10;

    client(memory_pool& pool, const std::string& host, int port);
    ~client() override;  // stops first
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    // Resolves and connects (blocking), then reads on the I/O thread; false, with the reason in the log,
    // when the host is unknown, nothing accepts the connection or the port is not 0 to 65535.
    bool start(std::function<void()> callback) override;
    void stop() override;

    // Why the stream ended, once the connection-lost callback ran: empty when the server closed the
    // connection between two frames (the only clean end), else the reason: the connection ended or failed
    // inside a frame, a header outside the receive limits, a stall, a network error.
    std::string failure() const;

    // Bytes of the stream that arrived so far (any thread).
    uint64_t received_bytes() const { return received_bytes_; }

    // For tests: another stall deadline; before start.
    void set_stall_deadline(std::chrono::milliseconds deadline) { stall_deadline_ = deadline; }

private:
    // One asynchronous read of what has arrived, into where the reader wants the next bytes.
    void read_next();
    void on_read(const boost::system::error_code& error, std::size_t bytes);
    void note_progress(bool was_in_frame, std::size_t bytes);
    void watch_stall();
    // Keeps the first reason the stream ended for.
    void fail(std::string reason);
    void connection_lost();

    std::unique_ptr<asio_context> context_;
    std::thread io_thread_;
    std::function<void()> callback_;
    memory_pool& pool_;
    std::string host_;
    int port_;
    std::chrono::milliseconds stall_deadline_ = k_stall_deadline;
    // Touched by the I/O thread only while reading.
    std::unique_ptr<tcp_frame_reader> reader_;
    bool reading_ = false;
    int64_t window_start_ns_ = 0;   // when the current frame last made progress
    std::size_t window_bytes_ = 0;  // bytes since then
    std::atomic<uint64_t> received_bytes_{0};
    mutable std::mutex failure_mutex_;
    std::string failure_;
};

}  // namespace kwel::network
