// Reusable payload buffers for outgoing messages: filled in place and sent without another copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include <zmq.hpp>

#include "kwel/network/frame_buffer.h"

namespace kwel::network {

// The messaging library frees a sent message on its own thread once it went out; the free hands the
// buffer back here instead of to the allocator. Buffers outlive the owner while messages hold them.
class send_buffers : public std::enable_shared_from_this<send_buffers> {
public:
    static constexpr std::size_t k_max_spare = 4;

    static std::shared_ptr<send_buffers> create() {
        return std::shared_ptr<send_buffers>(new send_buffers());
    }

    // A buffer of `size` bytes, or an empty one when bytes are in flight already and `size` more would
    // pass `limit`. Its bytes count as in flight from now until it comes back.
    frame_buffer take(std::size_t size, std::size_t limit);

    // A message over the buffer's bytes, without a copy; the buffer comes back when the message is freed.
    static zmq::message_t into_message(frame_buffer buffer);

    // A message holding a copy of `size` bytes at `data`, in a recycled buffer.
    zmq::message_t copy_into_message(const void* data, std::size_t size);

    // Bytes of buffers handed out and not back yet: being filled, queued for slow subscribers or on
    // their way out.
    std::size_t bytes_in_flight() const;

private:
    friend class frame_buffer;
    send_buffers() = default;
    // Uninitialised storage: the sender's fill is its first write.
    struct storage {
        std::unique_ptr<uint8_t[]> data;
        std::size_t capacity = 0;
    };
    static void give_back(void* data, void* hint);
    frame_buffer lease_out(storage found, std::size_t size);
    void put_back(storage spare, std::size_t used);

    mutable std::mutex mutex_;
    std::vector<storage> spare_;
    std::size_t in_flight_ = 0;
};

}  // namespace kwel::network
