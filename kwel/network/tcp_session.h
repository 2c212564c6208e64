// One receiver of the TCP frame server: up to eight queued frames, written asynchronously in order.
#pragma once

// Asio's coroutine header uses std::exchange without including <utility>.
#include <utility>

#include <concurrentqueue/concurrentqueue.h>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "kwel/network/image_header.h"

namespace kwel::network {

class session : public std::enable_shared_from_this<session> {
public:
    static constexpr int k_buffer_count = 8;

    // Takes over a freshly accepted socket; its writes run on the socket's I/O context.
    explicit session(boost::asio::ip::tcp::socket socket);
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // Queues one frame: the header's payload size of pixels, then audio_size bytes of audio. The header
    // copy that goes on the wire carries audio_size as its audio size, so the stream always says exactly
    // what follows. Dropped when the header is outside the limits, the connection is closed, or all eight
    // buffers wait to be written.
    void send_data(const image_header& header, const uint8_t* pixels, const uint8_t* audio = nullptr,
                   std::size_t audio_size = 0);
    void send_data(const image_header& header, const std::vector<uint8_t>& pixels,
                   const std::vector<uint8_t>& audio = {});

    // Closes the connection; an error closing it is ignored. On the I/O thread, or after it ended.
    void close();
    bool is_active() const { return open_; }
    // True when no frame waits to be written.
    bool is_idle() const;

private:
    // The write chain on the I/O thread; do_write_header is called with the write mutex held.
    bool do_write_header();
    void do_write_data(int index);
    void write_finished(int index, bool ok);

    int buffer_count_ = k_buffer_count;
    // The socket's I/O executor, kept apart: the I/O thread may close and drop the socket while the sender
    // is still queueing a frame, so the sender never reaches the socket itself.
    boost::asio::any_io_executor executor_;
    std::unique_ptr<boost::asio::ip::tcp::socket> socket_;
    std::vector<image_header> headers_;
    std::vector<std::vector<uint8_t>> buffers_;
    moodycamel::ConcurrentQueue<int> free_;
    // Filled buffers in sending order. Frames come from several threads (the sender, and the I/O thread for
    // the cached first frame), and a lock-free queue keeps order only per producer: a plain queue under the
    // write mutex keeps the order of the calls.
    std::deque<int> ready_;
    std::mutex write_mutex_;  // guards ready_ and writing_
    bool writing_ = false;
    std::atomic<bool> open_{true};
    std::atomic<int> queued_{0};
};

}  // namespace kwel::network
