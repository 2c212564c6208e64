// The deferred task queue.
#include "kwel/core/task_queue.h"

#include <utility>

namespace kwel::core {

void task_queue::queue(std::function<bool()> task) {
    std::lock_guard lock(mutex);
    pending.push_back(std::move(task));
}

void task_queue::execute_all() {
    std::deque<std::function<bool()>> batch;
    {
        std::lock_guard lock(mutex);
        // The swap empties the shared queue at once, so a running task can call queue() without
        // deadlock.
        batch.swap(pending);
    }
    std::deque<std::function<bool()>> again;
    for (auto& task : batch)
        if (!task()) again.push_back(std::move(task));
    std::lock_guard lock(mutex);
    for (auto& task : again) pending.push_back(std::move(task));
}

void task_queue::execute_one() {
    std::lock_guard lock(mutex);
    if (pending.empty()) return;
    // Moved out first, since pop_front destroys the element that held it.
    std::function<bool()> task = std::move(pending.front());
    pending.pop_front();
    task();
}

}  // namespace kwel::core
