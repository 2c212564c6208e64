// The resource system's shader programs (shared through a cache keyed by description), fences, and the
// CPU access and delayed release of GPU buffers.
#include <string>

#include "kwel/core/logger.h"
#include "kwel/system/metal/metal_backend.h"
#include "kwel/system/resource_system.h"

namespace kwel::system {

namespace {

// Builds a shader program once per key and serves equal requests by raising the share count of the
// same slot. new_shader goes from key to cache lookup, back-end build, slot and publish; release
// undoes this, freeing the compiled objects and then the slot with the last reference. Delayed
// releases pass through the custom action queue and end in the immediate release. Buffer reads and
// writes look up the slot and hand it to the back end.
void add_function(cache_key_builder& key, const sg_shader_function& f) {
    key.add_text(f.source);
    key.add_text(f.entry);
    key.add_bytes(f.bytecode.ptr, f.bytecode.size);
}

// The address of the sokol description is part of the key, so two descriptions with identical
// sources at different addresses get separate programs. The label is left out: a hit returns the
// slot with its first label.
std::string shader_cache_key(const shader_desc& desc, int macros) {
    cache_key_builder key("shared_shader_cache");
    key.add_macros(desc.macros, macros);
    add_function(key, desc.sg_desc->vertex_func);
    add_function(key, desc.sg_desc->fragment_func);
    key.add_u64(reinterpret_cast<uint64_t>(desc.sg_desc));
    return key.take();
}

}  // namespace

shader resource_system::new_shader(const shader_desc& desc) {
    if (!desc.sg_desc) {
        core::log()->error("resource_system::new_shader: missing sokol shader desc for '{}'",
                           desc.label ? desc.label : "");
        return {};
    }
    const int macros = macro_count(desc.macros);
    const std::string key = shader_cache_key(desc, macros);
    // A miss claims the key, and other threads asking for it sleep until publish or abandon, so
    // every return below must do one of the two.
    if (const auto shared = m_shader_cache.find_or_claim(key, desc.label)) return *shared;
    shader_backend_create_state state;
    if (!create_shader_backend(state, desc, desc.sg_desc, macros)) {
        m_shader_cache.abandon(key);
        return {};
    }
    const shader handle{m_shaders.emplace()};
    shader_data* slot = m_shaders.get(handle.id);
    if (!slot) {  // table full: the compiled objects go again
        shader_data orphan;
        init_shader_backend(orphan, state);
        release_all_shaders_backend(orphan);
        m_shader_cache.abandon(key);
        return {};
    }
    slot->label = desc.label;
    slot->sg_desc = desc.sg_desc;
    init_shader_backend(*slot, state);
    // Publishing comes after the slot is filled, because woken waiters get this handle at once.
    m_shader_cache.publish(key, handle, *slot, desc.label);
    return handle;
}

shader_data* resource_system::get_shader_data(shader handle) {
    return m_shaders.get(handle.id);
}

void resource_system::release(shader handle, int frame, const char* label) {
    shader_data* slot = m_shaders.get(handle.id);
    // Two equal new_shader calls leave a count of 2: the first release lowers it to 1 and returns
    // here, the second goes on to free the program.
    if (!slot || !m_shader_cache.release_reference(handle, *slot)) return;
    release_all_shaders_backend(*slot);
    m_shaders.remove(handle.id, frame, label);
}

void resource_system::enqueue_release(shader handle) {
    if (!m_shaders.is_valid(handle.id)) return;
    enqueue_custom_action([this, handle] { release(handle); }, 0);
}

void resource_system::release_all_shaders() {
    // Emptied first, since the slots stay taken and a lookup would otherwise still hit a program
    // whose objects are gone.
    m_shader_cache.clear();
    const auto live = m_shaders.in_use();
    for (resource_id id : live) {
        if (shader_data* slot = m_shaders.get(id)) release_all_shaders_backend(*slot);
    }
    core::log()->debug("Released {} shaders", live.size());
}

fence resource_system::new_fence() {
    return fence{m_fences.emplace()};
}

bool resource_system::wait_fence(fence) {
    return true;
}

void resource_system::release(fence handle, int frame, const char* label) {
    m_fences.remove(handle.id, frame, label);
}

void resource_system::write(gfx_buffer handle, const void* source, uint64_t size, uint64_t offset) {
    if (gfx_buffer_data* slot = get_gfx_buffer_data(handle))
        write_gfx_buffer_backend(*slot, source, size, offset);
}

// With a null or stale handle the destination is left untouched.
void resource_system::read(gfx_buffer handle, void* destination, uint64_t size, uint64_t offset) {
    if (gfx_buffer_data* slot = get_gfx_buffer_data(handle))
        read_gfx_buffer_backend(*slot, destination, size, offset);
}

void resource_system::enqueue_release(gfx_buffer handle, int frame, const char* label) {
    (void)frame;
    (void)label;
    if (!get_gfx_buffer_data(handle)) return;
    enqueue_custom_action([this, handle] { release(handle); }, 0);
}

}  // namespace kwel::system
