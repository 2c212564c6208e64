// The render system's frame state shared by the shell, the profiler and the resource registry.
#include "kwel/system/render_system.h"

namespace kwel::system {

render_system* render_system::ptr = nullptr;

void render_system::reset_current_frame_profilers() {
    current_cpu_ranges().clear();
    current_gpu_ranges().clear();
}

}  // namespace kwel::system
