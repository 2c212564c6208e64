// Making a shared outgoing frame: one copy of the header, pixels and audio in a recycled buffer.
#include "kwel/network/tcp_outgoing_frame.h"

#include <cstring>
#include <limits>
#include <utility>

#include "kwel/core/logger.h"
#include "kwel/network/send_buffers.h"

namespace kwel::network {

// Packs a frame's pixels and audio back to back into one pooled buffer and pairs it with a header
// that describes exactly those bytes. make() does the copying; without_audio() builds a second
// frame over the same buffer, which lives until the last frame sharing it is gone.
outgoing_frame::outgoing_frame(const image_header& header, std::shared_ptr<const frame_buffer> bytes,
                               std::size_t size, uint64_t sequence)
    : bytes_(std::move(bytes)), size_(size), sequence_(sequence) {
    header_.copy_from(header);
}

std::shared_ptr<const outgoing_frame> outgoing_frame::make(send_buffers& pool, const image_header& header,
                                                           const uint8_t* pixels, const uint8_t* audio,
                                                           std::size_t audio_size, uint64_t sequence,
                                                           std::size_t spare_limit) {
    const std::size_t payload = header.payload_size();
    const std::size_t size = payload + audio_size;
    // The server bounds the frames that wait and those being written; the pool only recycles their memory.
    frame_buffer buffer = pool.take(size, std::numeric_limits<std::size_t>::max(), spare_limit);
    if (!buffer) {
        kwel::core::log()->error("outgoing_frame::make: no memory for a frame of {} bytes", size);
        return nullptr;
    }
    // `pixels` must hold the header's full payload size; `audio` is not read when audio_size is 0.
    std::memcpy(buffer.data(), pixels, payload);
    if (audio_size != 0) std::memcpy(buffer.data() + payload, audio, audio_size);
    auto bytes = std::make_shared<const frame_buffer>(std::move(buffer));
    image_header wire;
    wire.copy_from(header);
    // The receiver works out how many bytes follow from this header, so the field must match the
    // audio really stored.
    wire.buf_size = static_cast<int64_t>(audio_size);
    return std::shared_ptr<const outgoing_frame>(new outgoing_frame(wire, std::move(bytes), size, sequence));
}

std::shared_ptr<const outgoing_frame> outgoing_frame::without_audio() const {
    image_header wire;
    wire.copy_from(header_);
    wire.buf_size = 0;
    // Pixels come first in the buffer, so shortening the size to the payload is enough to drop the
    // audio: 1000 bytes of pixels and 200 of audio become a body of 1000.
    return std::shared_ptr<const outgoing_frame>(
        new outgoing_frame(wire, bytes_, header_.payload_size(), sequence_));
}

}  // namespace kwel::network
