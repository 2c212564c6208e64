// The resource registry's queue of delayed actions: run three display frames after they were queued.
#include "kwel/system/resource_system.h"

#include "kwel/core/logger.h"
#include "kwel/system/render_system.h"
#include "kwel/system/task_manager.h"

namespace kwel::system {

// Stores callables with a frame number and runs them once the processed frame reaches that number
// plus three. The two enqueue functions append under the queue mutex, process_delete_queue splits
// off the due items and runs them, and clear_delete_queue discards what is still waiting.
resource_system* resource_system::ptr = nullptr;

uint64_t resource_system::current_frame() const {
    return render_system::ptr ? render_system::ptr->frame.load() : 0;
}

void resource_system::enqueue_custom_action(std::function<void()> action, int frame_offset) {
    if (!task_manager::ptr || !task_manager::ptr->is_running()) return;
    // Queued in frame 10 with an offset of 2, the item stores 12 and becomes due at frame 15.
    const uint64_t frame = current_frame() + static_cast<uint64_t>(frame_offset);
    std::lock_guard lock(m_delete_queue_mutex);
    m_delete_queue.push_back({frame, std::move(action)});
}

void resource_system::enqueue_release(texture handle, int frame, const char* label) {
    (void)frame;
    (void)label;
    if (!texture_is_valid(handle)) return;
    const uint64_t now = current_frame();
    std::lock_guard lock(m_delete_queue_mutex);
    m_delete_queue.push_back({now, [this, handle] { release(handle); }});
}

void resource_system::process_delete_queue(uint64_t frame) {
    std::vector<delete_queue_item> due;
    {
        std::lock_guard lock(m_delete_queue_mutex);
        std::vector<delete_queue_item> waiting;
        // The whole queue is scanned because offsets can put a later frame ahead of an earlier
        // one; both lists keep the queue order.
        for (auto& item : m_delete_queue)
            (item.frame + delete_delay_frames <= frame ? due : waiting).push_back(std::move(item));
        m_delete_queue.swap(waiting);
    }
    // The mutex is free again here, so an action may itself queue another one without deadlocking.
    for (auto& item : due) {
        kwel::core::log()->trace("Deleting resource with frame id:{} in frame:{}", item.frame, frame);
        if (item.action) item.action();
    }
}

void resource_system::clear_delete_queue() {
    std::lock_guard lock(m_delete_queue_mutex);
    m_delete_queue.clear();
}

std::size_t resource_system::delete_queue_size() {
    std::lock_guard lock(m_delete_queue_mutex);
    return m_delete_queue.size();
}

}  // namespace kwel::system
