// The viewer's frame heap: readied in the background, trimmed to what the newest frames need.
#include "remote/frame_heap.h"

#include <algorithm>

#include "kwel/core/large_allocations.h"
#include "kwel/core/logger.h"
#include "kwel/system/task_manager.h"

namespace qel {

namespace {
constexpr std::size_t k_full_hd_frame_bytes = std::size_t(1920) * 1080 * 4;
// Room in each block for a received message's header and the small allocations made between frames, which
// shift where the frames land.
constexpr std::size_t k_frame_slack = std::size_t(64) << 10;
}  // namespace

frame_heap::frame_heap()
    : frame_heap([](std::function<void()> task) {
          kwel::system::task_manager* tasks = kwel::system::task_manager::ptr;
          return tasks && tasks->enqueue("ready the frame heap", task);
      }) {}

void frame_heap::connected() {
    // What start-up left free goes back first, so that the once-a-second trim keeps the readied memory.
    ready_for(k_full_hd_frame_bytes, true);
}

void frame_heap::frame_shown(std::size_t bytes, clock::time_point now) {
    newest_ = bytes;
    newest_shown_ = now;
}

void frame_heap::tick(clock::time_point now) {
    if (newest_ > readied_for_ && now - newest_shown_ >= k_still_after &&
        (newest_ + k_frame_slack) * k_frames_readied <= k_max_kept)
        ready_for(newest_, false);
}

void frame_heap::ready_for(std::size_t bytes, bool trim_first) {
    const std::size_t block = bytes + k_frame_slack;
    // Asked once per size: a background that refused (stopping) is not asked again at every draw.
    readied_for_ = bytes;
    if (!run_([block, trim_first] {
            if (trim_first) kwel::core::trim_heap(0);
            kwel::core::warm_heap(block, k_frames_readied);
        }))
        kwel::core::log()->warn("frame_heap: the heap is not readied for {}-byte frames", bytes);
}

std::size_t frame_heap::kept_bytes() const {
    return std::clamp(k_frames_kept * newest_, k_min_kept, k_max_kept);
}

void frame_heap::give_back() const {
    kwel::core::trim_heap(kept_bytes());
}

}  // namespace qel
