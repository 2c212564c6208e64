// Wall-clock time in microseconds since the epoch: the receive time of TCP frames and beacon ages.
#pragma once

#include <chrono>
#include <cstdint>

namespace kwel::network {

inline int64_t system_now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace kwel::network
