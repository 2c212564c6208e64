// Recycling of outgoing payload buffers between sends.
#include "kwel/network/send_buffers.h"

#include <cstring>

namespace kwel::network {

struct send_buffers::lease {
    std::shared_ptr<send_buffers> owner;
    buffer storage;
};

zmq::message_t send_buffers::copy_into_message(const void* data, std::size_t size) {
    auto* held = new lease{shared_from_this(), take(size)};
    held->storage.used = size;
    std::memcpy(held->storage.data.get(), data, size);
    return zmq::message_t(held->storage.data.get(), size, &send_buffers::give_back, held);
}

void send_buffers::give_back(void*, void* hint) {
    std::unique_ptr<lease> held(static_cast<lease*>(hint));
    held->owner->put_back(std::move(held->storage));
}

std::size_t send_buffers::bytes_in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
}

send_buffers::buffer send_buffers::take(std::size_t size) {
    {
        std::lock_guard lock(mutex_);
        in_flight_ += size;
        for (auto it = spare_.begin(); it != spare_.end(); ++it) {
            if (it->capacity >= size) {
                buffer found = std::move(*it);
                spare_.erase(it);
                return found;
            }
        }
    }
    return buffer{std::unique_ptr<uint8_t[]>(new uint8_t[size]), size};
}

void send_buffers::put_back(buffer spare) {
    std::lock_guard lock(mutex_);
    in_flight_ -= spare.used;
    if (spare_.size() < k_max_spare) spare_.push_back(std::move(spare));
}

}  // namespace kwel::network
