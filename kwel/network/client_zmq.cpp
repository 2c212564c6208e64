// ZeroMQ frame subscriber: connection to a publisher of this user, frame checks, pool slots, silence
// watchdog.
#include "kwel/network/client_zmq.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "kwel/core/logger.h"
#include "kwel/core/thread_name.h"
#include "kwel/network/steady_clock.h"

namespace kwel::network {

namespace {

// Subscribes to a publisher's frames and places each accepted one in a slot of the memory pool.
// The receive thread waits for the socket file when the transport is ipc, opens a connection, and
// passes each message through handle_message, which checks it part by part before finalizing a
// slot. A second thread watches last_message_time and calls the callback once when it grows too
// old. The two threads share running_ and that timestamp; stop clears the flag, wakes the
// sleepers, ends blocked socket calls and joins both.
constexpr auto k_socket_file_poll = std::chrono::milliseconds(50);
constexpr auto k_foreign_peer_pause = std::chrono::milliseconds(500);

bool more_follows(zmq::socket_t& socket) {
    return socket.get(zmq::sockopt::rcvmore) != 0;
}

// Receives and discards what is left of the current message.
void drop_rest(zmq::socket_t& socket) {
    // Unread parts would be returned by the next receive and taken for the header of a new
    // message.
    while (more_follows(socket)) {
        zmq::message_t part;
        if (!socket.recv(part, zmq::recv_flags::none)) return;
    }
}

// Receives the next part whole; true when it is exactly `size` bytes long.
bool receive_part(zmq::socket_t& socket, zmq::message_t& part, std::size_t size) {
    // Not waiting is enough here, because ZeroMQ delivers the parts of a message together: once
    // the first is readable, the others are too. The exact size is what lets the payload be copied
    // later without further checks.
    return socket.recv(part, zmq::recv_flags::dontwait) && part.size() == size;
}

bool peer_is_this_user(int fd) {
    ucred cred{};
    socklen_t length = sizeof(cred);
    // A failed query counts as a foreign user.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::geteuid();
}

// A frame's payload as the messaging library received it.
struct received_parts {
    zmq::message_t pixels, audio;
};

void reject(zmq::socket_t& socket, const char* reason) {
    kwel::core::log()->debug("client_zmq: message dropped: {}", reason);
    drop_rest(socket);
}

}  // namespace

// One SUB socket connected to the endpoint; for ipc also a monitor that reports each new connection, so
// that a peer running as another user is never read from.
class client_zmq::connection {
public:
    connection(zmq::context_t& context, const std::string& endpoint, bool check_peers)
        : socket(context, zmq::socket_type::sub) {
        socket.set(zmq::sockopt::rcvhwm, k_receive_hwm);
        socket.set(zmq::sockopt::linger, 0);
        // No legitimate part is larger than the largest payload.
        socket.set(zmq::sockopt::maxmsgsize, static_cast<int64_t>(image_header::k_max_payload));
        if (check_peers) {
            static std::atomic<uint64_t> counter{0};
            // Each connection needs its own inproc name, since a reconnecting client creates a new
            // monitor and several clients may exist in the process.
            const std::string address = "inproc://client_zmq.monitor." + std::to_string(counter++);
            if (zmq_socket_monitor(socket.handle(), address.c_str(), ZMQ_EVENT_CONNECTED) != 0)
                throw zmq::error_t();
            monitor_ = zmq::socket_t(context, zmq::socket_type::pair);
            monitor_.set(zmq::sockopt::linger, 0);
            monitor_.connect(address);
        }
        // Connecting only after the monitor is attached ensures that the first connection event is
        // reported too.
        socket.connect(endpoint);
        socket.set(zmq::sockopt::subscribe, "");
    }

    ~connection() {
        // Stops the monitor while the socket it watches is still open; the members are closed
        // after this body.
        if (monitor_) zmq_socket_monitor(socket.handle(), nullptr, 0);
    }

    // Blocks until a message is ready; false when a peer of another user connected.
    bool wait_for_message() {
        while (true) {
            if (!peers_trusted()) return false;
            zmq::pollitem_t items[] = {{socket.handle(), 0, ZMQ_POLLIN, 0},
                                       {monitor_.handle(), 0, ZMQ_POLLIN, 0}};
            // Without a monitor only the first item is polled. The wait has no timeout, so
            // shutting the context down is what ends it, by an exception that receive_loop
            // catches.
            zmq::poll(items, monitor_ ? 2 : 1, std::chrono::milliseconds(-1));
            // Connection events come before that peer's first message: check them first.
            if (!peers_trusted()) return false;
            if (items[0].revents & ZMQ_POLLIN) return true;
        }
    }

    zmq::socket_t socket;

private:
    bool peers_trusted() {
        if (!monitor_) return true;
        bool trusted = true;
        zmq::message_t event;
        // Reads all queued events, even after a foreign peer was found. Each event has two parts:
        // a 16-bit event number followed by a 32-bit value, which for a connection is its file
        // descriptor, and then the address, which must be read to reach the next event.
        while (monitor_.recv(event, zmq::recv_flags::dontwait)) {
            zmq::message_t address;
            if (event.more()) (void)monitor_.recv(address, zmq::recv_flags::none);
            uint16_t id = 0;
            int32_t fd = -1;
            if (event.size() < 6) continue;
            std::memcpy(&id, event.data(), sizeof(id));
            std::memcpy(&fd, static_cast<const char*>(event.data()) + 2, sizeof(fd));
            if (id == ZMQ_EVENT_CONNECTED && !peer_is_this_user(fd)) {
                kwel::core::log()->warn("client_zmq: refusing a publisher that runs as another user");
                trusted = false;
            }
        }
        return trusted;
    }

    zmq::socket_t monitor_;
};

client_zmq::client_zmq(memory_pool& pool, const char* id, client_zmq_type type)
    : pool_(pool), context_(std::make_unique<zmq::context_t>()), id_(id ? id : ""), type_(type) {
    running_ = true;
}

client_zmq::~client_zmq() {
    stop();
}

bool client_zmq::start(std::function<void()> callback) {
    if (receive_thread_.joinable() || watchdog_thread_.joinable()) {
        kwel::core::log()->error("client_zmq: start: already started");
        return false;
    }
    running_ = true;
    // Set before the watchdog starts, so that its first check measures silence from now and not
    // from an older value.
    last_message_time = steady_now_ns();
    watchdog_thread_ = std::thread(&client_zmq::watchdog_loop, this, callback);
    receive_thread_ = std::thread(&client_zmq::receive_loop, this, callback);
    return true;
}

// Both threads are joined before the context is closed, because closing waits for every socket and
// the receive thread owns them. The null checks make a second call harmless, such as the
// destructor's after an explicit stop. The callback must not call this, since a thread cannot join
// itself.
void client_zmq::stop() {
    running_ = false;
    wake_all();
    // Shutting the context down ends a blocked receive with ETERM; it is closed once no thread uses it.
    if (context_) context_->shutdown();
    if (receive_thread_.joinable()) receive_thread_.join();
    if (watchdog_thread_.joinable()) watchdog_thread_.join();
    if (context_) {
        context_->close();
        context_.reset();
    }
}

void client_zmq::wake_all() {
    { std::lock_guard lock(wait_mutex_); }
    // A waiter holds the mutex from testing running_ until it sleeps, so having taken and released
    // it once guarantees that the notification reaches a waiter that saw the old value.
    wake_.notify_all();
}

void client_zmq::receive_loop(std::function<void()> callback) {
    kwel::core::utils::set_thread_name("client_zmq::runner");
    bool stopped = false;
    try {
        if (!context_) return;
        const std::string endpoint = zmq_utils::endpoint(type_ == client_zmq_type::ipc, id_.c_str());
        if (endpoint.empty()) return;
        stopped = receive_until_stopped(endpoint);
        if (stopped && callback) callback();
    } catch (const zmq::error_t& e) {
        if (e.num() != ETERM) kwel::core::log()->error("client_zmq: receiving ended: {}", e.what());
    } catch (const std::exception& e) {
        kwel::core::log()->error("client_zmq: receiving ended: {}", e.what());
    }
}

bool client_zmq::receive_until_stopped(const std::string& endpoint) {
    const bool ipc = type_ == client_zmq_type::ipc;
    const std::string path = ipc ? zmq_utils::id_to_ipc(id_.c_str()) : std::string();
    // Kept outside the loop so that it survives reconnections: once any frame has been delivered,
    // keep-alive re-sends stay unwanted.
    bool delivered = false;
    while (running_) {
        if (ipc && !wait_for_own_socket_file(path)) return false;
        connection link(*context_, endpoint, ipc);
        while (true) {
            if (!running_) return true;
            last_message_time = steady_now_ns();
            // False means that a foreign peer connected. Leaving the inner loop destroys the
            // connection with anything still queued in it, and after the pause the socket file is
            // examined again.
            if (!link.wait_for_message()) break;
            handle_message(link.socket, delivered);
        }
        std::unique_lock lock(wait_mutex_);
        wake_.wait_for(lock, k_foreign_peer_pause, [this] { return !running_; });
    }
    return true;
}

bool client_zmq::wait_for_own_socket_file(const std::string& path) {
    bool warned = false;
    while (running_) {
        struct stat info {};
        // lstat does not follow symbolic links, so a link to a socket fails the type test. A
        // missing file is polled for silently, whereas a wrong one is logged once per call.
        if (::lstat(path.c_str(), &info) == 0) {
            if (S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid()) return true;
            if (!warned) {
                kwel::core::log()->warn("client_zmq: {} is not a socket of this user; not connecting", path);
                warned = true;
            }
        }
        std::unique_lock lock(wait_mutex_);
        wake_.wait_for(lock, k_socket_file_poll, [this] { return !running_; });
    }
    return false;
}

void client_zmq::handle_message(zmq::socket_t& socket, bool& delivered) {
    image_header header;
    const auto received =
        socket.recv(zmq::mutable_buffer(&header, sizeof(header)), zmq::recv_flags::dontwait);
    if (!received) return;
    // Receiving into a fixed buffer cuts a longer part short, so the original size is compared; a
    // shorter part would leave header fields unset.
    if (received->untruncated_size != sizeof(header)) return reject(socket, "first part is not a header");
    if (!header.is_valid_id()) return reject(socket, "wrong magic");
    if (!header.passes_receive_limits()) return reject(socket, "header outside the limits");
    // A re-sent frame is accepted only until the first delivery, which lets a subscriber that
    // joined late show a picture that is not changing.
    if (has_flag(header.flags, frame_flags::watchdog) && delivered)
        return reject(socket, "keep-alive re-send");
    if (!more_follows(socket)) return reject(socket, "no pixel part");

    // The parts are taken whole before a slot is asked for, so a header that claims a huge picture
    // cannot make the pool allocate for it: the parts' real sizes decide.
    const std::size_t pixel_bytes = header.payload_size();
    const auto audio_bytes = static_cast<std::size_t>(header.buf_size);
    // Shared ownership lets the pool keep the messages alive for as long as it uses their memory.
    // It also keeps the message objects in place, which matters because ZeroMQ stores small
    // payloads inside the object itself.
    auto parts = std::make_shared<received_parts>();
    if (!receive_part(socket, parts->pixels, pixel_bytes))
        return reject(socket, "the pixel part has the wrong size");
    if (audio_bytes != 0 && !(more_follows(socket) && receive_part(socket, parts->audio, audio_bytes)))
        return reject(socket, "the audio part is missing or has the wrong size");
    if (more_follows(socket)) return reject(socket, "an extra part");

    // The received parts become the slot's storage where the pool takes them; otherwise they are copied.
    auto* const received_pixels = static_cast<unsigned char*>(parts->pixels.data());
    auto* const received_audio =
        audio_bytes != 0 ? static_cast<unsigned char*>(parts->audio.data()) : nullptr;
    int slot = pool_.adopt({parts, received_pixels, pixel_bytes, received_audio, audio_bytes});
    // Three outcomes: this value means copy the parts into a requested slot, any other negative
    // number means that no slot is free, and the rest are slots already backed by the received
    // parts.
    if (slot == memory_pool::k_not_adopted) {
        unsigned char* pixels = nullptr;
        unsigned char* aux = nullptr;
        slot = pool_.request(&pixels, pixel_bytes, &aux, audio_bytes, false);
        if (slot < 0) return reject(socket, "no free slot");
        if (pixels == nullptr || (audio_bytes != 0 && aux == nullptr)) {
            // A slot granted without the buffers it needs is cancelled, never finalized.
            pool_.cancel(slot);
            return reject(socket, "the pool gave no buffer");
        }
        std::memcpy(pixels, received_pixels, pixel_bytes);
        if (audio_bytes != 0) std::memcpy(aux, received_audio, audio_bytes);
    } else if (slot < 0) {
        return reject(socket, "no free slot");
    }
    // Set only once a filled slot is certain, so a frame dropped for lack of a slot does not cause
    // later keep-alives to be refused.
    delivered = true;
    pool_.finalize(slot, header);
}

void client_zmq::watchdog_loop(std::function<void()> callback) {
    kwel::core::utils::set_thread_name("client_zmq::watchdog");
    bool fired = false;
    while (true) {
        // fired is never reset, so the silence callback runs at most once per start. The timestamp
        // is renewed before each wait for a message, including after a rejected one, but not while
        // the socket file is awaited; a publisher that never appears therefore counts as silence.
        if (!fired && callback && steady_now_ns() - last_message_time > k_silence_ns) {
            fired = true;
            try {
                callback();
            } catch (const std::exception& e) {
                kwel::core::log()->error("client_zmq: silence callback failed: {}", e.what());
            }
        }
        std::unique_lock lock(wait_mutex_);
        // The predicate ends the wait early on stop; otherwise silence is noticed up to one check
        // interval after the limit has passed.
        wake_.wait_for(lock, std::chrono::milliseconds(k_watchdog_check_ms), [this] { return !running_; });
        if (!running_) break;
    }
}

}  // namespace kwel::network
