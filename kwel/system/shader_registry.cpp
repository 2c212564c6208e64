// The resource system's shader programs (shared through a cache keyed by description), fences, and the
// CPU access and delayed release of GPU buffers.
#include <cstring>
#include <string>

#include "kwel/core/logger.h"
#include "kwel/system/metal/metal_backend.h"
#include "kwel/system/resource_system.h"

namespace kwel::system {

namespace {

void put_u32(std::string& key, uint32_t v) {
    key.append(reinterpret_cast<const char*>(&v), sizeof v);
}
void put_u64(std::string& key, uint64_t v) {
    key.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void put_text(std::string& key, const char* text) {
    if (!text) {
        put_u32(key, 0xFFFFFFFFu);
        return;
    }
    const auto n = static_cast<uint32_t>(std::strlen(text));
    put_u32(key, n);
    key.append(text, n);
}

void put_bytes(std::string& key, const void* data, uint64_t size) {
    put_u64(key, data ? size : 0);
    if (data && size) key.append(static_cast<const char*>(data), size);
}

void put_function(std::string& key, const sg_shader_function& f) {
    put_text(key, f.source);
    put_text(key, f.entry);
    put_bytes(key, f.bytecode.ptr, f.bytecode.size);
}

}  // namespace

int shader_macro_count(const shader_desc& desc) {
    int n = 0;
    while (n < 32 && desc.macros[n]) ++n;
    return n;
}

std::string shader_cache_key(const shader_desc& desc, int macro_count) {
    std::string key;
    put_text(key, "shared_shader_cache");
    put_u32(key, 1);
    put_text(key, "metal");
    put_u32(key, static_cast<uint32_t>(macro_count));
    for (int i = 0; i < macro_count; ++i) put_text(key, desc.macros[i]);
    put_function(key, desc.sg_desc->vertex_func);
    put_function(key, desc.sg_desc->fragment_func);
    put_u64(key, reinterpret_cast<uint64_t>(desc.sg_desc));
    return key;
}

shader resource_system::new_shader(const shader_desc& desc) {
    if (!desc.sg_desc) {
        core::log()->error("resource_system::new_shader: missing sokol shader desc for '{}'",
                           desc.label ? desc.label : "");
        return {};
    }
    const int macros = shader_macro_count(desc);
    const std::string key = shader_cache_key(desc, macros);
    {
        std::unique_lock lock(m_shader_cache_mutex);
        for (;;) {
            auto it = m_shader_cache.find(key);
            if (it != m_shader_cache.end()) {
                if (shader_data* slot = m_shaders.get(it->second.id)) {
                    ++slot->share_count;
                    core::log()->debug("shared shader cache hit '{}' refs={}", desc.label ? desc.label : "",
                                       slot->share_count);
                    return it->second;
                }
                m_shader_cache.erase(it);
                continue;
            }
            if (m_shaders_building.count(key)) {
                m_shader_cache_cv.wait(lock);
                continue;
            }
            m_shaders_building.insert(key);
            break;
        }
    }
    auto give_up = [&] {
        {
            std::lock_guard lock(m_shader_cache_mutex);
            m_shaders_building.erase(key);
        }
        m_shader_cache_cv.notify_all();
        return shader{};
    };
    shader_backend_create_state state;
    if (!create_shader_backend(state, desc, desc.sg_desc, macros)) return give_up();
    const shader handle{m_shaders.emplace()};
    shader_data* slot = m_shaders.get(handle.id);
    if (!slot) {  // table full: the compiled objects go again
        shader_data orphan;
        init_shader_backend(orphan, state);
        release_all_shaders_backend(orphan);
        return give_up();
    }
    slot->label = desc.label;
    slot->sg_desc = desc.sg_desc;
    slot->cache_key = key;
    slot->share_count = 1;
    slot->registered = true;
    init_shader_backend(*slot, state);
    {
        std::lock_guard lock(m_shader_cache_mutex);
        m_shader_cache[key] = handle;
        m_shaders_building.erase(key);
        core::log()->debug("shared shader cache store '{}'", desc.label ? desc.label : "");
    }
    m_shader_cache_cv.notify_all();
    return handle;
}

shader_data* resource_system::get_shader_data(shader handle) {
    return m_shaders.get(handle.id);
}

void resource_system::release(shader handle, int frame, const char* label) {
    shader_data* slot = m_shaders.get(handle.id);
    if (!slot) return;
    if (slot->registered) {
        std::lock_guard lock(m_shader_cache_mutex);
        if (!m_shaders.is_valid(handle.id)) return;
        if (slot->share_count > 1) {
            --slot->share_count;
            return;
        }
        auto it = m_shader_cache.find(slot->cache_key);
        if (it != m_shader_cache.end() && it->second == handle) m_shader_cache.erase(it);
        slot->share_count = 0;
    }
    release_all_shaders_backend(*slot);
    m_shaders.remove(handle.id, frame, label);
}

void resource_system::enqueue_release(shader handle) {
    if (!m_shaders.is_valid(handle.id)) return;
    enqueue_custom_action([this, handle] { release(handle); }, 0);
}

void resource_system::release_all_shaders() {
    {
        std::lock_guard lock(m_shader_cache_mutex);
        m_shader_cache.clear();
    }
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
