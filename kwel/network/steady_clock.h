// Steady-clock time in nanoseconds, the time base of the transport's send and receive stamps.
#pragma once

#include <chrono>
#include <cstdint>

namespace kwel::network {

inline int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace kwel::network
