// The viewer's receive pool: FIFO of free slots, buffers sized to what the accepted frames need.
#include "remote/mem_pool.h"

namespace qel {

namespace {
// Makes the buffer hold at least `bytes`, keeping its bytes when it grows; a buffer far larger than
// needed is released and made anew at the asked size.
unsigned char* fit_buffer(std::vector<unsigned char>& buffer, std::size_t bytes) {
    if (buffer.size() < bytes) {
        buffer.resize(bytes);
    } else if (bytes < buffer.size() / 2 && buffer.size() - bytes >= mem_pool::k_shrink_slack) {
        std::vector<unsigned char>(bytes).swap(buffer);
    }
    return buffer.data();
}
}  // namespace

mem_pool::mem_pool(sink_fn sink_function) : sink(std::move(sink_function)) {
    for (int i = 0; i < slot_count; ++i) free_slots.push(i);
}

int mem_pool::request(unsigned char** pixels, std::size_t pixel_bytes, unsigned char** aux,
                      std::size_t aux_bytes, bool) {
    // One thread requests at a time; others only add entries, so emptiness cannot change under us.
    if (free_slots.empty()) return -1;
    int slot = -1;
    if (!free_slots.pop(slot)) return -1;
    const auto i = static_cast<std::size_t>(slot);
    unsigned char* data = fit_buffer(pixel_buffers[i], pixel_bytes);
    pixel_starts[i].store(data);
    if (pixels) *pixels = data;
    if (aux_bytes > 0) {
        unsigned char* extra = fit_buffer(aux_buffers[i], aux_bytes);
        if (aux) *aux = extra;
    }
    return slot;
}

void mem_pool::finalize(int slot, const kwel::network::image_header& header) {
    if (slot < 0 || slot >= slot_count) return;
    const bool kept = sink && sink(pixel_buffers[static_cast<std::size_t>(slot)].data(), header);
    if (!kept) give_back(slot);
}

void mem_pool::cancel(int slot) {
    if (slot < 0 || slot >= slot_count) return;
    give_back(slot);
}

void mem_pool::release_pixels(const unsigned char* pixels) {
    if (!pixels) return;
    for (int i = 0; i < slot_count; ++i) {
        if (pixel_starts[static_cast<std::size_t>(i)].load() == pixels) return give_back(i);
    }
}

std::size_t mem_pool::pixel_capacity(int slot) const {
    return slot >= 0 && slot < slot_count ? pixel_buffers[static_cast<std::size_t>(slot)].size() : 0;
}

std::size_t mem_pool::held_bytes() const {
    std::size_t total = 0;
    for (int i = 0; i < slot_count; ++i)
        total += pixel_buffers[static_cast<std::size_t>(i)].size() +
                 aux_buffers[static_cast<std::size_t>(i)].size();
    return total;
}

void mem_pool::give_back(int slot) {
    free_slots.push(slot);
}

}  // namespace qel
