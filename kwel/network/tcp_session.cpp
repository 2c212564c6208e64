// Frame queue of one TCP receiver shared between the sender and the I/O thread, its write chain, and its end.
#include "kwel/network/tcp_session.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "kwel/core/logger.h"
#include "kwel/network/steady_clock.h"

namespace kwel::network {

namespace asio = boost::asio;

session::session(asio::ip::tcp::socket socket, peer_address peer, end_handler on_end, begin_handler on_begin)
    : executor_(socket.get_executor()),
      socket_(std::move(socket)),
      peer_(peer),
      on_end_(std::move(on_end)),
      on_begin_(std::move(on_begin)) {
    // A header is a small write followed by a large one: do not let it wait for an acknowledgement.
    boost::system::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    kwel::core::log()->debug("session::session");
}

session::~session() {
    kwel::core::log()->debug("session::~session");
}

void session::start() {
    watch();
}

void session::watch() {
    if (!open_) return;
    socket_.async_read_some(asio::buffer(unread_),
                            [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                                if (!error) return self->watch();  // a receiver has nothing to say
                                if (error != asio::error::operation_aborted)
                                    self->end("the receiver closed the connection");
                            });
}

bool session::send_data(std::shared_ptr<const outgoing_frame> frame) {
    if (!frame) return false;
    const int64_t now = steady_now_ns();
    // Checked under the mutex: end() lets go of the queue after closing, so nothing is left behind.
    std::lock_guard lock(mutex_);
    if (!open_) {
        kwel::core::log()->debug("send_data !is_active()");
        return false;
    }
    // The newest frame owed now has one offered after it, whether or not this one finds room.
    owed_frame* newest = newest_owed();
    if (newest && newest->next_offered_ns == 0) newest->next_offered_ns = now;
    if (++offers_ == 2)
        second_offered_ns_ = now;
    else if (offers_ == 3)
        first_gap_ns_ = now - second_offered_ns_;
    const std::size_t queued = ready_.size() + (current_.frame ? 1 : 0);
    if (queued >= k_buffer_count) {
        kwel::core::log()->error("send_data try_times <= 0");
        return false;
    }
    queued_frame entry;
    entry.offered_ns = now;
    entry.first = offers_ == 1;
    entry.frame = std::move(frame);
    ready_.push_back(std::move(entry));
    if (writing_) return true;
    writing_ = true;
    last_progress_ns_ = steady_now_ns();
    // The socket is used on its I/O thread only.
    asio::post(executor_, [self = shared_from_this()] { self->begin_chain(); });
    return true;
}

void session::begin_chain() {
    std::lock_guard lock(mutex_);
    if (!do_write_header()) writing_ = false;
}

void session::list_waiting(waiting_frames& into) const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : ready_) into.emplace(entry.frame->sequence(), entry.frame->body_size());
}

std::pair<uint64_t, std::size_t> session::part_written() const {
    std::lock_guard lock(mutex_);
    if (!current_.frame) return {0, 0};
    return {current_.frame->sequence(), current_.frame->body_size()};
}

void session::drop_waiting(uint64_t sequence) {
    std::shared_ptr<const outgoing_frame> dropped;  // let go of after the mutex
    std::lock_guard lock(mutex_);
    for (auto it = ready_.begin(); it != ready_.end(); ++it) {
        if (it->frame->sequence() != sequence) continue;
        dropped = std::move(it->frame);
        ready_.erase(it);
        return;
    }
}

bool session::do_write_header() {
    if (!open_) return false;
    kwel::core::log()->debug("do_write_header...");
    if (ready_.empty()) return false;
    current_ = std::move(ready_.front());
    ready_.pop_front();
    current_.begun_ns = steady_now_ns();
    last_progress_ns_ = current_.begun_ns;
    if (on_begin_) on_begin_();
    asio::async_write(socket_, asio::buffer(&current_.frame->header(), sizeof(image_header)),
                      [self = shared_from_this()](const boost::system::error_code& error, std::size_t bytes) {
                          if (error) return self->write_finished(false);
                          kwel::core::log()->debug("do_write_header done [{}]", bytes);
                          self->written_ += bytes;
                          self->do_write_data();
                      });
    return true;
}

void session::do_write_data() {
    if (!open_) return write_finished(false);
    kwel::core::log()->debug("do_write_data...");
    // Every piece that goes out counts as progress for the stall checks.
    const auto progress = [self = shared_from_this()](const boost::system::error_code& error,
                                                      std::size_t bytes) -> std::size_t {
        self->last_progress_ns_ = steady_now_ns();
        self->current_written_ = bytes;
        return error ? 0 : std::size_t{65536};
    };
    // current_ changes only in write_finished, on this thread.
    const auto& body = *current_.frame;
    asio::async_write(socket_, asio::buffer(body.body(), body.body_size()), progress,
                      [self = shared_from_this()](const boost::system::error_code& error, std::size_t bytes) {
                          if (!error) kwel::core::log()->debug("do_write_data OK [{}]", bytes);
                          self->written_ += bytes;
                          self->current_written_ = 0;
                          self->write_finished(!error);
                      });
}

void session::write_finished(bool ok) {
    if (!ok) end("a write failed");  // the session closes and leaves the server's list
    {
        std::shared_ptr<const outgoing_frame> written;  // let go of after the mutex
        std::lock_guard lock(mutex_);
        if (ok) untaken_.push_back({current_, written_});
        written = std::move(current_.frame);
        current_ = {};
        if (!do_write_header()) writing_ = false;
    }
    // Frames taken leave the list, which then holds no more than the receiver's buffers do.
    if (ok) note_taken();
}

void session::close() {
    open_ = false;
    boost::system::error_code ignored;
    socket_.close(ignored);
}

void session::end(std::string_view reason, bool reset) {
    if (ended_) return;
    ended_ = true;
    kwel::core::log()->info("session: {}; the connection is closed and its buffers released", reason);
    if (reset) {
        boost::system::error_code ignored;
        socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    }
    close();
    std::deque<queued_frame> waiting;  // let go of after the mutex
    {
        std::lock_guard lock(mutex_);
        waiting.swap(ready_);
    }
    if (on_end_) on_end_(this);
}

bool session::is_idle() const {
    std::lock_guard lock(mutex_);
    return !writing_ || !open_;
}

int64_t session::quiet_ns(int64_t now_ns) const {
    std::lock_guard lock(mutex_);
    return open_ && writing_ ? now_ns - last_progress_ns_ : 0;
}

bool session::busy() const {
    std::lock_guard lock(mutex_);
    return open_ && writing_;
}

uint64_t session::delivered() {
    int unsent = 0;  // bytes in the send queue: not sent, or not acknowledged by the receiver
    if (!open_ || ioctl(socket_.native_handle(), SIOCOUTQ, &unsent) != 0 || unsent < 0) return 0;
    const uint64_t written = written_ + current_written_;
    return written > static_cast<uint64_t>(unsent) ? written - static_cast<uint64_t>(unsent) : 0;
}

session::owed_frame* session::newest_owed() {
    if (!ready_.empty()) return &ready_.back();
    if (current_.frame) return &current_;
    if (!untaken_.empty()) return &untaken_.back();
    return nullptr;
}

const session::owed_frame* session::oldest_owed() const {
    if (!untaken_.empty()) return &untaken_.front();
    if (current_.frame) return &current_;
    if (!ready_.empty()) return &ready_.front();
    return nullptr;
}

void session::note_taken() {
    const uint64_t taken = delivered();
    std::lock_guard lock(mutex_);
    while (!untaken_.empty() && untaken_.front().end <= taken) {
        untaken_.pop_front();
        took_frames_ = true;
    }
}

std::optional<int64_t> session::overdue_ns(int64_t now_ns, int64_t grace_ns) {
    note_taken();
    std::lock_guard lock(mutex_);
    const owed_frame* oldest = oldest_owed();
    if (!open_ || !oldest) return std::nullopt;
    const int64_t gap = oldest->first             ? first_gap_ns_
                        : oldest->next_offered_ns ? oldest->next_offered_ns - oldest->offered_ns
                                                  : 0;
    if (gap == 0 || oldest->begun_ns == 0) return -grace_ns;
    return now_ns - (oldest->begun_ns + gap + grace_ns);
}

}  // namespace kwel::network
