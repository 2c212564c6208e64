// Interfaces that separate the frame transport from its users: publisher, receiver and receive-buffer pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "kwel/network/frame_buffer.h"
#include "kwel/network/image_header.h"

namespace kwel::network {

// What a frame source holds to publish frames.
class server_consumer {
public:
    virtual ~server_consumer() = default;
    // One frame: the header, then `size` bytes of pixels.
    virtual void send_data(const image_header& header, const uint8_t* pixels, std::size_t size) = 0;
    // The same with a third part, the audio.
    virtual void send_data(const image_header& header, const uint8_t* pixels, std::size_t size,
                           const uint8_t* audio, std::size_t audio_size) = 0;
    virtual void stop() = 0;
    // Whether anybody receives.
    virtual bool has_clients() = 0;
    // The frame the publisher keeps for re-sending.
    virtual const image_header& get_cache_header() const = 0;
    virtual std::span<const uint8_t> get_cache_data() const = 0;
    // A buffer for the next frame's `size` pixel bytes, to fill and hand to send_frame; a publisher that
    // keeps buffers sends it without a copy. Empty when the sender takes no more frames for now (the
    // frame is then dropped). This default is a plain heap buffer.
    virtual frame_buffer frame_buffer_for(std::size_t size) { return frame_buffer(size); }
    // One frame whose pixels are in a buffer from frame_buffer_for; the audio (none when null or 0 bytes)
    // is copied. An empty buffer sends nothing.
    virtual void send_frame(const image_header& header, frame_buffer pixels, const uint8_t* audio,
                            std::size_t audio_size) {
        if (pixels) send_data(header, pixels.data(), pixels.size(), audio, audio_size);
    }
};

// What a frame user holds to receive frames.
class client_base {
public:
    virtual ~client_base() = default;
    // Starts receiving; `callback` runs when the receiver considers the connection lost.
    virtual bool start(std::function<void()> callback) = 0;
    virtual void stop() = 0;
};

// The buffers a receiver fills. Contract:
// - request runs on the receiver's thread at most once per accepted header, before any payload byte is
//   written to the slot (a receiver may collect a frame elsewhere first and ask once it is whole); on
//   success it answers a slot >= 0 and stores a buffer of at least pixel_bytes through `pixels` and, when
//   aux_bytes is not 0 and `aux` is not null, one of at least aux_bytes through `aux`; with no free slot
//   it answers a negative value and touches nothing. The last argument is always false.
// - finalize runs exactly once for a slot whose payload arrived whole, after its last byte was written;
//   the pool passes the frame on and takes the slot back.
// - cancel gives back a slot that will not be finalized (a part missing, short or long, or an error).
// - Receivers never touch a slot's buffers after finalize or cancel.
// - adopt, in place of request, hands the pool a whole frame in storage the receiver made (the messaging
//   library's message): the pool keeps `owner` until the slot comes back, so the payload is not copied. It
//   answers a slot as request does, or k_not_adopted from a pool that only fills its own buffers; the
//   receiver then requests a slot and copies. The slot is finalized as any other.
class memory_pool {
public:
    static constexpr int k_not_adopted = -2;
    struct adopted_frame {
        std::shared_ptr<void> owner;  // keeps the bytes alive; dropped when the slot is given back
        unsigned char* pixels = nullptr;
        std::size_t pixel_bytes = 0;
        unsigned char* aux = nullptr;
        std::size_t aux_bytes = 0;
    };

    virtual ~memory_pool() = default;
    virtual int request(unsigned char** pixels, std::size_t pixel_bytes, unsigned char** aux,
                        std::size_t aux_bytes, bool reserved) = 0;
    virtual void finalize(int slot, const image_header& header) = 0;
    virtual void cancel(int slot) = 0;
    virtual int adopt(adopted_frame) { return k_not_adopted; }
};

}  // namespace kwel::network
