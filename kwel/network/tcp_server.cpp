// TCP frame server: listening, accepting on the I/O thread into a line of connections waiting for places,
// places given up by the place rules, the kept first frame, and fan-out of shared frames to the sessions
// within the waiting limits.
#include "kwel/network/tcp_server.h"

// Asio's coroutine header uses std::exchange without including <utility>.
#include <utility>

#include <algorithm>
#include <boost/asio.hpp>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "kwel/core/logger.h"
#include "kwel/network/steady_clock.h"

namespace kwel::network {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Clock values here are int64_t nanoseconds from steady_now_ns(), so limits given in milliseconds
// are converted before they are compared: 5000 ms becomes 5,000,000,000.
int64_t ns(std::chrono::milliseconds ms) {
    return std::chrono::nanoseconds(ms).count();
}

// Serves both for a wait that ran out and for a line that grew too long. The error_code form of
// close() is used because the throwing one could let an exception out of a handler on the I/O
// thread.
void turn_away(tcp::socket& socket) {
    kwel::core::log()->warn("async_accept {} receivers already; connection closed", server::k_max_sessions);
    boost::system::error_code ignored;
    socket.close(ignored);
}

}  // namespace

// A connection without a place yet. Only the first in line waits on a clock, as if the others had not been
// accepted yet: each gets its whole wait, however many came before it.
struct waiting_connection {
    tcp::socket socket;
    peer_address peer;
    int64_t first_since_ns = 0;  // since when it is the first in line; 0 until it is
};

// The io_context is declared first because the other members are built from it, and members are
// destroyed in reverse order, so sockets and timers go before the context they belong to.
class asio_server_context {
public:
    asio_server_context() : work(asio::make_work_guard(io)), acceptor(io), stall_timer(io), place_timer(io) {}
    asio::io_context io;
    // Keeps io.run() from returning when no handler is pending; stop() resets it.
    asio::executor_work_guard<asio::io_context::executor_type> work;
    tcp::acceptor acceptor;
    asio::steady_timer stall_timer;
    asio::steady_timer place_timer;
    // Used without the mutex: handlers on the I/O thread touch it, and stop() does so only once
    // that thread has been joined.
    std::deque<waiting_connection> waiting;  // in the order they came
};

// The receivers holding places, and what the place rules know of each.
struct server::held_places {
    // Parallel vectors: entry i of both describes the same receiver, so the index chosen from the
    // standings is used directly on the sessions.
    std::vector<std::shared_ptr<session>> sessions;
    std::vector<receiver_standing> standings;
};

server::server(uint16_t port, bool any_address, std::size_t max_waiting_bytes,
               std::size_t max_part_written_bytes)
    : max_waiting_bytes_(max_waiting_bytes), max_part_written_bytes_(max_part_written_bytes) {
    kwel::core::log()->info("server::server");
    try {
        context_ = std::make_unique<asio_server_context>();
        const auto address = any_address ? asio::ip::address_v4::any() : asio::ip::address_v4::loopback();
        const tcp::endpoint endpoint(address, port);
        auto& acceptor = context_->acceptor;
        acceptor.open(endpoint.protocol());
        // Must be set before bind(). It lets the port be bound again while old connections on it
        // are still in TIME_WAIT.
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        acceptor.bind(endpoint);
        acceptor.listen(k_backlog);
        // Read back after binding, because with port 0 the system has only now chosen the number.
        local_port_ = acceptor.local_endpoint().port();
        // The first accept and the first stall check are armed before the thread starts, so no
        // handler can run while they are being set up.
        do_accept();
        watch_stalls();
        // The raw pointer stays valid because stop() joins this thread before it destroys the
        // context.
        io_thread_ = std::make_unique<std::thread>([io = &context_->io] {
            kwel::core::log()->info("server io_service +++");
            try {
                io->run();
            } catch (const std::exception& e) {
                kwel::core::log()->error("server io_service exception {}", e.what());
            }
            kwel::core::log()->info("server io_service ---");
        });
    } catch (const std::exception& e) {
        kwel::core::log()->error("server::server exception {}", e.what());
    } catch (...) {
        kwel::core::log()->error("server::server unknown exception");
    }
}

server::~server() {
    kwel::core::log()->debug("server::~server()");
    stop();
}

// One accept is pending at a time, and its handler starts the next. The chain ends when the server
// stops or the acceptor is closed; another accept error is logged and accepting goes on.
void server::do_accept() {
    kwel::core::log()->info("async_accept...");
    context_->acceptor.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
        if (stopping_ || error == asio::error::operation_aborted || error == asio::error::bad_descriptor)
            return;
        if (error) {
            kwel::core::log()->error("accept_connections Accept fail {}:{}", error.value(), error.message());
            return do_accept();
        }
        // The peer may already have disconnected, and then its address cannot be read. That must
        // not throw here, or the next accept would not be started.
        boost::system::error_code gone;
        const auto remote = socket.remote_endpoint(gone);
        if (gone) {
            kwel::core::log()->debug("async_accept the connection left at once: {}", gone.message());
        } else {
            // Every connection goes through the line, even when places are free; place_waiting()
            // then admits it in the same call, so there is a single way to a place.
            context_->waiting.push_back({std::move(socket), peer_address_of(remote.address())});
            place_waiting();
        }
        do_accept();
    });
}

// Each pass walks the whole line, not just its head: a later connection may be owed a place by its
// address while the first still has to wait. It runs after an accept, after a session ended, and
// on the timer.
void server::place_waiting() {
    auto& waiting = context_->waiting;
    if (stopping_ || waiting.empty()) return;
    const int64_t now = steady_now_ns();
    int64_t look_again = ns(place_rules::k_make_way_after) / 4;  // at least this often while any waits
    std::optional<held_places> held;                             // taken anew after each change
    for (auto it = waiting.begin(); it != waiting.end();) {
        // When the first in line is erased, the next becomes begin() and its clock starts in this
        // same pass, with a wait of 0.
        if (it == waiting.begin() && it->first_since_ns == 0) it->first_since_ns = now;
        const int64_t waited = it->first_since_ns == 0 ? 0 : now - it->first_since_ns;
        bool free = false;
        place_choice choice;
        std::shared_ptr<session> making_way;
        {
            std::lock_guard lock(mutex_);
            if (!held) held = take_stock();
            free = held->sessions.size() < k_max_sessions;
            if (!free) choice = choose_who_makes_way(held->standings, it->peer, waited);
            // The shared pointer keeps the session alive after the mutex is released and the stock
            // is discarded.
            if (choice.what == place_choice::kind::make_way) making_way = held->sessions[choice.receiver];
        }
        if (!free && choice.what == place_choice::kind::later &&
            waited <= ns(place_rules::k_max_place_wait)) {
            look_again = std::min(look_again, choice.look_again_ns);
            ++it;
            continue;
        }
        if (free || making_way) {
            // Outside the mutex: the end is reported to forget(), which takes it.
            if (making_way) making_way->end(choice.reason, true);
            // The session ended above reports to forget(), which posts another pass instead of
            // calling this method directly; the iterator into the line therefore stays valid.
            admit(std::move(it->socket), it->peer);
            held.reset();
        } else {
            turn_away(it->socket);
        }
        it = waiting.erase(it);
    }
    // The newest beyond the room's size are turned away at once.
    for (; waiting.size() > k_max_waiting_connections; waiting.pop_back()) turn_away(waiting.back().socket);
    // With nobody in line no timer is armed; the next accept starts the passes again.
    if (waiting.empty()) return;
    // Wakes 1 ms after the chosen moment and never sooner than 1 ms from now: a look_again of 0 or
    // below gives 1 ms, so the passes cannot spin. Setting the expiry cancels an earlier wait,
    // whose handler then sees an error and does nothing.
    context_->place_timer.expires_after(
        std::chrono::nanoseconds(std::max<int64_t>(look_again + 1000000, 1000000)));
    context_->place_timer.async_wait([this](const boost::system::error_code& error) {
        if (!error) place_waiting();
    });
}

// Takes each session's mutex while the server's is held. That is the lock order everywhere, so
// code running under a session's mutex must not take the server's.
server::held_places server::take_stock() {
    const int64_t now_ns = steady_now_ns();
    std::erase_if(connections_, [](const auto& connection) { return !connection->is_active(); });
    held_places held;
    for (const auto& connection : connections_) {
        receiver_standing standing;
        standing.peer = connection->peer();
        standing.overdue_ns = connection->overdue_ns(now_ns, ns(place_rules::k_frame_deadline));
        standing.took_frames = connection->took_frames();  // as overdue_ns noted them
        standing.delivered = connection->delivered();
        standing.busy = connection->busy();
        standing.quiet_ns = connection->quiet_ns(now_ns);
        held.sessions.push_back(connection);
        held.standings.push_back(standing);
    }
    return held;
}

void server::admit(tcp::socket socket, const peer_address& peer) {
    kwel::core::log()->info("async_accept Accepted a new socket");
    auto connection = std::make_shared<session>(
        std::move(socket), peer, [this](const session* s) { forget(s); }, [this] { check_part_written(); });
    // Joining the list and queueing the kept frame happen under one lock. queue_frame() also fans
    // out and sets cache_ under one lock, so a newcomer gets the first frame either from the
    // fan-out or from cache_, not from both.
    std::lock_guard lock(mutex_);
    connections_.push_back(connection);
    connection->start();
    if (cache_) connection->send_data(cache_);
}

void server::send_data(const image_header& header, const uint8_t* pixels, std::size_t size) {
    queue_frame(header, pixels, size, nullptr, 0);
}

void server::send_data(const image_header& header, const uint8_t* pixels, std::size_t size,
                       const uint8_t* audio, std::size_t audio_size) {
    queue_frame(header, pixels, size, audio, audio_size);
}

// Checks the sizes, makes room under the mutex, copies the frame without it, then locks again to
// hand the shared frame to the sessions. The list may differ between the two locked parts, so the
// fan-out uses it as it is then.
void server::queue_frame(const image_header& header, const uint8_t* pixels, std::size_t size,
                         const uint8_t* audio, std::size_t audio_size) {
    const uint64_t payload = header.payload_size();
    if (payload == 0) return;  // outside the limits: written to nobody
    if (pixels == nullptr || size != payload) {
        kwel::core::log()->error("server::send_data frame size in bytes mismatch!");
        return;
    }
    if (audio == nullptr) audio_size = 0;
    if (audio_size > image_header::k_max_audio) {
        kwel::core::log()->error("server::send_data audio of {} bytes is above the limit", audio_size);
        return;
    }
    std::unique_lock lock(mutex_);
    kwel::core::log()->debug("Sending data to {} sessions...", connections_.size());
    if (connections_.empty() && cache_) return;  // nobody to write to, and the first frame is kept
    // Numbers start at 1, which leaves 0 free to mean "no frame being written" in part_written().
    const uint64_t sequence = ++sequence_;
    // Room first, so that the new frame does not come on top of frames about to be let go of.
    trim_waiting(payload + audio_size);
    const std::size_t spare_limit = frames_may_need(payload + audio_size);
    // The copy is made outside the mutex: accepting and ending connections need not wait for it.
    lock.unlock();
    const auto frame =
        outgoing_frame::make(*buffers_, header, pixels, audio, audio_size, sequence, spare_limit);
    if (!frame) return;
    lock.lock();
    // The result is not needed: a session that is closed or whose queue is full just misses this
    // frame, and the others still get it.
    for (const auto& connection : connections_) connection->send_data(frame);
    if (!cache_) cache_ = frame->without_audio();
    trim_waiting(0);  // connections may have come meanwhile, with frames of other senders
}

// Frames are listed by sequence number, so one queued at several receivers counts once. With a
// limit of 100 bytes, frames of 40 and 40 waiting and 30 coming in, the sum is 110; the oldest is
// dropped and 70 remain.
void server::trim_waiting(std::size_t incoming_bytes) {
    session::waiting_frames waiting;
    for (const auto& connection : connections_) connection->list_waiting(waiting);
    if (cache_) waiting.erase(cache_->sequence());         // kept anyway
    const std::size_t kept = incoming_bytes != 0 ? 0 : 1;  // the newest frame always waits
    std::size_t frames = waiting.size() + (incoming_bytes != 0 ? 1 : 0);
    std::size_t bytes = incoming_bytes;
    for (const auto& [sequence, size] : waiting) bytes += size;
    while (waiting.size() > kept && (frames > k_max_waiting_frames || bytes > max_waiting_bytes_)) {
        const auto [oldest, size] = *waiting.begin();
        kwel::core::log()->debug("server: frame {} no longer waits: {} frames of {} bytes wait for receivers",
                                 oldest, frames, bytes);
        // A session that began writing this frame since it was listed has moved it out of its
        // queue, so nothing is dropped there and the write goes on.
        for (const auto& connection : connections_) connection->drop_waiting(oldest);
        waiting.erase(waiting.begin());
        --frames;
        bytes -= size;
    }
}

std::size_t server::part_written_locked() const {
    std::set<uint64_t> counted;
    std::size_t bytes = 0;
    for (const auto& connection : connections_) {
        const auto [sequence, size] = connection->part_written();
        // insert().second is true only for a number not seen before: three receivers writing the
        // same frame of 10 MB add 10 MB, not 30.
        if (sequence != 0 && (!cache_ || sequence != cache_->sequence()) && counted.insert(sequence).second)
            bytes += size;
    }
    return bytes;
}

std::size_t server::frames_may_need(std::size_t incoming_bytes) const {
    const std::size_t part_written = part_written_locked();
    // Example with limits of 100 bytes part-written and 30 waiting, a kept frame of 40, 200 being
    // written and 40 coming in: the bound is max(100, 4 * 40) = 160, the waiting share is 40
    // because one frame may always wait, and the result is 40 + 160 + 40 = 240.
    const std::size_t bound = std::max(max_part_written_bytes_, k_part_written_frames * incoming_bytes);
    const std::size_t waiting =
        std::min(k_max_waiting_frames * incoming_bytes, std::max(max_waiting_bytes_, incoming_bytes));
    return (cache_ ? cache_->body_size() : 0) + std::min(part_written, bound) + waiting;
}

std::size_t server::part_written_bytes() const {
    std::lock_guard lock(mutex_);
    return part_written_locked();
}

// Called from a session's do_write_header() with that session's mutex held. It therefore only
// posts: taking the server's mutex here would reverse the lock order and could deadlock.
void server::check_part_written() {
    if (part_written_check_posted_.exchange(true)) return;
    asio::post(context_->io, [this] { bound_part_written(); });
}

void server::bound_part_written() {
    // Cleared before the frames are looked at, so a frame that begins during the check posts a new
    // one instead of being missed.
    part_written_check_posted_ = false;
    std::vector<std::shared_ptr<session>> ending;
    {
        std::lock_guard lock(mutex_);
        // Each frame being written, oldest first, with its bytes and the receivers writing it.
        std::map<uint64_t, std::pair<std::size_t, std::vector<std::shared_ptr<session>>>> frames;
        std::size_t total = 0, largest = 0;
        for (const auto& connection : connections_) {
            const auto [sequence, bytes] = connection->part_written();
            if (sequence == 0 || (cache_ && sequence == cache_->sequence())) continue;  // kept anyway
            auto& [size, writers] = frames[sequence];
            if (writers.empty()) {
                size = bytes;
                total += bytes;
                largest = std::max(largest, bytes);
            }
            writers.push_back(connection);
        }
        // With a limit of 100 bytes and five frames of 60, the bound is max(100, 4 * 60) = 240 and
        // the total 300. The receivers of the oldest frame are ended, and the remaining 240 fit.
        const std::size_t bound = std::max(max_part_written_bytes_, k_part_written_frames * largest);
        // The last frame is left alone whatever its size, so the receivers of the newest one are
        // not ended here.
        while (total > bound && frames.size() > 1) {
            const auto oldest = frames.begin();
            auto& [size, writers] = oldest->second;
            kwel::core::log()->warn(
                "server: frames being written hold {} bytes, above the bound of {}: the {} receiver(s) "
                "writing the oldest (frame {}) are disconnected",
                total, bound, writers.size(), oldest->first);
            ending.insert(ending.end(), writers.begin(), writers.end());
            // size and writers refer into the map entry, so both must be used before the erase
            // below.
            total -= size;
            frames.erase(oldest);
        }
    }
    // Outside the mutex: each end is reported to forget(), which takes it.
    for (const auto& connection : ending)
        connection->end(
            "its frame being written was the oldest while frames being written passed their bound", true);
}

// The reference outlives the lock because cache_ is set once and not replaced afterwards; it stays
// valid as long as the server does. Before the first frame an empty header is returned.
const image_header& server::get_cache_header() const {
    std::lock_guard lock(mutex_);
    return cache_ ? cache_->header() : no_cache_header_;
}

std::span<const uint8_t> server::get_cache_data() const {
    std::lock_guard lock(mutex_);
    return cache_ ? cache_->pixels() : std::span<const uint8_t>();
}

// Called from session::end() after it released its own mutex. Whoever called end() still holds a
// shared pointer, so leaving the list does not destroy the session in the middle of that call.
void server::forget(const session* ended) {
    {
        std::lock_guard lock(mutex_);
        std::erase_if(connections_, [ended](const auto& connection) { return connection.get() == ended; });
    }
    // On the I/O thread: a connection waiting for a place takes this one.
    if (!context_->waiting.empty()) asio::post(context_->io, [this] { place_waiting(); });
}

// Checks four times per deadline: with 5000 ms it looks every 1250 ms, so a stall is noticed at
// most about that long after the deadline passed.
void server::watch_stalls() {
    context_->stall_timer.expires_after(stall_deadline_ / 4);
    context_->stall_timer.async_wait([this](const boost::system::error_code& error) {
        if (error || stopping_) return;
        const int64_t now = steady_now_ns();
        std::vector<std::shared_ptr<session>> stalled;
        {
            std::lock_guard lock(mutex_);
            for (const auto& connection : connections_)
                if (connection->stalled(now, ns(stall_deadline_))) stalled.push_back(connection);
        }
        // Ended after the mutex is released, since end() leads to forget(), which locks it.
        for (const auto& connection : stalled)
            connection->end("a write made no progress within the deadline", true);
        buffers_->release_idle_spares(0);  // all spares go once no frame came for a while
        watch_stalls();
    });
}

// The deadline belongs to the I/O thread, so the change is posted there rather than written from
// the caller's thread. Without a context, as after stop(), nothing happens.
void server::set_stall_deadline(std::chrono::milliseconds deadline) {
    if (!context_) return;
    asio::post(context_->io, [this, deadline] {
        stall_deadline_ = deadline;
        watch_stalls();  // replaces the wait of the old period
    });
}

bool server::has_clients() {
    // Must come before the lock: cleanup() takes the same mutex, which is not recursive.
    cleanup();
    std::lock_guard lock(mutex_);
    return !connections_.empty();
}

void server::cleanup() {
    kwel::core::log()->debug("server::cleanup()");
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [](const auto& connection) { return !connection->is_active(); });
}

// Polls every 5 ms. Closed sessions count as idle, and with no connections it returns true at
// once. Being sent means handed to the socket, not received by the other side. The state is
// checked before the clock, so a timeout of 0 still checks once.
bool server::wait_until_sent(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        {
            std::lock_guard lock(mutex_);
            if (std::all_of(connections_.begin(), connections_.end(),
                            [](const auto& c) { return c->is_idle(); }))
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Sleeps without the mutex, so that the I/O thread and senders can go on.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Only the first call does the work. It must not run on the I/O thread, because a thread cannot
// join itself.
void server::stop() {
    if (stopping_.exchange(true)) return;
    kwel::core::log()->info("server::stop...");
    if (context_) {
        context_->work.reset();
        // run() returns without waiting for pending handlers, so frames still queued are not
        // written; a caller that needs them out calls wait_until_sent() first.
        context_->io.stop();
    }
    if (io_thread_ && io_thread_->joinable()) io_thread_->join();
    // The I/O thread has ended: sockets and acceptor can be closed from here.
    {
        std::lock_guard lock(mutex_);
        // close() rather than end(): end() would call forget(), which takes the mutex already held
        // here.
        for (const auto& connection : connections_) connection->close();
        connections_.clear();
    }
    if (context_) {
        boost::system::error_code ignored;
        for (auto& waiting : context_->waiting) waiting.socket.close(ignored);
        context_->acceptor.close(ignored);
    }
    // Handlers that never ran may still hold shared pointers to sessions; destroying the context
    // lets go of them, so it comes after the sockets were closed.
    context_.reset();
    kwel::core::log()->info("server::stopped");
}

}  // namespace kwel::network
