// Buffer hand-over between the sender and the I/O thread, the write chain of one TCP receiver, and its end.
#include "kwel/network/tcp_session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <limits>

#include "kwel/core/logger.h"
#include "kwel/network/steady_clock.h"

namespace kwel::network {

namespace asio = boost::asio;

session::session(asio::ip::tcp::socket socket, end_handler on_end)
    : executor_(socket.get_executor()),
      socket_(std::make_unique<asio::ip::tcp::socket>(std::move(socket))),
      on_end_(std::move(on_end)),
      headers_(k_buffer_count),
      buffers_(k_buffer_count) {
    for (int i = k_buffer_count - 1; i >= 0; --i) free_.push_back(i);
    // A header is a small write followed by a large one: do not let it wait for an acknowledgement.
    boost::system::error_code ignored;
    socket_->set_option(asio::ip::tcp::no_delay(true), ignored);
    kwel::core::log()->debug("session::session");
}

session::~session() {
    kwel::core::log()->debug("session::~session");
}

void session::start() {
    watch();
}

void session::watch() {
    if (!socket_) return;
    socket_->async_read_some(asio::buffer(unread_), [self = shared_from_this()](
                                                        const boost::system::error_code& error, std::size_t) {
        if (!error) return self->watch();  // a receiver has nothing to say
        if (error != asio::error::operation_aborted) self->end("the receiver closed the connection");
    });
}

void session::send_data(const image_header& header, const std::vector<uint8_t>& pixels,
                        const std::vector<uint8_t>& audio) {
    if (pixels.empty() || pixels.size() < header.payload_size()) return;
    send_data(header, pixels.data(), audio.empty() ? nullptr : audio.data(), audio.size());
}

int session::take_buffer(std::size_t size) {
    if (free_.empty() || (queued_bytes_ != 0 && queued_bytes_ + size > k_max_queued_bytes)) return -1;
    // The smallest free buffer that holds the frame, else the largest one to grow: memory is reused, not
    // spread over all buffers.
    auto best = free_.begin();
    for (auto it = free_.begin(); it != free_.end(); ++it) {
        const std::size_t c = buffers_[*it].size(), b = buffers_[*best].size();
        if (c >= size ? (b < size || c < b) : (b < size && c > b)) best = it;
    }
    const int index = *best;
    auto& buffer = buffers_[index];
    const std::size_t before = buffer.size();
    // Buffers grow as frames do and never shrink here: write_finished gives memory beyond the budget back.
    if (!buffer.fit(size, std::numeric_limits<std::size_t>::max())) {
        held_bytes_ -= before;
        return -1;
    }
    held_bytes_ += buffer.size() - before;
    free_.erase(best);
    queued_bytes_ += size;
    return index;
}

void session::send_data(const image_header& header, const uint8_t* pixels, const uint8_t* audio,
                        std::size_t audio_size) {
    const uint64_t payload = header.payload_size();
    if (payload == 0 || pixels == nullptr) return;
    if (audio == nullptr) audio_size = 0;
    if (!open_) {
        kwel::core::log()->debug("send_data !is_active()");
        return;
    }
    int index = -1;
    {
        std::lock_guard lock(mutex_);
        index = take_buffer(payload + audio_size);
    }
    if (index < 0) {
        kwel::core::log()->error("send_data try_times <= 0");
        return;
    }
    auto& copy = headers_[index];
    copy.copy_from(header);
    copy.buf_size = static_cast<int64_t>(audio_size);
    uint8_t* buffer = buffers_[index].data();
    std::memcpy(buffer, pixels, payload);
    if (audio_size != 0) std::memcpy(buffer + payload, audio, audio_size);
    ++queued_;
    std::lock_guard lock(mutex_);
    ready_.push_back(index);
    if (writing_) return;
    writing_ = true;
    last_progress_ns_ = steady_now_ns();
    // The socket is used on its I/O thread only.
    asio::post(executor_, [self = shared_from_this()] {
        std::lock_guard lock(self->mutex_);
        if (!self->do_write_header()) self->writing_ = false;
    });
}

std::size_t session::frame_bytes(int index) const {
    const auto& header = headers_[index];
    return header.payload_size() + static_cast<std::size_t>(header.buf_size);
}

bool session::do_write_header() {
    if (!socket_ || !open_) return false;
    kwel::core::log()->debug("do_write_header...");
    if (ready_.empty()) return false;
    const int index = ready_.front();
    ready_.pop_front();
    last_progress_ns_ = steady_now_ns();
    asio::async_write(
        *socket_, asio::buffer(&headers_[index], sizeof(image_header)),
        [self = shared_from_this(), index](const boost::system::error_code& error, std::size_t bytes) {
            if (error) return self->write_finished(index, false);
            kwel::core::log()->debug("do_write_header done [{}]", bytes);
            self->do_write_data(index);
        });
    return true;
}

void session::do_write_data(int index) {
    if (!socket_) return;
    kwel::core::log()->debug("do_write_data...");
    // Every piece that goes out counts as progress for the stall check.
    const auto progress = [self = shared_from_this()](const boost::system::error_code& error,
                                                      std::size_t) -> std::size_t {
        self->last_progress_ns_ = steady_now_ns();
        return error ? 0 : std::size_t{65536};
    };
    asio::async_write(
        *socket_, asio::buffer(buffers_[index].data(), frame_bytes(index)), progress,
        [self = shared_from_this(), index](const boost::system::error_code& error, std::size_t bytes) {
            if (!error) kwel::core::log()->debug("do_write_data OK [{}]", bytes);
            self->write_finished(index, !error);
        });
}

void session::write_finished(int index, bool ok) {
    --queued_;
    if (!ok) end("a write failed");  // the session closes and leaves the server's list
    std::lock_guard lock(mutex_);
    queued_bytes_ -= frame_bytes(index);
    auto& buffer = buffers_[index];
    // Memory beyond the budget goes back, unless this buffer is the only one holding any.
    if (held_bytes_ > k_max_queued_bytes && held_bytes_ > buffer.size()) {
        held_bytes_ -= buffer.size();
        buffer.reset();
    }
    free_.push_back(index);
    if (!do_write_header()) writing_ = false;
}

void session::close() {
    open_ = false;
    if (!socket_) return;
    boost::system::error_code ignored;
    socket_->close(ignored);
    socket_.reset();
}

void session::end(const char* reason) {
    if (ended_) return;
    ended_ = true;
    kwel::core::log()->info("session: {}; the connection is closed and its buffers released", reason);
    close();
    if (on_end_) on_end_(this);
}

bool session::is_idle() const {
    return queued_ == 0 || !open_;
}

bool session::stalled(int64_t now_ns, int64_t deadline_ns) {
    std::lock_guard lock(mutex_);
    return open_ && writing_ && now_ns - last_progress_ns_ > deadline_ns;
}

}  // namespace kwel::network
