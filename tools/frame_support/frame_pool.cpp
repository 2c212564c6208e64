// Slot bookkeeping of the small receive pool; slot buffers grow once and are reused afterwards.
#include "frame_pool.h"

namespace tool {

frame_pool::frame_pool(int slots, consumer on_frame) : on_frame_(std::move(on_frame)), slots_(slots) {}

int frame_pool::request(unsigned char** pixels, std::size_t pixel_bytes, unsigned char** aux,
                        std::size_t aux_bytes, bool) {
    ++requests_;
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        auto& slot = slots_[i];
        if (slot.taken) continue;
        if (slot.pixels.size() < pixel_bytes) slot.pixels.resize(pixel_bytes);
        if (slot.audio.size() < aux_bytes) slot.audio.resize(aux_bytes);
        slot.pixel_bytes = pixel_bytes;
        slot.audio_bytes = aux_bytes;
        slot.taken = true;
        *pixels = slot.pixels.data();
        if (aux_bytes != 0 && aux != nullptr) *aux = slot.audio.data();
        return static_cast<int>(i);
    }
    return -1;
}

void frame_pool::finalize(int slot, const kwel::network::image_header& header) {
    {
        std::lock_guard lock(mutex_);
        if (slot < 0 || slot >= static_cast<int>(slots_.size()) || !slots_[slot].taken) {
            ++misuses_;
            return;
        }
    }
    const auto& state = slots_[slot];
    if (on_frame_)
        on_frame_({header, state.pixels.data(), state.pixel_bytes, state.audio.data(), state.audio_bytes});
    ++finalized_;
    release(slot);
}

void frame_pool::cancel(int slot) {
    if (release(slot)) ++cancelled_;
}

bool frame_pool::release(int slot) {
    std::lock_guard lock(mutex_);
    if (slot < 0 || slot >= static_cast<int>(slots_.size()) || !slots_[slot].taken) {
        ++misuses_;
        return false;
    }
    slots_[slot].taken = false;
    return true;
}

int frame_pool::free_slots() const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& slot : slots_) count += slot.taken ? 0 : 1;
    return count;
}

}  // namespace tool
