// One line per received frame, and the wait of the receiving commands for their count, the end or a timeout.
#include "frame_printer.h"

#include <chrono>
#include <cstdio>

#include "frame_pattern.h"

namespace tool {

namespace {

// Receives frames through a pool that calls print for each finished one; print writes the line and
// then counts the frame. print and close change the count and the closed flag under one mutex and
// signal one condition variable, on which wait sleeps. The closed flag is not cleared again, so a
// wait after close returns at once.
constexpr int k_pool_slots = 4;

}  // namespace

// pool_ is the last member, so the mutex and counters its callback uses are built before it and
// destroyed after it.
frame_printer::frame_printer() : pool_(k_pool_slots, [this](const received_frame& frame) { print(frame); }) {}

void frame_printer::print(const received_frame& frame) {
    const auto& h = frame.header;
    std::printf("frame w=%u h=%u format=%s flags=0x%x bytes=%zu audio=%zu fnv=%016llx\n", h.width, h.height,
                kwel::network::pixel_format_to_str(h.pixel_format), static_cast<unsigned>(h.flags),
                frame.pixel_bytes, frame.audio_bytes,
                static_cast<unsigned long long>(fnv1a64(frame.pixels, frame.pixel_bytes)));
    // Flushed before the count goes up, so a caller that wait releases finds the line already
    // written.
    std::fflush(stdout);
    std::lock_guard lock(mutex_);
    ++received_;
    changed_.notify_all();
}

void frame_printer::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

void frame_printer::wait(long long count, long long timeout_ms) {
    std::unique_lock lock(mutex_);
    const auto finished = [&] { return closed_ || (count >= 0 && received_ >= count); };
    if (timeout_ms >= 0) {
        changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), finished);
    } else {
        changed_.wait(lock, finished);
    }
}

long long frame_printer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool frame_printer::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace tool
