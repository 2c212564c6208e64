// Stages of one frame on the TCP stream: header checks, pool slot, payload and audio, or discard.
#include "kwel/network/tcp_frame_reader.h"

#include <algorithm>

#include "kwel/core/logger.h"
#include "kwel/network/wall_clock.h"

namespace kwel::network {

tcp_frame_reader::tcp_frame_reader(memory_pool& pool) : pool_(pool) {
    remaining_ = sizeof(header_);
}

tcp_frame_reader::~tcp_frame_reader() {
    if (slot_ >= 0) pool_.cancel(slot_);
}

tcp_frame_reader::target tcp_frame_reader::next() {
    switch (stage_) {
        case stage::header:
            return {reinterpret_cast<unsigned char*>(&header_), static_cast<std::size_t>(remaining_)};
        case stage::pixels:
            return {pixels_, static_cast<std::size_t>(remaining_)};
        case stage::audio:
            return {audio_, static_cast<std::size_t>(remaining_)};
        case stage::discard:
            break;
    }
    return {scratch_.get(), static_cast<std::size_t>(std::min<uint64_t>(remaining_, k_scratch_size))};
}

bool tcp_frame_reader::filled() {
    switch (stage_) {
        case stage::header:
            return accept_header();
        case stage::pixels:
            if (audio_size_ != 0) {
                stage_ = stage::audio;
                remaining_ = audio_size_;
            } else {
                finish_frame();
            }
            return true;
        case stage::audio:
            finish_frame();
            return true;
        case stage::discard:
            remaining_ -= std::min<uint64_t>(remaining_, k_scratch_size);
            if (remaining_ == 0) {
                ++discarded_;
                stage_ = stage::header;
                remaining_ = sizeof(header_);
            }
            return true;
    }
    return true;
}

bool tcp_frame_reader::accept_header() {
    header_.receive_time = system_now_us();
    // The same limits as the ZeroMQ subscriber: magic, sizes, format, payload and audio size.
    if (!header_.passes_receive_limits()) {
        kwel::core::log()->error(
            "client: header outside the receive limits ({}x{} format {} audio {}); closing", header_.width,
            header_.height, static_cast<int>(header_.pixel_format), header_.buf_size);
        return false;
    }
    payload_ = header_.payload_size();
    audio_size_ = static_cast<uint64_t>(header_.buf_size);
    pixels_ = nullptr;
    audio_ = nullptr;
    slot_ = pool_.request(&pixels_, payload_, audio_size_ != 0 ? &audio_ : nullptr, audio_size_, false);
    if (slot_ >= 0 && (pixels_ == nullptr || (audio_size_ != 0 && audio_ == nullptr))) {
        kwel::core::log()->error("client: pool slot {} came without buffers; frame discarded", slot_);
        pool_.cancel(slot_);
        slot_ = -1;
    }
    if (slot_ < 0) {
        start_discard(payload_ + audio_size_);
        return true;
    }
    stage_ = stage::pixels;
    remaining_ = payload_;
    return true;
}

void tcp_frame_reader::start_discard(uint64_t bytes) {
    if (!scratch_) scratch_ = std::make_unique<unsigned char[]>(k_scratch_size);
    stage_ = stage::discard;
    remaining_ = bytes;
}

void tcp_frame_reader::finish_frame() {
    const int slot = slot_;
    slot_ = -1;
    stage_ = stage::header;
    remaining_ = sizeof(header_);
    ++delivered_;
    pool_.finalize(slot, header_);
}

}  // namespace kwel::network
