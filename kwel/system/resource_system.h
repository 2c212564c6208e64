// The resource system's texture and GPU-buffer tables as the Metal back end uses them.
#pragma once

#include <cstddef>

#include "kwel/system/gfx_buffer_types.h"
#include "kwel/system/handles.h"
#include "kwel/system/pool.h"
#include "kwel/system/texture_types.h"

namespace MTL {
class Texture;
}

namespace kwel::system {

class resource_system {
public:
    static inline resource_system* ptr = nullptr;
    static constexpr std::size_t max_textures = 16384;
    static constexpr std::size_t max_gfx_buffers = 4096;

    // The live slot of a handle, or null for a null or stale handle.
    texture_data* get_texture_data(texture handle) { return m_textures.get(handle.id); }
    gfx_buffer_data* get_gfx_buffer_data(gfx_buffer handle) { return m_gfx_buffers.get(handle.id); }
    std::mutex& gfx_buffer_mutex() { return m_gfx_buffers.mutex(); }

    // A free texture slot with fresh fields and reference count 1; the null handle when the table is full.
    texture take_texture_slot() { return texture{m_textures.emplace()}; }
    // Gives a texture slot back without touching its GPU objects.
    void free_texture_slot(texture handle) { m_textures.remove(handle.id); }
    // Wraps an existing Metal texture in a new slot (the Metal back end makes its sampler).
    texture from_existing_texture(texture_desc desc, MTL::Texture* native, bool owns);
    // Adds one reference and returns the new count (0 for a stale handle).
    int add_ref(texture handle);

    // A GPU buffer of the description's size, or the null handle.
    gfx_buffer new_gfx_buffer(const gfx_buffer_desc& desc);

private:
    pool<texture_data, max_textures> m_textures;
    pool<gfx_buffer_data, max_gfx_buffers> m_gfx_buffers;
};

}  // namespace kwel::system
