// Buffer hand-over between the sender and the I/O thread, and the write chain of one TCP receiver.
#include "kwel/network/tcp_session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cstring>

#include "kwel/core/logger.h"

namespace kwel::network {

namespace asio = boost::asio;

session::session(asio::ip::tcp::socket socket)
    : executor_(socket.get_executor()),
      socket_(std::make_unique<asio::ip::tcp::socket>(std::move(socket))),
      headers_(k_buffer_count),
      buffers_(k_buffer_count),
      free_(1024) {
    for (int i = 0; i < buffer_count_; ++i) free_.enqueue(i);
    // A header is a small write followed by a large one: do not let it wait for an acknowledgement.
    boost::system::error_code ignored;
    socket_->set_option(asio::ip::tcp::no_delay(true), ignored);
    kwel::core::log()->debug("session::session");
}

session::~session() {
    kwel::core::log()->debug("session::~session");
}

void session::send_data(const image_header& header, const std::vector<uint8_t>& pixels,
                        const std::vector<uint8_t>& audio) {
    if (pixels.empty() || pixels.size() < header.payload_size()) return;
    send_data(header, pixels.data(), audio.empty() ? nullptr : audio.data(), audio.size());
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
    bool taken = false;
    for (int tries = 10; tries > 0 && !taken; --tries) taken = free_.try_dequeue(index);
    if (!taken) {
        kwel::core::log()->error("send_data try_times <= 0");
        return;
    }
    auto& copy = headers_[index];
    copy.copy_from(header);
    copy.buf_size = static_cast<int64_t>(audio_size);
    auto& buffer = buffers_[index];
    if (buffer.size() < payload + audio_size) buffer.resize(payload + audio_size);
    std::memcpy(buffer.data(), pixels, payload);
    if (audio_size != 0) std::memcpy(buffer.data() + payload, audio, audio_size);
    ++queued_;
    std::lock_guard lock(write_mutex_);
    ready_.push_back(index);
    if (writing_) return;
    writing_ = true;
    // The socket is used on its I/O thread only.
    asio::post(executor_, [self = shared_from_this()] {
        std::lock_guard lock(self->write_mutex_);
        if (!self->do_write_header()) self->writing_ = false;
    });
}

bool session::do_write_header() {
    if (!socket_ || !open_) return false;
    kwel::core::log()->debug("do_write_header...");
    if (ready_.empty()) return false;
    const int index = ready_.front();
    ready_.pop_front();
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
    const auto& header = headers_[index];
    const std::size_t size = header.payload_size() + static_cast<std::size_t>(header.buf_size);
    asio::async_write(
        *socket_, asio::buffer(buffers_[index].data(), size),
        [self = shared_from_this(), index](const boost::system::error_code& error, std::size_t bytes) {
            if (!error) kwel::core::log()->debug("do_write_data OK [{}]", bytes);
            self->write_finished(index, !error);
        });
}

void session::write_finished(int index, bool ok) {
    --queued_;
    if (ok) {
        free_.enqueue(index);
    } else {
        close();  // a dead connection keeps its buffers; every later frame is dropped for it
    }
    std::lock_guard lock(write_mutex_);
    if (!do_write_header()) writing_ = false;
}

void session::close() {
    open_ = false;
    if (!socket_) return;
    boost::system::error_code ignored;
    socket_->close(ignored);
    socket_.reset();
}

bool session::is_idle() const {
    return queued_ == 0 || !open_;
}

}  // namespace kwel::network
