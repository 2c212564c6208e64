// Registration of frame-completion callbacks with the render system.
#include "kwel/system/render_system.h"

#include "kwel/system/metal/metal_backend.h"
#include "kwel/system/task_manager.h"

namespace kwel::system {

void render_system::on_frame_complete(std::function<void()> callback) {
    if (!task_manager::is_running()) return;
    std::lock_guard lock(frame_callbacks_mutex);
    on_frame_complete_backend(*this, std::move(callback));
}

}  // namespace kwel::system
