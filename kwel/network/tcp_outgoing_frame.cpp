// Making a shared outgoing frame: one copy of the header, pixels and audio in pages of its own.
#include "kwel/network/tcp_outgoing_frame.h"

#include <cstring>
#include <utility>

#include "kwel/core/logger.h"

namespace kwel::network {

outgoing_frame::outgoing_frame(const image_header& header,
                               std::shared_ptr<const kwel::core::page_buffer> bytes, std::size_t size,
                               uint64_t sequence)
    : bytes_(std::move(bytes)), size_(size), sequence_(sequence) {
    header_.copy_from(header);
}

std::shared_ptr<const outgoing_frame> outgoing_frame::make(const image_header& header, const uint8_t* pixels,
                                                           const uint8_t* audio, std::size_t audio_size,
                                                           uint64_t sequence) {
    const std::size_t payload = header.payload_size();
    const std::size_t size = payload + audio_size;
    auto bytes = std::make_shared<kwel::core::page_buffer>();
    if (!bytes->fit(size, 0)) {
        kwel::core::log()->error("outgoing_frame::make: no memory for a frame of {} bytes", size);
        return nullptr;
    }
    std::memcpy(bytes->data(), pixels, payload);
    if (audio_size != 0) std::memcpy(bytes->data() + payload, audio, audio_size);
    image_header wire;
    wire.copy_from(header);
    wire.buf_size = static_cast<int64_t>(audio_size);
    return std::shared_ptr<const outgoing_frame>(new outgoing_frame(wire, std::move(bytes), size, sequence));
}

std::shared_ptr<const outgoing_frame> outgoing_frame::without_audio() const {
    image_header wire;
    wire.copy_from(header_);
    wire.buf_size = 0;
    return std::shared_ptr<const outgoing_frame>(
        new outgoing_frame(wire, bytes_, header_.payload_size(), sequence_));
}

}  // namespace kwel::network
