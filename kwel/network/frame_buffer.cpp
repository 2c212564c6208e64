// Ownership of a lent frame buffer: moves, and the return of its bytes when the holder is done.
#include "kwel/network/frame_buffer.h"

#include "kwel/network/send_buffers.h"

namespace kwel::network {

frame_buffer::frame_buffer(std::size_t size) {
    kwel::core::page_buffer pages;
    if (size != 0 && !pages.fit(size, 0, kwel::core::page_use::at_once)) return;
    held_ = new lease{nullptr, std::move(pages), size};
}

frame_buffer& frame_buffer::operator=(frame_buffer&& other) noexcept {
    if (this != &other) {
        if (held_) release(held_);
        held_ = std::exchange(other.held_, nullptr);
    }
    return *this;
}

frame_buffer::~frame_buffer() {
    if (held_) release(held_);
}

void frame_buffer::release(lease* held) {
    std::unique_ptr<lease> ending(held);
    if (ending->owner) ending->owner->put_back(std::move(ending->pages), ending->size);
}

}  // namespace kwel::network
