// Reference counts and GPU-buffer creation of the resource system.
#include "kwel/system/resource_system.h"

#include "kwel/system/metal/metal_backend.h"

namespace kwel::system {

int resource_system::add_ref(texture handle) {
    texture_data* slot = get_texture_data(handle);
    return slot ? slot->ref_count.fetch_add(1) + 1 : 0;
}

gfx_buffer resource_system::new_gfx_buffer(const gfx_buffer_desc& desc) {
    gfx_buffer_backend_create_state state;
    if (!create_gfx_buffer_backend(state, desc)) return gfx_buffer{};
    const resource_id id = m_gfx_buffers.emplace();
    gfx_buffer_data* slot = m_gfx_buffers.get(id);
    if (!slot) {
        gfx_buffer_data orphan;
        init_gfx_buffer_backend(orphan, state);
        release_gfx_buffer_backend(orphan);
        return gfx_buffer{};
    }
    init_gfx_buffer_backend(*slot, state);
    slot->size = desc.size;
    slot->mode = desc.mode;
    return gfx_buffer{id};
}

}  // namespace kwel::system
