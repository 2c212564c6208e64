// A writable frame buffer that a publisher lends out and sends without copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "kwel/core/page_buffer.h"

namespace kwel::network {

class send_buffers;

// Taken from a publisher, it is filled by its holder and passed to the publisher's send, which hands the
// bytes to the messaging library as they are; dropped unsent, it goes back to the publisher for reuse.
// An empty one (false) means the publisher refused another frame for now. The bytes are pages of their
// own, never the heap's: a plug-in moving frames at frame rate leaves its host's allocator as it found it.
class frame_buffer {
public:
    frame_buffer() = default;
    // A buffer of its own, for senders that keep no buffers; empty when the system refuses the memory.
    explicit frame_buffer(std::size_t size);
    frame_buffer(frame_buffer&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
    frame_buffer& operator=(frame_buffer&& other) noexcept;
    frame_buffer(const frame_buffer&) = delete;
    frame_buffer& operator=(const frame_buffer&) = delete;
    ~frame_buffer();

    uint8_t* data() const { return held_ ? held_->pages.data() : nullptr; }
    std::size_t size() const { return held_ ? held_->size : 0; }
    explicit operator bool() const { return held_ != nullptr; }

private:
    friend class send_buffers;
    // The bytes and, when they came from a publisher, the pool they go back to.
    struct lease {
        std::shared_ptr<send_buffers> owner;
        kwel::core::page_buffer pages;
        std::size_t size = 0;
    };
    explicit frame_buffer(lease* held) : held_(held) {}
    // Returns the bytes to their pool (or to the system) and ends the lease.
    static void release(lease* held);

    lease* held_ = nullptr;
};

}  // namespace kwel::network
