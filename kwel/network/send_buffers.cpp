// Leasing and recycling of outgoing payload buffers between sends.
#include "kwel/network/send_buffers.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <utility>

namespace kwel::network {

frame_buffer send_buffers::take(std::size_t size, std::size_t limit, std::size_t spare_limit) {
    {
        std::lock_guard lock(mutex_);
        spare_limit_ = spare_limit;
    }
    return lend(size, limit);
}

frame_buffer send_buffers::lend(std::size_t size, std::size_t limit) {
    kwel::core::page_buffer found;
    std::vector<kwel::core::page_buffer> dropped;  // unmapped on return, outside the lock
    {
        std::lock_guard lock(mutex_);
        if (in_flight_ > 0 && (in_flight_ > limit || size > limit - in_flight_)) return {};
        in_flight_ += size;
        last_take_ = std::chrono::steady_clock::now();
        // The smallest spare that fits: audio parts then leave the frame-sized spares to frames.
        auto best = spare_.end();
        for (auto it = spare_.begin(); it != spare_.end(); ++it)
            if (it->size() >= size && (best == spare_.end() || it->size() < best->size())) best = it;
        if (best != spare_.end()) {
            spare_bytes_ -= best->size();
            found = std::move(*best);
            spare_.erase(best);
        }
        // A lower spare limit, or new bytes in flight, leave less room to the spares.
        trim_spares(dropped);
    }
    return lease_out(std::move(found), size);
}

frame_buffer send_buffers::lease_out(kwel::core::page_buffer found, std::size_t size) {
    // A new buffer's pages are mapped in as it is made, not one fault at a time during the sender's fill.
    if (!found.data() && !found.fit(size, 0, kwel::core::page_use::at_once)) {
        put_back({}, size);  // the bytes counted in flight were never handed out
        return {};
    }
    return frame_buffer(new frame_buffer::lease{shared_from_this(), std::move(found), size});
}

zmq::message_t send_buffers::into_message(frame_buffer buffer) {
    frame_buffer::lease* held = std::exchange(buffer.held_, nullptr);
    if (!held) return zmq::message_t();
    try {
        // From here the message owns the lease; its free function ends it.
        return zmq::message_t(held->pages.data(), held->size, &send_buffers::give_back, held);
    } catch (...) {
        frame_buffer::release(held);
        throw;
    }
}

zmq::message_t send_buffers::copy_into_message(const void* data, std::size_t size) {
    // Small parts beside a frame: not held to the frames' limit, and they leave the spares' limit alone.
    frame_buffer buffer = lend(size, std::numeric_limits<std::size_t>::max());
    if (!buffer) throw std::bad_alloc();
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

std::size_t send_buffers::spare_bytes() const {
    std::lock_guard lock(mutex_);
    return spare_bytes_;
}

void send_buffers::release_idle_spares(std::size_t kept_bytes, std::chrono::steady_clock::time_point now) {
    std::vector<kwel::core::page_buffer> released;  // unmapped on return, outside the lock
    std::lock_guard lock(mutex_);
    if (now - last_take_ < k_idle) return;
    // Spares are pushed as they come back: the newest are at the end.
    std::size_t first_kept = spare_.size(), bytes = 0;
    while (first_kept > 0 && bytes + spare_[first_kept - 1].size() <= kept_bytes)
        bytes += spare_[--first_kept].size();
    released.assign(std::make_move_iterator(spare_.begin()),
                    std::make_move_iterator(spare_.begin() + static_cast<std::ptrdiff_t>(first_kept)));
    spare_.erase(spare_.begin(), spare_.begin() + static_cast<std::ptrdiff_t>(first_kept));
    spare_bytes_ = bytes;
}

void send_buffers::put_back(kwel::core::page_buffer spare, std::size_t used) {
    std::vector<kwel::core::page_buffer> dropped;  // unmapped on return, outside the lock
    std::lock_guard lock(mutex_);
    in_flight_ -= used;
    if (!spare.data()) return;
    spare_bytes_ += spare.size();
    spare_.push_back(std::move(spare));
    trim_spares(dropped);
}

void send_buffers::trim_spares(std::vector<kwel::core::page_buffer>& dropped) {
    // Spares beyond what the bytes in flight may still grow by would never all be lent (frames grew, or
    // shrank a while ago, or fewer are in flight than were): the smallest make way.
    while (!spare_.empty() && (spare_bytes_ > spare_limit_ || in_flight_ > spare_limit_ - spare_bytes_)) {
        auto smallest = std::min_element(spare_.begin(), spare_.end(),
                                         [](const auto& a, const auto& b) { return a.size() < b.size(); });
        spare_bytes_ -= smallest->size();
        dropped.push_back(std::move(*smallest));
        spare_.erase(smallest);
    }
}

}  // namespace kwel::network
