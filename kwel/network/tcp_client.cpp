// TCP frame client: connection set-up, the read chain and its stall deadline on the I/O thread, and its end.
#include "kwel/network/tcp_client.h"

// Asio's coroutine header uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

#include "kwel/core/logger.h"
#include "kwel/core/thread_name.h"
#include "kwel/network/steady_clock.h"

namespace kwel::network {

namespace asio = boost::asio;
using asio::ip::tcp;

// Connects to a frame server and feeds its byte stream to a tcp_frame_reader on one I/O thread.
// start() blocks while it resolves and connects, queues the first read and the first stall check,
// then launches the thread that runs their handlers. Each on_read() passes the new bytes to the
// reader and queues the next read, while watch_stall() re-arms its own timer beside that chain.
// Both chains share reading_, the reader and the progress window without a lock, because their
// handlers run on that one thread. A lost connection clears reading_ and runs the callback; stop()
// joins the thread before it frees what the handlers use.
class asio_context {
public:
    asio_context() : socket(io), resolver(io), stall_timer(io) {}
    // Declared first so that it is built before the socket, resolver and timer that refer to it,
    // and destroyed after them.
    asio::io_context io;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
    tcp::socket socket;
    tcp::resolver resolver;
    asio::steady_timer stall_timer;
};

client::client(memory_pool& pool, const std::string& host, int port)
    : context_(std::make_unique<asio_context>()), pool_(pool), host_(host), port_(port) {}

client::~client() {
    stop();
}

bool client::start(std::function<void()> callback) {
    // stop() drops context_ for good, so a stopped client cannot be started again. A start that
    // failed to resolve or connect leaves the context and no thread, so it may be retried.
    if (!context_ || io_thread_.joinable()) {
        kwel::core::log()->error("client::start() Exception: {}", "already started or stopped");
        return false;
    }
    if (port_ < 0 || port_ > 65535) {
        kwel::core::log()->error("client::start() Exception: port {} is not 0 to 65535", port_);
        return false;
    }
    try {
        const auto endpoints = context_->resolver.resolve(host_, std::to_string(port_));
        asio::connect(context_->socket, endpoints);
        callback_ = std::move(callback);
        reader_ = std::make_unique<tcp_frame_reader>(pool_);
        reading_ = true;
        // Queued before the thread exists: no handler runs until io.run(), so the fields set above
        // are in place when the first one does.
        read_next();
        watch_stall();
        // Keeps run() from returning when the read and timer chains have both ended; the thread
        // then idles until stop().
        context_->work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
            context_->io.get_executor());
        io_thread_ = std::thread([this] {
            kwel::core::utils::set_thread_name("network.client");
            context_->io.run();
        });
        return true;
    } catch (const std::exception& e) {
        kwel::core::log()->error("client::start() Exception: {}", e.what());
    } catch (...) {
        kwel::core::log()->error("client::start() Unknown Exception");
    }
    boost::system::error_code ignored;
    context_->socket.close(ignored);
    return false;
}

// Call it from a thread other than the I/O thread, which it joins. A second call returns at once,
// so the destructor may follow an explicit stop.
void client::stop() {
    if (!context_) return;
    kwel::core::log()->debug("client::stop()");
    context_->work.reset();
    context_->io.stop();
    if (io_thread_.joinable()) io_thread_.join();
    boost::system::error_code ignored;
    context_->socket.close(ignored);
    context_.reset();
    // Comes after the join and the end of the context, because an outstanding read still points at
    // memory the reader handed out.
    reader_.reset();  // gives back a slot of a frame that did not arrive whole
}

void client::read_next() {
    const auto target = reader_->next();
    context_->socket.async_read_some(
        asio::buffer(target.data, target.size),
        [this](const boost::system::error_code& error, std::size_t bytes) { on_read(error, bytes); });
}

void client::on_read(const boost::system::error_code& error, std::size_t bytes) {
    if (error) {
        // Only the server's close between two frames is a clean end. After a stall the read fails here
        // too; the stall's reason stands.
        if (error != asio::error::eof) {
            fail("the connection failed: " + error.message());
        } else if (reader_->in_frame()) {
            fail("the server closed the connection inside a frame");
        }
        return connection_lost();
    }
    received_bytes_ += bytes;
    // Taken before received(), which may move the reader to another stage; note_progress() needs
    // the state on both sides of the read.
    const bool was_in_frame = reader_->in_frame();
    bool go_on = false;
    try {
        // Throws when staging memory is refused; the catch turns that into an ended stream, so the
        // exception does not leave io.run().
        go_on = reader_->received(bytes);
        if (!go_on) fail("the server sent a frame header outside the receive limits");
    } catch (const std::exception& e) {
        kwel::core::log()->error("client: reading a frame failed: {}", e.what());
        fail(std::string("reading a frame failed: ") + e.what());
    }
    if (!go_on) {
        // A byte stream cannot be resynchronised after a header outside the limits.
        boost::system::error_code ignored;
        context_->socket.close(ignored);
        return connection_lost();
    }
    note_progress(was_in_frame, bytes);
    read_next();
}

void client::note_progress(bool was_in_frame, std::size_t bytes) {
    window_bytes_ += bytes;
    // The window restarts when a read begins a frame, ends one, or brings the total to 64 KiB.
    // Inside a frame, reads of 40 KiB and 30 KiB add up to 70 KiB and restart it; 40 KiB alone
    // leaves the old start time standing.
    if (!was_in_frame || !reader_->in_frame() || window_bytes_ >= k_min_progress_bytes) {
        window_start_ns_ = steady_now_ns();
        window_bytes_ = 0;
    }
}

void client::watch_stall() {
    // Checking four times per deadline bounds the delay: with 5000 ms the timer fires about every
    // 1250 ms, so a stall is closed roughly 5000 to 6250 ms after the window began.
    context_->stall_timer.expires_after(stall_deadline_ / 4);
    context_->stall_timer.async_wait([this](const boost::system::error_code& error) {
        if (error || !reading_) return;
        const int64_t quiet_ns = steady_now_ns() - window_start_ns_;
        // in_frame() also covers the time before the first byte, when window_start_ns_ is still 0
        // and quiet_ns means nothing.
        if (reader_->in_frame() && quiet_ns > stall_deadline_.count() * 1'000'000) {
            kwel::core::log()->error("client: fewer than {} bytes in {} ms inside a frame; closing",
                                     k_min_progress_bytes, quiet_ns / 1'000'000);
            fail("fewer than " + std::to_string(k_min_progress_bytes) + " bytes in " +
                 std::to_string(quiet_ns / 1'000'000) + " ms inside a frame");
            boost::system::error_code ignored;
            context_->socket.close(ignored);  // the outstanding read fails and reports the loss
            return;
        }
        watch_stall();
    });
}

void client::fail(std::string reason) {
    std::lock_guard lock(failure_mutex_);
    if (failure_.empty()) failure_ = std::move(reason);
}

std::string client::failure() const {
    std::lock_guard lock(failure_mutex_);
    return failure_;
}

void client::connection_lost() {
    // Cleared even without a callback, since this is what stops the stall timer from re-arming.
    reading_ = false;
    if (!callback_) return;
    try {
        callback_();
    } catch (const std::exception& e) {
        kwel::core::log()->error("client: connection-lost callback failed: {}", e.what());
    }
}

}  // namespace kwel::network
