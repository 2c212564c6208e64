// Leasing and recycling of outgoing payload buffers between sends.
#include "kwel/network/send_buffers.h"

#include <cstring>
#include <limits>
#include <utility>

namespace kwel::network {

frame_buffer send_buffers::take(std::size_t size, std::size_t limit) {
    storage found;
    {
        std::lock_guard lock(mutex_);
        if (in_flight_ > 0 && (in_flight_ > limit || size > limit - in_flight_)) return {};
        in_flight_ += size;
        auto fits = spare_.begin();
        while (fits != spare_.end() && fits->capacity < size) ++fits;
        if (fits != spare_.end()) {
            found = std::move(*fits);
            spare_.erase(fits);
        } else if (!spare_.empty()) {
            // Frames grew: the oldest spare, too small now, is freed rather than held forever.
            spare_.erase(spare_.begin());
        }
    }
    return lease_out(std::move(found), size);
}

frame_buffer send_buffers::lease_out(storage found, std::size_t size) {
    try {
        if (!found.data) found = {std::unique_ptr<uint8_t[]>(new uint8_t[size]), size};
        return frame_buffer(
            new frame_buffer::lease{shared_from_this(), std::move(found.data), found.capacity, size});
    } catch (...) {
        put_back({}, size);  // the bytes counted in flight were never handed out
        throw;
    }
}

zmq::message_t send_buffers::into_message(frame_buffer buffer) {
    frame_buffer::lease* held = std::exchange(buffer.held_, nullptr);
    if (!held) return zmq::message_t();
    try {
        // From here the message owns the lease; its free function ends it.
        return zmq::message_t(held->data.get(), held->size, &send_buffers::give_back, held);
    } catch (...) {
        frame_buffer::release(held);
        throw;
    }
}

zmq::message_t send_buffers::copy_into_message(const void* data, std::size_t size) {
    frame_buffer buffer = take(size, std::numeric_limits<std::size_t>::max());
    std::memcpy(buffer.data(), data, size);
    return into_message(std::move(buffer));
}

void send_buffers::give_back(void*, void* hint) {
    frame_buffer::release(static_cast<frame_buffer::lease*>(hint));
}

std::size_t send_buffers::bytes_in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
}

void send_buffers::put_back(storage spare, std::size_t used) {
    std::lock_guard lock(mutex_);
    in_flight_ -= used;
    if (spare.data && spare_.size() < k_max_spare) spare_.push_back(std::move(spare));
}

}  // namespace kwel::network
