// One receiver of the TCP frame server: up to eight queued frames within a byte budget, written
// asynchronously in order; its end is noticed and reported at once.
#pragma once

// Asio's coroutine header uses std::exchange without including <utility>.
#include <utility>

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kwel/core/page_buffer.h"
#include "kwel/network/image_header.h"

namespace kwel::network {

class session : public std::enable_shared_from_this<session> {
public:
    static constexpr int k_buffer_count = 8;
    // Bytes of frames one receiver may have waiting: five 3840 x 2160 RGBA frames, the depth a sender a few
    // frames ahead of a reading receiver needs (its last frame may be read before the write of it has
    // reported back). A single larger frame is still taken when nothing waits. The buffers keep their
    // memory up to the same figure between frames.
    static constexpr std::size_t k_max_queued_bytes = std::size_t{192} << 20;

    // Called once, on the I/O thread, when the connection ended (the receiver left, a write failed or
    // stalled); the session is closed by then.
    using end_handler = std::function<void(const session*)>;

    // Takes over a freshly accepted socket; its writes run on the socket's I/O context.
    explicit session(boost::asio::ip::tcp::socket socket, end_handler on_end = {});
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // Starts noticing the receiver's end of the connection: it never writes, so a read completes only when
    // it closes. On the I/O thread.
    void start();

    // Queues one frame: the header's payload size of pixels, then audio_size bytes of audio. The header
    // copy that goes on the wire carries audio_size as its audio size, so the stream always says exactly
    // what follows. Dropped when the header is outside the limits, the connection is closed, or
    // k_buffer_count frames or k_max_queued_bytes already wait to be written.
    void send_data(const image_header& header, const uint8_t* pixels, const uint8_t* audio = nullptr,
                   std::size_t audio_size = 0);
    void send_data(const image_header& header, const std::vector<uint8_t>& pixels,
                   const std::vector<uint8_t>& audio = {});

    // Closes the connection; an error closing it is ignored. On the I/O thread, or after it ended.
    void close();
    // Closes the connection, releases what waits in it and reports the end, once. On the I/O thread.
    void end(const char* reason);
    bool is_active() const { return open_; }
    // True when no frame waits to be written.
    bool is_idle() const;
    // Whether a frame is being written and no byte of it went out for longer than `deadline_ns`.
    bool stalled(int64_t now_ns, int64_t deadline_ns);

private:
    // A free buffer for `size` bytes within the budget, or -1; with the mutex held.
    int take_buffer(std::size_t size);
    // The write chain on the I/O thread; do_write_header is called with the mutex held.
    bool do_write_header();
    void do_write_data(int index);
    void write_finished(int index, bool ok);
    void watch();
    std::size_t frame_bytes(int index) const;

    // The socket's I/O executor, kept apart: the I/O thread may close and drop the socket while the sender
    // is still queueing a frame, so the sender never reaches the socket itself.
    boost::asio::any_io_executor executor_;
    std::unique_ptr<boost::asio::ip::tcp::socket> socket_;
    end_handler on_end_;
    std::vector<image_header> headers_;
    std::vector<kwel::core::page_buffer> buffers_;
    // Under the mutex: free buffers, filled buffers in sending order (frames come from several threads,
    // the sender and the I/O thread for the cached first frame), the write chain's flag, the bytes of
    // frames taken and not yet written, and the memory all buffers hold.
    std::mutex mutex_;
    std::vector<int> free_;
    std::deque<int> ready_;
    bool writing_ = false;
    std::size_t queued_bytes_ = 0;
    std::size_t held_bytes_ = 0;
    std::atomic<int64_t> last_progress_ns_{0};  // when a byte last went out, or a write began
    std::atomic<bool> open_{true};
    std::atomic<int> queued_{0};
    bool ended_ = false;                // I/O thread
    std::array<uint8_t, 64> unread_{};  // where the nothing a receiver sends is read to
};

}  // namespace kwel::network
