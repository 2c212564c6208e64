// Stages of one frame on the TCP stream: header checks, pool slot or staging, payload and audio, or discard.
#include "kwel/network/tcp_frame_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kwel/core/logger.h"
#include "kwel/network/wall_clock.h"

namespace kwel::network {

// Turns a byte stream into pool frames with a small state machine that its caller drives by
// alternating next(), which says where bytes go, and received(), which counts them. remaining_
// holds what the current stage still lacks; when it reaches 0 the stage changes. A complete header
// leads to the pixels and audio of a pool slot, to the staging buffer for a frame larger than any
// read whole so far, or to discard when the pool has no slot. Every route returns to the header
// stage once the body has been consumed.
tcp_frame_reader::tcp_frame_reader(memory_pool& pool) : pool_(pool) {
    remaining_ = sizeof(header_);
}

tcp_frame_reader::~tcp_frame_reader() {
    if (slot_ >= 0) pool_.cancel(slot_);
}

// Positions are derived from what is left: with a payload of 1000 bytes and 400 remaining, the
// next byte goes to offset 600.
tcp_frame_reader::target tcp_frame_reader::next() {
    switch (stage_) {
        case stage::header:
            return {reinterpret_cast<unsigned char*>(&header_) + (sizeof(header_) - remaining_),
                    static_cast<std::size_t>(remaining_)};
        case stage::pixels:
            return {pixels_ + (payload_ - remaining_), static_cast<std::size_t>(remaining_)};
        case stage::audio:
            return {audio_ + (audio_size_ - remaining_), static_cast<std::size_t>(remaining_)};
        case stage::staged:
            // Offers just the room grown so far, not the whole body, so the declared size alone
            // does not commit memory.
            return {staged_.data() + staged_filled_,
                    static_cast<std::size_t>(staged_.size() - staged_filled_)};
        case stage::discard:
            break;
    }
    return {scratch_.get(), static_cast<std::size_t>(std::min<uint64_t>(remaining_, k_scratch_size))};
}

bool tcp_frame_reader::received(std::size_t bytes) {
    // The clamp keeps the unsigned remaining_ from wrapping below zero.
    const uint64_t n = std::min<uint64_t>(bytes, remaining_);
    remaining_ -= n;
    if (stage_ == stage::staged) {
        staged_filled_ += n;
        if (remaining_ != 0 && staged_filled_ == staged_.size()) grow_staging();
    }
    if (remaining_ != 0) return true;
    switch (stage_) {
        case stage::header:
            return accept_header();
        case stage::pixels:
            // A frame without audio skips that stage, which would otherwise offer a target of size
            // 0.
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
        case stage::staged:
            hand_over_staged();
            return true;
        case stage::discard:
            ++discarded_;
            next_header();
            return true;
    }
    return true;
}

bool tcp_frame_reader::accept_header() {
    // Stamped locally once the header is complete, replacing what the wire carried; finalize()
    // passes it on with the header.
    header_.receive_time = system_now_us();
    // The same limits as the ZeroMQ subscriber: magic, sizes, format, payload and audio size.
    if (!header_.passes_receive_limits()) {
        kwel::core::log()->error(
            "client: header outside the receive limits ({}x{} format {} audio {}); closing", header_.width,
            header_.height, static_cast<int>(header_.pixel_format), header_.buf_size);
        return false;
    }
    kwel::core::log()->debug("client::read_header {}x{}x{}", header_.width, header_.height,
                             header_.bytes_per_pixel & 7);
    payload_ = header_.payload_size();
    audio_size_ = static_cast<uint64_t>(header_.buf_size);
    const uint64_t body = payload_ + audio_size_;
    // trusted_ starts at 1 MiB, so a first frame of 3 MiB is staged and a second of the same size
    // goes straight to its slot.
    if (body > trusted_) {
        stage_ = stage::staged;
        remaining_ = body;
        staged_filled_ = 0;
        grow_staging();
        return true;
    }
    if (!request_slot()) {
        start_discard(body);
        return true;
    }
    stage_ = stage::pixels;
    remaining_ = payload_;
    return true;
}

bool tcp_frame_reader::request_slot() {
    // Cleared first so that pointers left from the previous frame cannot pass for buffers of this
    // slot.
    pixels_ = nullptr;
    audio_ = nullptr;
    slot_ = pool_.request(&pixels_, payload_, audio_size_ != 0 ? &audio_ : nullptr, audio_size_, false);
    if (slot_ >= 0 && (pixels_ == nullptr || (audio_size_ != 0 && audio_ == nullptr))) {
        kwel::core::log()->error("client: pool slot {} came without buffers; frame discarded", slot_);
        pool_.cancel(slot_);
        slot_ = -1;
    }
    return slot_ >= 0;
}

void tcp_frame_reader::start_discard(uint64_t bytes) {
    if (!scratch_) scratch_ = std::make_unique<unsigned char[]>(k_scratch_size);
    stage_ = stage::discard;
    remaining_ = bytes;
}

void tcp_frame_reader::grow_staging() {
    const uint64_t body = staged_filled_ + remaining_;
    // Doubles from 1 MiB up to the body size: a 5 MiB body asks for 1, 2, 4 and then 5 MiB, if the
    // buffer takes exactly the capacity asked for.
    const uint64_t capacity = std::min(body, std::max(k_unstaged_bytes, uint64_t{staged_.size()} * 2));
    // Refused memory ends the stream like an allocation that throws (the failure is logged).
    if (!staged_.fit(capacity, 0)) throw std::bad_alloc();
}

void tcp_frame_reader::hand_over_staged() {
    // Raised before the slot is requested, so a frame that ends up discarded still counts as proof
    // of size.
    trusted_ = std::max(trusted_, payload_ + audio_size_);  // the peer did send this much
    const bool slot = request_slot();
    if (slot) {
        std::memcpy(pixels_, staged_.data(), payload_);
        if (audio_size_ != 0) std::memcpy(audio_, staged_.data() + payload_, audio_size_);
    }
    staged_.reset();
    staged_filled_ = 0;
    if (slot) return finish_frame();
    ++discarded_;
    next_header();
}

void tcp_frame_reader::finish_frame() {
    kwel::core::log()->debug("client::read_data read({}) == expected_size({}) req_id({})",
                             payload_ + audio_size_, payload_, slot_);
    const int slot = slot_;
    // The slot is let go and the stage reset before finalize(), so if that call throws, the
    // destructor does not cancel a slot already handed over. next_header() leaves header_ itself
    // intact for the call.
    slot_ = -1;
    next_header();
    ++delivered_;
    pool_.finalize(slot, header_);
}

void tcp_frame_reader::next_header() {
    stage_ = stage::header;
    remaining_ = sizeof(header_);
}

}  // namespace kwel::network
