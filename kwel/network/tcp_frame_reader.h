// Frame-by-frame reader of the TCP frame stream (header, pixels, audio) into pool slots, fed by any byte
// source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kwel/core/page_buffer.h"
#include "kwel/network/transport.h"

namespace kwel::network {

// The stream carries no lengths of its own: each header decides how many bytes follow it. A header outside
// the receive limits therefore ends the stream (it cannot be resynchronised); a frame for which the pool has
// no slot is read into a scratch buffer and discarded, so the next header is found where it lies.
//
// A header only declares sizes; memory follows the bytes that really arrive. A frame no larger than the
// largest one this stream has delivered (or than k_unstaged_bytes) is read straight into its pool slot. A
// larger one is first collected in a buffer of the reader's own that doubles only as it fills, and handed
// to the pool once whole, so a peer that declares a gigabyte and sends a few bytes costs a few bytes.
class tcp_frame_reader {
public:
    static constexpr std::size_t k_scratch_size = std::size_t{1} << 20;
    static constexpr uint64_t k_unstaged_bytes = uint64_t{1} << 20;

    // Where the next bytes of the stream go; `size` is never 0.
    struct target {
        unsigned char* data;
        std::size_t size;
    };

    explicit tcp_frame_reader(memory_pool& pool);
    ~tcp_frame_reader();  // gives back a slot whose frame never arrived whole
    tcp_frame_reader(const tcp_frame_reader&) = delete;
    tcp_frame_reader& operator=(const tcp_frame_reader&) = delete;

    target next();
    // `bytes` (at most the size of next()'s target) arrived there. False when the stream must be closed:
    // a header outside the limits.
    bool received(std::size_t bytes);

    // True while a frame has begun (a byte of its header arrived) and not yet ended.
    bool in_frame() const { return stage_ != stage::header || remaining_ != sizeof(header_); }
    uint64_t delivered() const { return delivered_; }
    uint64_t discarded() const { return discarded_; }

private:
    enum class stage { header, pixels, audio, staged, discard };

    bool accept_header();
    bool request_slot();
    void start_discard(uint64_t bytes);
    void grow_staging();
    void hand_over_staged();
    void finish_frame();
    void next_header();

    memory_pool& pool_;
    image_header header_;
    stage stage_ = stage::header;
    int slot_ = -1;
    unsigned char* pixels_ = nullptr;
    unsigned char* audio_ = nullptr;
    uint64_t payload_ = 0;
    uint64_t audio_size_ = 0;
    uint64_t remaining_ = 0;               // bytes of the current stage still to read
    uint64_t trusted_ = k_unstaged_bytes;  // the largest frame (pixels and audio) read whole so far
    // Grown in place by the system, so its bytes are neither copied nor touched twice as it doubles.
    kwel::core::page_buffer staged_;
    uint64_t staged_filled_ = 0;
    std::unique_ptr<unsigned char[]> scratch_;
    uint64_t delivered_ = 0;
    uint64_t discarded_ = 0;
};

}  // namespace kwel::network
