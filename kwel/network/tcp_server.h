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
#include "kwel/network/tcp_session.h"
#include "kwel/network/transport.h"

namespace kwel::network {

class asio_server_context;

// Each frame is copied once, into a frame that every connection shares; connections queue references.
class server : public server_consumer {
public:
    static constexpr int k_backlog = 128;
    // Receivers served at once.
    static constexpr std::size_t k_max_sessions = 16;
    // A receiver that takes no byte of a frame for this long (one that never reads) is disconnected, so it
    // holds neither its frames nor one of the places for ever.
    static constexpr std::chrono::milliseconds k_stall_deadline{5000};
    // When every place is taken and a new connection waits, a receiver makes way when it never took a whole
    // frame and took no byte for k_make_way_after (one that never reads), or when it owed a frame and took
    // no whole one for k_frame_deadline: a place costs reading whole frames, and bytes dribbled slowly do
    // not count. A frame is taken once its end has left the send queue (see session::note_taken). Those
    // that never took a whole frame go first (one that looks as if it never reads, having taken no more
    // than a receive buffer holds, is waited for), then the one whose last whole frame is the oldest. A
    // reader that pauses for less than k_frame_deadline always keeps its place; one that pauses longer
    // loses it only to a waiting connection, and after receivers that fell further behind. Among receivers
    // that each read a frame and then hold their place, a new connection waits about (connections waiting
    // before it) / k_max_sessions x k_frame_deadline for its place.
    static constexpr std::chrono::milliseconds k_make_way_after{250};
    static constexpr std::chrono::milliseconds k_frame_deadline{1000};
    // A new connection waits this long at most for a receiver to make way (accepting waits with it, so
    // connections get their places in the order they came); it is closed when none did. With no frame being
    // written none can, and it is closed at once.
    static constexpr std::chrono::milliseconds k_max_place_wait = k_frame_deadline + k_make_way_after;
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
    enum class place { free, later, none };

    void do_accept();
    // Gives the connection waiting for a place one, or waits on, or closes it; then accepting goes on.
    void place_waiting();
    // For the connection that has waited `waited_ns` so far.
    place find_place(int64_t now_ns, int64_t waited_ns);
    void admit(boost::asio::ip::tcp::socket socket);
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
    int64_t waiting_since_ns_ = 0;                                 // I/O thread
    int64_t next_place_ns_ = 0;  // I/O thread: how soon a connection may make way, as last found
};

}  // namespace kwel::network
