// Shared by the frame transport benchmarks: frames stamped with their number at both ends, the check of a
// received one, and the memcpy of the same size that the rates are compared with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frame_pool.h"
#include "kwel/network/steady_clock.h"

namespace bench {

// Writes frame number `n` into the first and the last eight bytes of a frame of `size` bytes.
inline void stamp_frame(unsigned char* data, std::size_t size, uint64_t n) {
    std::memcpy(data, &n, sizeof(n));
    std::memcpy(data + size - sizeof(n), &n, sizeof(n));
}

// True when both ends of a received frame carry the number its header's frame_time names.
inline bool stamp_intact(const tool::received_frame& frame) {
    uint64_t head = 0, tail = 0;
    std::memcpy(&head, frame.pixels, sizeof(head));
    std::memcpy(&tail, frame.pixels + frame.pixel_bytes - sizeof(tail), sizeof(tail));
    return head == tail && head == static_cast<uint64_t>(frame.header.frame_time);
}

// Seconds per byte of a single-thread memcpy between two warm buffers of `size` bytes, over about half a
// second: measured like the transport, through whatever else the machine is doing.
inline double memcpy_seconds_per_byte(std::size_t size) {
    namespace kn = kwel::network;
    std::vector<unsigned char> source(size, 1), target(size, 2);
    std::memcpy(target.data(), source.data(), size);
    std::size_t bytes = 0;
    const auto start = kn::steady_now_ns();
    auto now = start;
    while (now - start < 500000000) {
        std::memcpy(target.data(), source.data(), size);
        asm volatile("" : : "r"(target.data()) : "memory");
        bytes += size;
        now = kn::steady_now_ns();
    }
    return static_cast<double>(now - start) * 1e-9 / static_cast<double>(bytes);
}

}  // namespace bench
