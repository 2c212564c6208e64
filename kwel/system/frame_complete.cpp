// Frame-completion callbacks: collected per command buffer, run on the main thread after completion.
#include "kwel/system/backend.h"
#include "kwel/system/render_system.h"
#include "kwel/system/task_manager.h"

namespace kwel::system {

namespace {
// Callbacks are handed to the back end under frame_callbacks_mutex and wait in lists that the
// process methods move out under the same lock. The lists run only after that lock is released,
// either as one main-thread task or directly in the caller. Registration and the two queueing
// paths do nothing unless the task manager is running.
bool task_manager_running() {
    return task_manager::ptr && task_manager::ptr->is_running();
}

void run_all(const std::vector<std::function<void()>>& callbacks) {
    for (const auto& callback : callbacks)
        if (callback) callback();
}

void queue_on_main_thread(std::vector<std::function<void()>> callbacks) {
    if (callbacks.empty()) return;
    // The closure captures a shared pointer, so copying the queued function does not copy the
    // callbacks.
    auto shared = std::make_shared<std::vector<std::function<void()>>>(std::move(callbacks));
    task_manager::ptr->enqueue_main_thread("", [shared] { run_all(*shared); });
}
}  // namespace

void render_system::on_frame_complete(std::function<void()> callback) {
    if (!task_manager_running()) return;
    std::lock_guard lock(frame_callbacks_mutex);
    on_frame_complete_backend(*this, std::move(callback));
}

void render_system::process_frame_complete_callbacks_for_buffer(MTL::CommandBuffer* buffer) {
    if (!buffer || !task_manager_running()) return;
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(frame_callbacks_mutex);
        const auto found = frame_callbacks.find(buffer);
        if (found == frame_callbacks.end()) return;
        callbacks = std::move(found->second);
        // The entry is erased because its key is only a pointer, which a later command buffer may
        // reuse.
        frame_callbacks.erase(found);
    }
    queue_on_main_thread(std::move(callbacks));
}

void render_system::process_async_frame_complete_callbacks() {
    if (!task_manager_running()) return;
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(frame_callbacks_mutex);
        callbacks.swap(async_frame_callbacks);
    }
    queue_on_main_thread(std::move(callbacks));
}

void render_system::process_frame_complete_callbacks() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(frame_callbacks_mutex);
        // The per-buffer method rejects null, so the list under the null key is left to this one;
        // indexing creates an empty list when there is none.
        callbacks.swap(frame_callbacks[nullptr]);
    }
    run_all(callbacks);
}

void render_system::drop_frame_complete_callbacks() {
    std::lock_guard lock(frame_callbacks_mutex);
    frame_callbacks.clear();
    async_frame_callbacks.clear();
}

}  // namespace kwel::system
