// One frame as the TCP frame server writes it: made once, then shared read-only by every connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "kwel/network/frame_buffer.h"
#include "kwel/network/image_header.h"

namespace kwel::network {

class send_buffers;

// The header as it goes on the wire and the bytes that follow it (pixels, then audio). Never changed once
// made, so any number of connections may write it at once; its memory goes back to the system when the
// last of them lets go, to the pool it came from.
class outgoing_frame {
public:
    // A copy of the header, whose audio size becomes `audio_size`, and of the header's payload size of
    // pixels and the audio, in a buffer of `pool`; `sequence` orders frames by age. The pool keeps its
    // spares within `spare_limit`, with the bytes in flight: what the frames in flight may need. Null,
    // logged, when memory is refused.
    static std::shared_ptr<const outgoing_frame> make(send_buffers& pool, const image_header& header,
                                                      const uint8_t* pixels, const uint8_t* audio,
                                                      std::size_t audio_size, uint64_t sequence,
                                                      std::size_t spare_limit);
    // The same frame without its audio (the header says so), sharing the pixel bytes.
    std::shared_ptr<const outgoing_frame> without_audio() const;

    const image_header& header() const { return header_; }
    // Pixels and audio, as written after the header.
    const uint8_t* body() const { return bytes_->data(); }
    std::size_t body_size() const { return size_; }
    std::span<const uint8_t> pixels() const { return {bytes_->data(), header_.payload_size()}; }
    uint64_t sequence() const { return sequence_; }

private:
    outgoing_frame(const image_header& header, std::shared_ptr<const frame_buffer> bytes, std::size_t size,
                   uint64_t sequence);

    image_header header_;
    std::shared_ptr<const frame_buffer> bytes_;
    std::size_t size_;
    uint64_t sequence_;
};

}  // namespace kwel::network
