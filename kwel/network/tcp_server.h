// TCP frame server: writes every frame as a byte stream to each connected receiver, on the loopback address
// unless serving all interfaces is asked for.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "kwel/network/send_buffers.h"
#include "kwel/network/tcp_outgoing_frame.h"
#include "kwel/network/tcp_places.h"
#include "kwel/network/tcp_session.h"
#include "kwel/network/transport.h"

namespace kwel::network {

class asio_server_context;

// Each frame is copied once, into a frame that every connection shares; connections queue references.
class server : public server_consumer {
public:
    static constexpr int k_backlog = 128;
    // Receivers served at once: the places.
    static constexpr std::size_t k_max_sessions = 16;
    // A receiver that takes no byte of a frame for this long (one that never reads) is disconnected, so it
    // holds neither its frames nor one of the places for ever.
    static constexpr std::chrono::milliseconds k_stall_deadline{5000};
    // When every place is taken, a new connection gets one at once from an address holding clearly more
    // places than its own, or from a receiver of equal standing that fell behind the frames offered to it;
    // otherwise it waits for such a receiver, or is turned away at once when none can come within the wait
    // (choose_who_makes_way in tcp_places.h gives the whole ordering). Connections that wait stand in line in
    // the order they came, up to this many (one more is turned away at once): the first waits
    // place_rules::k_max_place_wait at most, then is turned away, and the next one's wait begins. Accepting
    // goes on meanwhile, so a connection that a place is owed to by fair shares never waits behind them.
    static constexpr std::size_t k_max_waiting_connections = k_backlog;
    // Frames whose writing has begun and not ended on some receiver (each counted once, the kept first frame
    // aside) may hold the larger of this many bytes and four frames: when a frame begins that passes the
    // bound, the receivers writing the oldest such frame are ended (and the reason logged) until they fit.
    // Readers part-way through different large frames then cannot hold a frame each without limit.
    static constexpr std::size_t k_max_part_written_bytes = std::size_t{1} << 30;
    static constexpr std::size_t k_part_written_frames = 4;
    // Frames waiting for receivers and not begun, over all receivers (the kept first frame aside): when a
    // new frame would pass either limit, the oldest waiting frames are taken out of every queue first; the
    // newest frame always waits, so one larger than the byte limit replaces all that wait. The default
    // byte limit is five 3840 x 2160 RGBA frames: a sender a few frames ahead of a reading receiver loses
    // none.
    static constexpr std::size_t k_max_waiting_frames = session::k_buffer_count;
    static constexpr std::size_t k_max_waiting_bytes = std::size_t{192} << 20;

    // Listens on 127.0.0.1 (or on every IPv4 interface when any_address is set) at `port`; port 0 takes a
    // free one (see local_port). A failure is logged and leaves a server that accepts nobody. The limits
    // of the frames waiting and of those being written may be lowered (tests use small frames).
    explicit server(uint16_t port, bool any_address = false,
                    std::size_t max_waiting_bytes = k_max_waiting_bytes,
                    std::size_t max_part_written_bytes = k_max_part_written_bytes);
    ~server() override;
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // `size` must equal the header's payload size (a mismatch is logged and nothing is sent); the first
    // frame sent is kept, without its audio, for receivers that connect later.
    void send_data(const image_header& header, const uint8_t* pixels, std::size_t size) override;
    void send_data(const image_header& header, const uint8_t* pixels, std::size_t size, const uint8_t* audio,
                   std::size_t audio_size) override;
    void stop() override;
    bool has_clients() override;
    const image_header& get_cache_header() const override;
    std::span<const uint8_t> get_cache_data() const override;

    // The port listened on; 0 when listening failed.
    uint16_t local_port() const { return local_port_; }
    // Waits until every open connection has written the frames queued for it; false on timeout.
    bool wait_until_sent(std::chrono::milliseconds timeout);
    // Removes closed connections.
    void cleanup();
    // For tests: another stall deadline, from the next check on.
    void set_stall_deadline(std::chrono::milliseconds deadline);

    // Bytes of the frames being written to receivers, each counted once, the kept first frame aside.
    std::size_t part_written_bytes() const;
    // Frame memory: bytes of the frames made and not let go of (waiting, being written, kept), and of the
    // spare buffers kept for the next frames. Frames keep the spares within what the frames in flight may
    // need: the kept frame, those being written (within their bound) and those that may wait.
    std::size_t frame_bytes_in_use() const { return buffers_->bytes_in_flight(); }
    std::size_t spare_bytes() const { return buffers_->spare_bytes(); }

private:
    struct held_places;

    void do_accept();
    // Gives each connection waiting for a place one, in the order they came, or lets it wait on, or turns it
    // away; looks again when one may qualify. On the I/O thread.
    void place_waiting();
    // With the mutex held: the receivers holding places, as of now, closed ones left out.
    held_places take_stock();
    void admit(boost::asio::ip::tcp::socket socket, const peer_address& peer);
    void watch_stalls();
    // Drops an ended session from the list at once (its frames go when its last write returns); on the I/O
    // thread.
    void forget(const session* ended);
    void queue_frame(const image_header& header, const uint8_t* pixels, std::size_t size,
                     const uint8_t* audio, std::size_t audio_size);
    // With the mutex held: takes the oldest waiting frames out of every queue until a frame of
    // `incoming_bytes` fits beside them within the waiting limits, or until only that frame would wait.
    // With 0, the newest waiting frame stands for the incoming one and is kept.
    void trim_waiting(std::size_t incoming_bytes);
    // With the mutex held: bytes of the frames being written, each counted once, the kept frame aside.
    std::size_t part_written_locked() const;
    // With the mutex held: the bytes that the frames in flight may need once a frame of `incoming_bytes`
    // comes: the kept frame, those being written (within their bound) and those that may wait.
    std::size_t frames_may_need(std::size_t incoming_bytes) const;
    // Asks the I/O thread to hold the frames being written to their bound (once, however often asked).
    void check_part_written();
    // On the I/O thread: ends the receivers writing the oldest frames while those being written pass their
    // bound.
    void bound_part_written();

    std::unique_ptr<asio_server_context> context_;
    std::unique_ptr<std::thread> io_thread_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<session>> connections_;
    std::atomic<bool> stopping_{false};
    std::shared_ptr<send_buffers> buffers_ = send_buffers::create();
    std::shared_ptr<const outgoing_frame> cache_;
    image_header no_cache_header_;
    uint64_t sequence_ = 0;
    std::size_t max_waiting_bytes_;
    std::size_t max_part_written_bytes_;
    uint16_t local_port_ = 0;
    std::atomic<bool> part_written_check_posted_{false};
    std::chrono::milliseconds stall_deadline_ = k_stall_deadline;  // I/O thread
};

}  // namespace kwel::network
