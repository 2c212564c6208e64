// The viewer's 16-slot receive pool: producers fill a slot or hand over a frame's storage; the sink uploads.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kwel/core/page_buffer.h"
#include "kwel/network/transport.h"
#include "kwel/system/ring_buffer.h"

namespace qel {

class mem_pool final : public kwel::network::memory_pool {
public:
    static constexpr int slot_count = 16;
    // A buffer is given back to the system and made anew when a request needs less than half of it and
    // the difference is at least this much: one large frame does not pin a large buffer.
    static constexpr std::size_t k_shrink_slack = std::size_t(16) << 20;
    // Spare buffers unused for this long are given back to the system (release_idle).
    static constexpr std::chrono::milliseconds k_idle{1000};

    // The sink runs on the producer's thread with the slot's pixels and the frame's header. It answers
    // true when it keeps reading the pixels after it returns; it then hands the slot back through
    // release_pixels once it is done. False gives the slot back when the sink returns.
    using sink_fn =
        std::function<bool(const unsigned char* pixels, const kwel::network::image_header& header)>;

    explicit mem_pool(sink_fn sink);

    // Slot numbers are handed out oldest-free first. The buffers are not tied to a slot: a requested slot
    // takes the spare buffers given back last (warm in memory and cache), so the pool holds as many frames
    // as are in use at once, not one per slot. -1 when no slot is free or no memory is left.
    int request(unsigned char** pixels, std::size_t pixel_bytes, unsigned char** aux, std::size_t aux_bytes,
                bool flag) override;
    void finalize(int slot, const kwel::network::image_header& header) override;
    void cancel(int slot) override;
    // Takes the oldest free slot, as request does, with the frame's own storage instead of a buffer of the
    // pool; the storage is let go when the slot is given back. -1 when no slot is free.
    int adopt(adopted_frame frame) override;

    // Gives back the slot whose pixel buffer starts at pixels; unknown pointers are ignored.
    void release_pixels(const unsigned char* pixels);
    // The adopted storage of the slot whose pixels start at pixels (shared: it outlives the slot's give-back
    // while held); null for a buffer of the pool or an unknown pointer.
    std::shared_ptr<void> storage_of(const unsigned char* pixels) const;
    // Gives spare buffers unused for k_idle back to the system; the bytes released.
    std::size_t release_idle(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

    // Inspection for tests and the benchmark.
    std::size_t free_count() const { return free_slots.size(); }
    std::size_t pixel_capacity(int slot) const;  // of the pool's buffer the slot holds; 0 while it is free
    std::size_t held_bytes() const;  // of every buffer of the pool, held and spare (not adopted storage)

private:
    struct buffers {
        kwel::core::page_buffer pixels, aux;
        std::chrono::steady_clock::time_point returned{};
    };
    void give_back(int slot);

    kwel::system::ring_buffer<int, slot_count> free_slots;
    mutable std::mutex buffers_mutex;
    std::array<buffers, slot_count> held;  // the buffers of each slot between request and give-back
    std::array<std::shared_ptr<void>, slot_count> adopted;  // a slot's storage between adopt and give-back
    std::vector<buffers> spare;                             // a stack: the last given back is taken first
    // Where each slot's pixels start, readable from any thread (release_pixels runs on the uploader's).
    std::array<std::atomic<const unsigned char*>, slot_count> pixel_starts{};
    sink_fn sink;
};

}  // namespace qel
