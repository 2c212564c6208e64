// The resource system's GPU-buffer table: creation through the back end, look-up and release.
#include "kwel/system/metal/metal_backend.h"
#include "kwel/system/resource_system.h"

namespace kwel::system {

gfx_buffer resource_system::new_gfx_buffer(const gfx_buffer_desc& desc) {
    gfx_buffer_backend_create_state state;
    if (!create_gfx_buffer_backend(state, desc)) return {};
    const gfx_buffer handle{m_gfx_buffers.emplace()};
    gfx_buffer_data* slot = m_gfx_buffers.get(handle.id);
    if (!slot) {  // table full: the new buffer goes again
        gfx_buffer_data orphan;
        init_gfx_buffer_backend(orphan, state);
        release_gfx_buffer_backend(orphan);
        return {};
    }
    init_gfx_buffer_backend(*slot, state);
    slot->size = desc.size;
    slot->mode = desc.mode;
    return handle;
}

void resource_system::release(gfx_buffer handle, int frame, const char* label) {
    gfx_buffer_data* slot = m_gfx_buffers.get(handle.id);
    if (!slot) return;
    release_gfx_buffer_backend(*slot);
    m_gfx_buffers.remove(handle.id, frame, label);
}

}  // namespace kwel::system
