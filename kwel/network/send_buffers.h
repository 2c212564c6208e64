// Reusable payload buffers for outgoing messages, so large frames are not faulted in afresh per send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include <zmq.hpp>

namespace kwel::network {

// The messaging library frees a sent message on its own thread once it went out; the free hands the
// buffer back here instead of to the allocator. Buffers outlive the owner while messages hold them.
class send_buffers : public std::enable_shared_from_this<send_buffers> {
public:
    static constexpr std::size_t k_max_spare = 4;

    static std::shared_ptr<send_buffers> create() {
        return std::shared_ptr<send_buffers>(new send_buffers());
    }

    // A message holding a copy of `size` bytes at `data`, in a recycled buffer.
    zmq::message_t copy_into_message(const void* data, std::size_t size);

    // Bytes of messages handed out and not yet released by the messaging library (queued for slow
    // subscribers or on their way out).
    std::size_t bytes_in_flight() const;

private:
    send_buffers() = default;
    // Uninitialised storage: the copy is its first write.
    struct buffer {
        std::unique_ptr<uint8_t[]> data;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    struct lease;
    static void give_back(void* data, void* hint);
    buffer take(std::size_t size);
    void put_back(buffer spare);

    mutable std::mutex mutex_;
    std::vector<buffer> spare_;
    std::size_t in_flight_ = 0;
};

}  // namespace kwel::network
