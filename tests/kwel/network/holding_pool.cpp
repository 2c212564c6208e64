// Slot bookkeeping of the holding pool, and the pattern bytes.
#include "holding_pool.h"

#include "frame_pattern.h"

namespace network_test {

// Sharing fill_pattern with the tools keeps both sides on the same bytes; pattern(4, 254) gives
// 254, 255, 0, 1.
std::vector<uint8_t> pattern(std::size_t size, uint64_t n) {
    std::vector<uint8_t> bytes(size);
    tool::fill_pattern(bytes.data(), size, n);
    return bytes;
}

// The number of slots is fixed here; no method adds or removes one.
holding_pool::holding_pool(int slots) : slots_(slots) {}

// Hands out the lowest free slot. When all are taken it returns -1 and leaves both output pointers
// as they were.
int holding_pool::request(unsigned char** pixels, std::size_t pixel_bytes, unsigned char** aux,
                          std::size_t aux_bytes, bool) {
    std::lock_guard lock(mutex_);
    ++requests_;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        auto& slot = slots_[i];
        if (slot.taken) continue;
        slot.taken = true;
        // Zeroing a reused buffer keeps bytes of an earlier frame from passing as received ones.
        // The pointer stays good while the slot is taken, since only a new request resizes the
        // buffer.
        slot.pixels.assign(pixel_bytes, 0);
        slot.audio.assign(aux_bytes, 0);
        *pixels = slot.pixels.data();
        if (aux != nullptr && aux_bytes != 0) *aux = slot.audio.data();
        return static_cast<int>(i);
    }
    ++refusals_;
    return -1;
}

void holding_pool::finalize(int slot, const kwel::network::image_header& header) {
    std::lock_guard lock(mutex_);
    frame received;
    received.header.copy_from(header);
    // Copied, not moved, so the slot keeps its buffer; at() throws for an index outside the pool.
    received.pixels = slots_.at(slot).pixels;
    received.audio = slots_.at(slot).audio;
    frames_.push_back(std::move(received));
}

void holding_pool::cancel(int slot) {
    std::lock_guard lock(mutex_);
    ++cancels_;
    slots_.at(slot).taken = false;
}

void holding_pool::release_all() {
    std::lock_guard lock(mutex_);
    // This also frees slots requested but not yet finalized, so call it only when no frame is
    // being filled.
    for (auto& slot : slots_) slot.taken = false;
}

std::vector<holding_pool::frame> holding_pool::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

int holding_pool::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int holding_pool::refusals() const {
    std::lock_guard lock(mutex_);
    return refusals_;
}

int holding_pool::cancels() const {
    std::lock_guard lock(mutex_);
    return cancels_;
}

}  // namespace network_test
