// Frame-by-frame reader of the TCP frame stream (header, pixels, audio) into pool slots, fed by any byte
// source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kwel/network/transport.h"

namespace kwel::network {

// The stream carries no lengths of its own: each header decides how many bytes follow it. A header outside
// the receive limits therefore ends the stream (it cannot be resynchronised); a frame for which the pool has
// no slot is read into a scratch buffer and discarded, so the next header is found where it lies.
class tcp_frame_reader {
public:
    static constexpr std::size_t k_scratch_size = std::size_t{1} << 20;

    enum class stage { header, pixels, audio, discard };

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
    // The target of next() was filled. False when the stream must be closed: a header outside the limits.
    bool filled();

    stage current_stage() const { return stage_; }
    const image_header& header() const { return header_; }
    int slot() const { return slot_; }
    uint64_t payload_size() const { return payload_; }
    uint64_t delivered() const { return delivered_; }
    uint64_t discarded() const { return discarded_; }

private:
    bool accept_header();
    void start_discard(uint64_t bytes);
    void finish_frame();

    memory_pool& pool_;
    image_header header_;
    stage stage_ = stage::header;
    int slot_ = -1;
    unsigned char* pixels_ = nullptr;
    unsigned char* audio_ = nullptr;
    uint64_t payload_ = 0;
    uint64_t audio_size_ = 0;
    uint64_t remaining_ = 0;  // bytes of the current stage still to read
    std::unique_ptr<unsigned char[]> scratch_;
    uint64_t delivered_ = 0;
    uint64_t discarded_ = 0;
};

}  // namespace kwel::network
