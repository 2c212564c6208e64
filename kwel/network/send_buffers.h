// Reusable payload buffers for outgoing messages: filled in place and sent without another copy.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include <zmq.hpp>

#include "kwel/core/page_buffer.h"
#include "kwel/network/frame_buffer.h"

namespace kwel::network {

// The messaging library frees a sent message on its own thread once it went out; the free hands the
// buffer back here instead of to the system. Buffers outlive the owner while messages hold them. Spares
// stay mapped while frames flow, as many as the bytes in flight may still grow by, so that a steady stream
// lands every frame in memory written before; most go back to the system once the sender has been idle a
// while.
class send_buffers : public std::enable_shared_from_this<send_buffers> {
public:
    static std::shared_ptr<send_buffers> create() {
        return std::shared_ptr<send_buffers>(new send_buffers());
    }

    // A buffer of `size` bytes, or an empty one when bytes are in flight already and `size` more would
    // pass `limit`, or when the system refuses the memory. Its bytes count as in flight from now until it
    // comes back. Spares are kept while they and the bytes in flight stay within the `limit` of the latest
    // take: a spare beyond it could only be lent once the bytes in flight had passed the limit.
    frame_buffer take(std::size_t size, std::size_t limit) { return take(size, limit, limit); }
    // The same with the spares kept within `spare_limit` instead (they and the bytes in flight), for a
    // sender that bounds its frames itself and tells at each take what the frames in flight may need.
    frame_buffer take(std::size_t size, std::size_t limit, std::size_t spare_limit);

    // A message over the buffer's bytes, without a copy; the buffer comes back when the message is freed.
    static zmq::message_t into_message(frame_buffer buffer);

    // A message holding a copy of `size` bytes at `data`, in a recycled buffer; raises std::bad_alloc when
    // the system refuses the memory.
    zmq::message_t copy_into_message(const void* data, std::size_t size);

    // Bytes of buffers handed out and not back yet: being filled, queued for slow subscribers or on
    // their way out.
    std::size_t bytes_in_flight() const;
    // Bytes of spare buffers kept for the next frames.
    std::size_t spare_bytes() const;

    // Once no buffer was taken for k_idle, gives the spares back to the system but for the newest within
    // `kept_bytes`, which a stream resuming after a pause takes first.
    static constexpr std::chrono::seconds k_idle{2};
    void release_idle_spares(std::size_t kept_bytes,
                             std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
    friend class frame_buffer;
    send_buffers() = default;
    static void give_back(void* data, void* hint);
    frame_buffer lend(std::size_t size, std::size_t limit);
    frame_buffer lease_out(kwel::core::page_buffer found, std::size_t size);
    void put_back(kwel::core::page_buffer spare, std::size_t used);
    // With the mutex held: moves the smallest spares into `dropped` while the spares and the bytes in
    // flight pass the spare limit.
    void trim_spares(std::vector<kwel::core::page_buffer>& dropped);

    mutable std::mutex mutex_;
    std::vector<kwel::core::page_buffer> spare_;
    std::size_t spare_bytes_ = 0;
    std::size_t spare_limit_ = SIZE_MAX;
    std::size_t in_flight_ = 0;
    std::chrono::steady_clock::time_point last_take_ = std::chrono::steady_clock::now();
};

}  // namespace kwel::network
