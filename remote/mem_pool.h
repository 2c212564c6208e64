// The viewer's 16-slot receive pool: producers write frames straight into a slot, the sink uploads them.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "kwel/network/transport.h"
#include "kwel/system/ring_buffer.h"

namespace qel {

class mem_pool final : public kwel::network::memory_pool {
public:
    static constexpr int slot_count = 16;
    // A slot's buffer is given back to the allocator and made anew when a request needs less than half
    // of it and the difference is at least this much: one large frame does not pin 16 large buffers.
    static constexpr std::size_t k_shrink_slack = std::size_t(16) << 20;

    // The sink runs on the producer's thread with the slot's pixels and the frame's header. It answers
    // true when it keeps reading the pixels after it returns; it then hands the slot back through
    // release_pixels once it is done. False gives the slot back when the sink returns.
    using sink_fn =
        std::function<bool(const unsigned char* pixels, const kwel::network::image_header& header)>;

    explicit mem_pool(sink_fn sink);

    int request(unsigned char** pixels, std::size_t pixel_bytes, unsigned char** aux, std::size_t aux_bytes,
                bool flag) override;
    void finalize(int slot, const kwel::network::image_header& header) override;
    void cancel(int slot) override;

    // Gives back the slot whose pixel buffer starts at pixels; unknown pointers are ignored.
    void release_pixels(const unsigned char* pixels);

    // Inspection for tests and the benchmark.
    std::size_t free_count() const { return free_slots.size(); }
    std::size_t pixel_capacity(int slot) const;
    std::size_t held_bytes() const;

private:
    void give_back(int slot);

    kwel::system::ring_buffer<int, slot_count> free_slots;
    std::array<std::vector<unsigned char>, slot_count> pixel_buffers;
    std::array<std::vector<unsigned char>, slot_count> aux_buffers;
    // Where each slot's pixels start, readable from any thread (release_pixels runs on the uploader's).
    std::array<std::atomic<const unsigned char*>, slot_count> pixel_starts{};
    sink_fn sink;
};

}  // namespace qel
