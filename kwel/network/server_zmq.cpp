// ZeroMQ frame publisher: binding, sends, the frame cache and its keep-alive re-sends, subscriber counting.
#include "kwel/network/server_zmq.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "kwel/core/logger.h"
#include "kwel/network/steady_clock.h"

namespace kwel::network {

namespace {

zmq::send_flags part_flags(bool more) {
    return more ? zmq::send_flags::sndmore | zmq::send_flags::dontwait : zmq::send_flags::dontwait;
}

// Sends one part; a full queue or no peer (EAGAIN) drops it quietly, other errors raise zmq::error_t.
void send_part(zmq::socket_t& socket, const void* data, std::size_t size, bool more) {
    (void)socket.send(zmq::const_buffer(data, size), part_flags(more));
}

void send_part(zmq::socket_t& socket, zmq::message_t message, bool more) {
    (void)socket.send(message, part_flags(more));
}

// A message over bytes that `owner` keeps alive, without a copy; the reference goes when the message is
// freed.
zmq::message_t shared_message(const void* data, std::size_t size, std::shared_ptr<const void> owner) {
    auto* held = new std::shared_ptr<const void>(std::move(owner));
    try {
        return zmq::message_t(
            const_cast<void*>(data), size,
            [](void*, void* hint) { delete static_cast<std::shared_ptr<const void>*>(hint); }, held);
    } catch (...) {
        delete held;
        throw;
    }
}

}  // namespace

server_zmq::server_zmq(const char* id, server_zmq_type type, server_zmq_client_tracking tracking)
    : context_(std::make_unique<zmq::context_t>()),
      tracking_(tracking == server_zmq_client_tracking::tracking_on) {
    if (!bind(id, type, tracking)) {
        socket_.reset();
        running_ = false;
        wake_keep_alive();
        if (keep_alive_ && keep_alive_->joinable()) keep_alive_->join();
        keep_alive_.reset();
        context_->close();
        context_.reset();
    }
}

server_zmq::~server_zmq() {
    stop();
}

bool server_zmq::bind(const char* id, server_zmq_type type, server_zmq_client_tracking tracking) {
    const bool ipc = type == server_zmq_type::ipc;
    const std::string endpoint = zmq_utils::endpoint(ipc, id);
    if (endpoint.empty()) return refuse_bind(fmt::format("identifier \"{}\" refused", id ? id : ""));
    try {
        socket_ = std::make_unique<zmq::socket_t>(
            *context_, tracking == server_zmq_client_tracking::tracking_on ? zmq::socket_type::xpub
                                                                           : zmq::socket_type::pub);
        socket_->set(zmq::sockopt::sndhwm, k_send_hwm);
        socket_->set(zmq::sockopt::sndbuf, k_socket_send_buffer);
        socket_->set(zmq::sockopt::linger, 0);
        if (tracking_) {
            socket_->set(zmq::sockopt::xpub_verbose, 1);
            socket_->set(zmq::sockopt::xpub_verboser, 1);
        }
        if (ipc) {
            if (!bind_ipc_privately(endpoint, zmq_utils::id_to_ipc(id))) return false;
        } else {
            socket_->bind(endpoint);
        }
        keep_alive_ = std::make_unique<std::thread>(&server_zmq::keep_alive_loop, this);
        while (!running_) std::this_thread::yield();
        return true;
    } catch (const std::exception& e) {
        return refuse_bind(fmt::format("cannot publish on {}: {}", endpoint, e.what()));
    }
}

bool server_zmq::refuse_bind(std::string reason) {
    kwel::core::log()->error("server_zmq: {}", reason);
    bind_error_ = std::move(reason);
    return false;
}

bool server_zmq::bind_ipc_privately(const std::string& endpoint, const std::string& path) {
    // A file of another user (in sticky /tmp it cannot be replaced, and whoever owns it could read our
    // frames) refuses the endpoint; our own stale file from an earlier publisher is replaced below.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid())
        return refuse_bind(
            fmt::format("cannot publish on {}: the file belongs to another user (uid {})", path, st.st_uid));
    // The socket is bound inside a fresh folder only we may enter, made private there and then moved into
    // place: no other user can ever connect, and the process umask (its host's) is left alone.
    std::string folder = path.substr(0, path.rfind('/') + 1) + "zorvex_bind.XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
        return refuse_bind(
            fmt::format("cannot make a private folder to bind {}: {}", path, std::strerror(errno)));
    const std::string staged = folder + "/s";
    std::string failure;
    try {
        socket_->bind("ipc://" + staged);
        if (::chmod(staged.c_str(), S_IRUSR | S_IWUSR) != 0)
            failure = fmt::format("cannot make {} private: {}", staged, std::strerror(errno));
        else if (::rename(staged.c_str(), path.c_str()) != 0)
            failure = fmt::format("cannot move the socket to {}: {}", path, std::strerror(errno));
    } catch (const zmq::error_t& e) {
        failure = fmt::format("cannot publish on {}: {}", endpoint, e.what());
    }
    ::unlink(staged.c_str());  // still there only when it was not moved
    ::rmdir(folder.c_str());
    if (!failure.empty()) return refuse_bind(std::move(failure));
    return true;
}

void server_zmq::keep_alive_loop() {
    running_ = true;
    try {
        while (running_) {
            if (steady_now_ns() - last_send_ns_ > k_keep_alive_after_ns) send_keep_alive();
            buffers_->release_idle_spares(k_spare_bytes_kept_idle);
            std::unique_lock lock(wait_mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(k_keep_alive_check_ms),
                           [this] { return !running_; });
        }
    } catch (const std::exception& e) {
        kwel::core::log()->error("server_zmq: keep-alive stopped: {}", e.what());
    }
}

void server_zmq::wake_keep_alive() {
    // Taking the wait mutex once means the thread is either waiting (and woken) or will see the flag.
    { std::lock_guard lock(wait_mutex_); }
    wake_.notify_all();
}

void server_zmq::send_data(const image_header& header, const uint8_t* pixels, std::size_t size) {
    send_data(header, pixels, size, nullptr, 0);
}

void server_zmq::send_data(const image_header& header, const uint8_t* pixels, std::size_t size,
                           const uint8_t* audio, std::size_t audio_size) {
    if (audio == nullptr) audio_size = 0;
    {
        std::lock_guard lock(send_mutex_);
        if (!accepts_locked(header, pixels, size, audio_size)) return;
    }
    // The caller's bytes are free again on return: they go out from a copy in a recycled buffer.
    frame_buffer copy = take_buffer(size);
    if (!copy) return;
    std::memcpy(copy.data(), pixels, size);
    send_frame(header, std::move(copy), audio, audio_size);
}

frame_buffer server_zmq::frame_buffer_for(std::size_t size) {
    {
        std::lock_guard lock(send_mutex_);
        if (!socket_) return {};
    }
    return take_buffer(size);
}

frame_buffer server_zmq::take_buffer(std::size_t size) {
    frame_buffer buffer = buffers_->take(size, std::max(k_max_bytes_in_flight, 2 * size));
    if (!buffer && dropped_frames_++ == 0)
        kwel::core::log()->warn(
            "server_zmq: a subscriber is not keeping up; frames are dropped ({} bytes queued)",
            buffers_->bytes_in_flight());
    return buffer;
}

void server_zmq::send_frame(const image_header& header, frame_buffer pixels, const uint8_t* audio,
                            std::size_t audio_size) {
    if (audio == nullptr) audio_size = 0;
    std::lock_guard lock(send_mutex_);
    if (!pixels) return;  // refused when it was asked for, and counted then
    if (!accepts_locked(header, pixels.data(), pixels.size(), audio_size)) return;
    // The cache copies before the send: once sent, the buffer may come back and be refilled at any time.
    refresh_cache_locked(header, pixels.data(), pixels.size(), audio, audio_size);
    send_parts_locked(header, send_buffers::into_message(std::move(pixels)), audio, audio_size);
}

bool server_zmq::accepts_locked(const image_header& header, const uint8_t* pixels, std::size_t size,
                                std::size_t audio_size) {
    // A publisher whose bind failed logged that once; it drops frames quietly so a host keeps rendering.
    if (!socket_ && !bind_error_.empty()) return false;
    if (size == 0 || pixels == nullptr || !socket_) {
        kwel::core::log()->warn("server_zmq: send_data: invalid params!");
        return false;
    }
    // A frame that disagrees with its own header would be dropped (or misread) by every receiver.
    if (!header.passes_receive_limits() || header.payload_size() != size ||
        static_cast<uint64_t>(header.buf_size) != audio_size) {
        kwel::core::log()->warn(
            "server_zmq: send_data: frame refused: {} pixel bytes and {} audio bytes for a header that "
            "declares {} and {}",
            size, audio_size, header.payload_size(), header.buf_size);
        return false;
    }
    return true;
}

void server_zmq::send_parts_locked(const image_header& header, zmq::message_t pixels, const uint8_t* audio,
                                   std::size_t audio_size) {
    drain_subscriptions_locked();
    send_part(*socket_, &header, sizeof(header), true);
    send_part(*socket_, std::move(pixels), audio_size != 0);
    if (audio_size != 0) send_part(*socket_, buffers_->copy_into_message(audio, audio_size), false);
    last_send_ns_ = steady_now_ns();
    ++cache_counter_;
}

void server_zmq::refresh_cache_locked(const image_header& header, const uint8_t* pixels, std::size_t size,
                                      const uint8_t* audio, std::size_t audio_size) {
    if (cache_counter_ % k_cache_every != 0) return;
    if (pixel_cache_.use_count() > 1) pixel_cache_ = std::make_shared<cached_pixels>();
    // A cache far larger than the frame (twice and by 16 MiB) is given back rather than kept.
    if (!pixel_cache_->pages.fit(size, std::size_t{16} << 20, kwel::core::page_use::at_once)) {
        pixel_cache_->size = 0;
        return;
    }
    std::memcpy(pixel_cache_->pages.data(), pixels, size);
    pixel_cache_->size = size;
    header_cache_.copy_from(header);
    if (audio_size != 0) {
        audio_cache_.assign(audio, audio + audio_size);
    } else {
        audio_cache_.clear();
    }
}

std::span<const uint8_t> server_zmq::get_cache_data() const {
    return {pixel_cache_->pages.data(), pixel_cache_->size};
}

void server_zmq::send_keep_alive() {
    std::lock_guard lock(send_mutex_);
    if (!socket_) return;
    drain_subscriptions_locked();
    header_cache_.flags |= frame_flags::watchdog;
    const std::size_t pixel_bytes = pixel_cache_->size;
    send_part(*socket_, &header_cache_, sizeof(header_cache_), pixel_bytes != 0);
    if (pixel_bytes != 0) {
        // The cached pages go out as they are; a refresh while this message is queued fills new ones.
        send_part(*socket_, shared_message(pixel_cache_->pages.data(), pixel_bytes, pixel_cache_),
                  !audio_cache_.empty());
        if (!audio_cache_.empty()) send_part(*socket_, audio_cache_.data(), audio_cache_.size(), false);
    }
    last_send_ns_ = steady_now_ns();
}

void server_zmq::drain_subscriptions_locked() {
    if (!tracking_) return;
    if (!socket_) {
        subscribers_ = 0;
        return;
    }
    zmq::message_t notice;
    while (socket_->recv(notice, zmq::recv_flags::dontwait)) {
        if (notice.size() == 0) continue;
        const auto kind = *static_cast<const uint8_t*>(notice.data());
        if (kind == 1) {
            ++subscribers_;
        } else if (kind == 0 && subscribers_ > 0) {
            --subscribers_;
        }
    }
}

bool server_zmq::has_clients() {
    std::lock_guard lock(send_mutex_);
    if (!tracking_) return socket_ != nullptr;
    drain_subscriptions_locked();
    return socket_ && subscribers_ > 0;
}

void server_zmq::stop() {
    running_ = false;
    wake_keep_alive();
    // Without the send mutex: the keep-alive thread takes it to send.
    if (keep_alive_ && keep_alive_->joinable()) keep_alive_->join();
    keep_alive_.reset();

    std::lock_guard lock(send_mutex_);
    if (socket_) {
        socket_->close();  // linger 0: queued frames for a stalled subscriber do not hold the close up
        socket_.reset();
    }
    if (context_) {
        context_->shutdown();
        context_->close();
        context_.reset();
    }
}

}  // namespace kwel::network
