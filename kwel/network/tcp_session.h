// One receiver of the TCP frame server: up to eight shared frames queued (the server bounds their bytes),
// written asynchronously in order; which frames offered to it it owes, and since when; its end is noticed
// and reported at once.
#pragma once

// Asio's coroutine header uses std::exchange without including <utility>.
#include <utility>

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "kwel/network/tcp_outgoing_frame.h"
#include "kwel/network/tcp_peer_address.h"

namespace kwel::network {

class session : public std::enable_shared_from_this<session> {
public:
    // Frames one receiver may have queued, the one being written included.
    static constexpr int k_buffer_count = 8;

    // Called once, on the I/O thread, when the connection ended (the receiver left, a write failed or
    // stalled, or it made way for another); the session is closed by then.
    using end_handler = std::function<void(const session*)>;
    // Called on the I/O thread, with the session's mutex held (so it may only post), whenever the writing
    // of a frame begins.
    using begin_handler = std::function<void()>;
    // Frames waiting and not begun, by sequence, with their sizes.
    using waiting_frames = std::map<uint64_t, std::size_t>;

    // Takes over a freshly accepted socket from `peer`; its writes run on the socket's I/O context.
    explicit session(boost::asio::ip::tcp::socket socket, peer_address peer = {}, end_handler on_end = {},
                     begin_handler on_begin = {});
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // Starts noticing the receiver's end of the connection: it never writes, so a read completes only when
    // it closes. On the I/O thread.
    void start();

    // Offers a frame: queues it behind the others; it is not copied. False (the frame is dropped for this
    // receiver) when the connection is closed or k_buffer_count frames are queued already.
    bool send_data(std::shared_ptr<const outgoing_frame> frame);
    // Adds the frames that wait and whose writing has not begun.
    void list_waiting(waiting_frames& into) const;
    // The frame whose writing has begun and not ended, as its sequence and bytes; {0, 0} when none.
    std::pair<uint64_t, std::size_t> part_written() const;
    // Takes the frame `sequence` out of the queue unless its writing has begun.
    void drop_waiting(uint64_t sequence);

    // Closes the connection; an error closing it is ignored. On the I/O thread, or after it ended.
    void close();
    // Closes the connection (with a reset when `reset`, which also frees what the system still holds for
    // it), lets go of its frames and reports the end, once. On the I/O thread.
    void end(std::string_view reason, bool reset = false);
    bool is_active() const { return open_; }
    const peer_address& peer() const { return peer_; }
    // True when no frame waits to be written.
    bool is_idle() const;
    // For how long no byte of the frame being written went out (0 while nothing is written).
    int64_t quiet_ns(int64_t now_ns) const;
    // Whether a frame is being written and no byte of it went out for longer than `deadline_ns`.
    bool stalled(int64_t now_ns, int64_t deadline_ns) const { return quiet_ns(now_ns) > deadline_ns; }
    // Whether a frame is being written.
    bool busy() const;
    // Bytes of the stream that left the send queue: the receiver has them, read or in its receive buffer.
    // On the I/O thread.
    uint64_t delivered();
    // A frame counts as taken once its end has left the send queue. A receiver that never reads holds no
    // more than its receive buffer, so with frames larger than that it never takes one, however much the
    // send buffer took; one that reads slowly takes them at the pace it reads. On the I/O thread: notes
    // the frames taken by now.
    void note_taken();
    // Whether the receiver took a whole frame. On the I/O thread, as of the last note_taken.
    bool took_frames() const { return took_frames_; }
    // How long ago the oldest frame the receiver owes (queued, being written, or written and not taken)
    // fell due, negative when it falls due later. A frame falls due `grace_ns` after the stream's time
    // between it and the next frame has passed since its writing began: a receiver that reads each frame in
    // about the time the stream takes to offer one keeps up, whatever the frames' size and however far
    // behind a slow start left it. The first frame offered (the kept one, at connection, whatever the
    // stream's phase) takes the time between the two frames offered after it. Until that time is known,
    // the frame falls due no sooner than `grace_ns` from now. Empty when it owes none. On the I/O thread;
    // notes the frames taken first.
    std::optional<int64_t> overdue_ns(int64_t now_ns, int64_t grace_ns);

private:
    // The write chain on the I/O thread; do_write_header is called with the mutex held.
    void begin_chain();
    bool do_write_header();
    void do_write_data();
    void write_finished(bool ok);
    void watch();

    // A frame offered and owed: when it was offered, when the frame after it was (0 until one was), when
    // its writing began (0 until it did), and whether it was the first frame offered.
    struct owed_frame {
        int64_t offered_ns = 0;
        int64_t next_offered_ns = 0;
        int64_t begun_ns = 0;
        bool first = false;
    };
    struct queued_frame : owed_frame {
        std::shared_ptr<const outgoing_frame> frame;
    };
    // A frame written whole and not yet taken: where it ends in the stream.
    struct untaken_frame : owed_frame {
        uint64_t end = 0;
    };
    // With the mutex held: the frame owed that was offered last, and the one offered first; null when none.
    owed_frame* newest_owed();
    const owed_frame* oldest_owed() const;

    // The socket's I/O executor, kept apart: the I/O thread may close the socket while the sender is still
    // queueing a frame, so the sender never reaches the socket itself.
    boost::asio::any_io_executor executor_;
    // Closed, never destroyed, before the session goes: a write whose piece went out may still be queued
    // to write the next piece through it.
    boost::asio::ip::tcp::socket socket_;
    peer_address peer_;
    end_handler on_end_;
    begin_handler on_begin_;
    // Under the mutex: frames waiting in sending order (frames come from several threads, the sender and
    // the I/O thread for the cached first frame), the one being written (no frame when none is), those
    // written whole and not taken, and the write chain's flag.
    mutable std::mutex mutex_;
    std::deque<queued_frame> ready_;
    queued_frame current_;
    std::deque<untaken_frame> untaken_;
    bool writing_ = false;
    // Frames offered, when the second was, and the time between the second and the third (0 until known).
    uint64_t offers_ = 0;
    int64_t second_offered_ns_ = 0;
    int64_t first_gap_ns_ = 0;
    // I/O thread: bytes of the stream handed to the socket by finished writes and by the current one, and
    // whether a frame was taken.
    uint64_t written_ = 0;
    uint64_t current_written_ = 0;
    bool took_frames_ = false;
    std::atomic<int64_t> last_progress_ns_{0};  // when a byte last went out, or a write began
    std::atomic<bool> open_{true};
    bool ended_ = false;                // I/O thread
    std::array<uint8_t, 64> unread_{};  // where the nothing a receiver sends is read to
};

}  // namespace kwel::network
