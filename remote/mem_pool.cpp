// The viewer's receive pool: FIFO of free slots, a stack of spare page buffers, adopted frame storage.
#include "remote/mem_pool.h"

#include <iterator>

namespace qel {

// Lends a fixed number of slots to incoming frames. A slot is taken by request, which supplies
// pool memory, or by adopt, which keeps the caller's storage alive; finalize then offers the frame
// to the sink. If the sink keeps it, the slot stays taken until release_pixels is called with the
// same address; otherwise, or after cancel, give_back frees it. buffers_mutex guards the buffers
// and adopted owners, while pixel_starts maps addresses back to slots.
mem_pool::mem_pool(sink_fn sink_function) : sink(std::move(sink_function)) {
    for (int i = 0; i < slot_count; ++i) free_slots.push(i);
    spare.reserve(slot_count);
}

int mem_pool::request(unsigned char** pixels, std::size_t pixel_bytes, unsigned char** aux,
                      std::size_t aux_bytes, bool) {
    // One thread requests at a time; others only add entries, so emptiness cannot change under us.
    if (free_slots.empty()) return -1;
    int slot = -1;
    if (!free_slots.pop(slot)) return -1;
    const auto i = static_cast<std::size_t>(slot);
    bool fitted = false;
    {
        std::lock_guard lock(buffers_mutex);
        // Takes the most recently returned buffer, leaving older ones at the bottom to age until
        // release_idle drops them.
        if (!spare.empty()) {
            held[i] = std::move(spare.back());
            spare.pop_back();
        }
        fitted =
            held[i].pixels.fit(pixel_bytes, k_shrink_slack, kwel::core::page_use::at_once) &&
            (aux_bytes == 0 || held[i].aux.fit(aux_bytes, k_shrink_slack, kwel::core::page_use::at_once));
    }
    if (!fitted) {
        give_back(slot);
        return -1;
    }
    unsigned char* data = held[i].pixels.data();
    // Publishes the address by which finalize, release_pixels and storage_of find the frame.
    pixel_starts[i].store(data);
    if (pixels) *pixels = data;
    if (aux_bytes > 0 && aux) *aux = held[i].aux.data();
    return slot;
}

int mem_pool::adopt(adopted_frame frame) {
    if (!frame.owner || !frame.pixels) return -1;
    int slot = -1;
    if (!free_slots.pop(slot)) return -1;
    const auto i = static_cast<std::size_t>(slot);
    {
        std::lock_guard lock(buffers_mutex);
        // Stored before the address is published, so that storage_of never finds the address
        // without its owner.
        adopted[i] = std::move(frame.owner);
    }
    pixel_starts[i].store(frame.pixels);
    return slot;
}

void mem_pool::finalize(int slot, const kwel::network::image_header& header) {
    if (slot < 0 || slot >= slot_count) return;
    const bool kept = sink && sink(pixel_starts[static_cast<std::size_t>(slot)].load(), header);
    if (!kept) give_back(slot);
}

void mem_pool::cancel(int slot) {
    if (slot < 0 || slot >= slot_count) return;
    give_back(slot);
}

void mem_pool::release_pixels(const unsigned char* pixels) {
    // Free slots hold a null address, so a null argument would match one and free it a second
    // time.
    if (!pixels) return;
    for (int i = 0; i < slot_count; ++i) {
        if (pixel_starts[static_cast<std::size_t>(i)].load() == pixels) return give_back(i);
    }
}

// Returns null for pixels in the pool's own buffers, which tells the caller that they must be
// copied rather than taken over.
std::shared_ptr<void> mem_pool::storage_of(const unsigned char* pixels) const {
    if (!pixels) return nullptr;
    for (std::size_t i = 0; i < slot_count; ++i) {
        if (pixel_starts[i].load() != pixels) continue;
        std::lock_guard lock(buffers_mutex);
        return adopted[i];
    }
    return nullptr;
}

std::size_t mem_pool::release_idle(std::chrono::steady_clock::time_point now) {
    std::vector<buffers> idle;
    {
        std::lock_guard lock(buffers_mutex);
        // The stack's bottom holds the longest unused buffers.
        std::size_t stale = 0;
        while (stale < spare.size() && now - spare[stale].returned >= k_idle) ++stale;
        idle.assign(std::make_move_iterator(spare.begin()), std::make_move_iterator(spare.begin() + stale));
        spare.erase(spare.begin(), spare.begin() + stale);
    }
    std::size_t bytes = 0;
    for (const buffers& b : idle) bytes += b.pixels.size() + b.aux.size();
    return bytes;  // the mappings go when `idle` does, outside the lock
}

std::size_t mem_pool::pixel_capacity(int slot) const {
    std::lock_guard lock(buffers_mutex);
    return slot >= 0 && slot < slot_count ? held[static_cast<std::size_t>(slot)].pixels.size() : 0;
}

// Counts lent and spare buffers; adopted storage is not included.
std::size_t mem_pool::held_bytes() const {
    std::lock_guard lock(buffers_mutex);
    std::size_t total = 0;
    for (const buffers& b : held) total += b.pixels.size() + b.aux.size();
    for (const buffers& b : spare) total += b.pixels.size() + b.aux.size();
    return total;
}

void mem_pool::give_back(int slot) {
    const auto i = static_cast<std::size_t>(slot);
    // Cleared before the slot is pushed as free: afterwards another thread may already have stored
    // a new address here.
    pixel_starts[i].store(nullptr);
    std::shared_ptr<void> storage;  // adopted storage is let go outside the lock
    {
        std::lock_guard lock(buffers_mutex);
        // Stamped under the lock, so spare stays in order of return, which release_idle relies on
        // when it stops at the first recent buffer.
        held[i].returned = std::chrono::steady_clock::now();
        // A slot that held an adopted frame has no buffer of its own, so nothing is added to the
        // stack.
        if (held[i].pixels.size() + held[i].aux.size() > 0) spare.push_back(std::move(held[i]));
        storage = std::move(adopted[i]);
    }
    free_slots.push(slot);
}

}  // namespace qel
