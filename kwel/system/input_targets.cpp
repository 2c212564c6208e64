// The input script's item rectangles: a map guarded by one mutex, aged by frame.
#include "kwel/system/input_targets.h"

#include <imgui.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

namespace kwel::system::input_targets {

namespace {

// Keeps the latest rectangle for each name in one shared registry. mark stamps entries with a
// frame counter that next_frame advances to drop old ones. The flag is first read without the
// lock, so recording costs little while off; the map and counter are touched only under the mutex.
struct entry {
    rect r;
    std::uint64_t frame = 0;
};

struct registry {
    std::atomic<bool> on{false};
    std::mutex mutex;
    std::map<std::string, entry, std::less<>> items;
    std::uint64_t frame = 0;
};

registry& state() {
    static registry r;
    return r;
}

}  // namespace

void enable(bool on) {
    registry& r = state();
    std::lock_guard lock(r.mutex);
    r.on = on;
    if (!on) r.items.clear();
}

bool enabled() {
    return state().on.load(std::memory_order_relaxed);
}

void mark_last_item(const std::string& name) {
    registry& r = state();
    if (!r.on.load(std::memory_order_relaxed) || !ImGui::GetCurrentContext()) return;
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    // mark takes the mutex itself; holding it here would deadlock, as std::mutex is not recursive.
    mark(name, {min.x, min.y, max.x, max.y});
}

void mark(const std::string& name, const rect& area) {
    registry& r = state();
    if (!r.on.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(r.mutex);
    r.items[name] = {area, r.frame};
}

std::optional<rect> find(const std::string& name) {
    registry& r = state();
    std::lock_guard lock(r.mutex);
    const auto found = r.items.find(name);
    if (found == r.items.end()) return std::nullopt;
    return found->second.r;
}

void next_frame() {
    registry& r = state();
    if (!r.on.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(r.mutex);
    ++r.frame;
    // A rectangle marked in frame 5 survives frame 7 (5 + 2 is not below 7) and goes in frame 8.
    std::erase_if(r.items, [&](const auto& item) { return item.second.frame + 2 < r.frame; });
}

}  // namespace kwel::system::input_targets
