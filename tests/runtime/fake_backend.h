// Test back end: counts GPU objects instead of making them, so registry bookkeeping can be checked.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

namespace fake_backend {

struct counters {
    std::atomic<int> created{0};   // GPU texture objects made
    std::atomic<int> released{0};  // GPU texture objects released
    std::atomic<int> uploads{0};   // uploads into an existing texture
    std::atomic<int> frame_callbacks{0};
};

counters& stats();
// GPU texture objects alive now.
int live_textures();
void reset();

}  // namespace fake_backend
