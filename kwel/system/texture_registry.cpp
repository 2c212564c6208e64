// Texture registry: textures by handle, shared by reference count, handed to the reuse pool or freed.
#include <algorithm>
#include <cmath>

#include "kwel/core/logger.h"
#include "kwel/system/backend.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/texture_pool.h"

namespace kwel::system {

// Keeps each texture's description, reference count and backend state in a slot of the m_textures
// table, found through the handle's id; the GPU work goes to functions ending in _backend. A stale
// handle makes a call return without effect, with a null, false or zero result where it has one. A
// texture starts in new_texture, may be refilled or rebuilt in place by update_texture, and ends
// in release, which passes a pooled texture to texture_pool once its count reaches 0 and frees
// others through free_texture. Freeing also drops the reference on a linked texture, so one
// release can lead to another.
texture texture::empty_2d;
texture texture::empty_3d;

// Gives 0 for a format outside 1 to 39, which makes texture_bytes come out as 0 as well.
int texture_pixelformat_bytesize(texture::pixel_format format) {
    const uint32_t f = format;
    if (f >= 1 && f <= 4) return 1;
    if (f >= 5 && f <= 13) return 2;
    if (f >= 14 && f <= 28) return 4;
    if (f >= 29 && f <= 36) return 8;
    if (f >= 37 && f <= 39) return 16;
    return 0;
}

// The slot pointer is null exactly when the returned handle is null, so new_texture can test the
// pointer alone.
texture resource_system::take_texture_slot(const texture_desc& desc, texture_data** slot) {
    *slot = nullptr;
    const texture handle{m_textures.emplace()};
    if (handle.is_null()) return handle;
    *slot = m_textures.get(handle.id);
    (*slot)->desc = desc;
    return handle;
}

texture resource_system::new_texture(texture_desc desc) {
    texture_data* slot = nullptr;
    const texture handle = take_texture_slot(desc, &slot);
    if (!slot) {
        kwel::core::log()->error(
            "resource_system::new_texture: failed to allocate texture slot (max_textures={}, size={}x{}, "
            "format={}, render_target={}, label='{}')",
            max_textures, desc.width, desc.height, static_cast<uint32_t>(desc.pixel_format),
            desc.render_target, desc.label ? desc.label : "");
        return {};
    }
    create_texture(*slot, handle_index(handle.id));
    return handle;
}

texture resource_system::new_or_update_texture(texture handle, texture_desc desc) {
    if (handle.is_null()) return new_texture(desc);
    update_texture(handle, desc);
    return handle;
}

void resource_system::update_texture(texture handle, texture_desc desc) {
    texture_data* slot = m_textures.get(handle.id);
    if (!slot) return;
    // Flips between 0 and 1 before the reuse test below, because that test is given the index that
    // is now active.
    if (slot->desc.double_buffered) slot->active_index ^= 1;
    // A reference into the slot, not a copy: the comparison has to finish before slot->desc is
    // overwritten further down.
    const texture_desc& old = slot->desc;
    const bool same = desc.width == old.width && desc.height == old.height &&
                      desc.pixel_format == old.pixel_format && desc.type == old.type &&
                      desc.min_filter == old.min_filter && desc.mag_filter == old.mag_filter &&
                      desc.reserved_1 == old.reserved_1 && desc.wrap_u == old.wrap_u &&
                      desc.wrap_v == old.wrap_v && desc.wrap_w == old.wrap_w;
    if (same && can_reuse_texture_backend(*slot, desc, slot->active_index)) {
        if (desc.data_size != 0) update_texture_backend(*slot, desc);
        return;
    }
    // The texture is rebuilt inside its slot, so handles already given out stay valid and the
    // reference count is not touched here.
    slot->desc = desc;
    release_texture_resources(*slot);
    slot->active_index = 0;
    create_texture(*slot, handle_index(handle.id));
}

void resource_system::update_texture_async(texture handle, gfx_buffer source, std::function<void()> done,
                                           MTL::CommandBuffer* command_buffer) {
    if (!texture_is_valid(handle)) return;
    update_texture_async_backend(*this, handle, source, std::move(done), command_buffer);
}

texture resource_system::new_texture_mip_view(texture source, int level) {
    texture_data* slot = m_textures.get(source.id);
    if (!slot) return {};
    return new_texture_mip_view_backend(*this, source, *slot, level);
}

void resource_system::clone_texture(texture source, texture destination, std::function<void()> done) {
    texture_data* from = m_textures.get(source.id);
    texture_data* to = m_textures.get(destination.id);
    if (!from || !to) return;
    clone_texture_backend(*from, *to, std::move(done));
}

void resource_system::generate_mipmaps(texture handle) {
    if (texture_data* slot = m_textures.get(handle.id)) generate_mipmaps_backend(*slot);
}

int resource_system::add_ref(texture handle) {
    texture_data* slot = m_textures.get(handle.id);
    return slot ? slot->ref_count.fetch_add(1) + 1 : 0;
}

void resource_system::add_ref_async(texture handle) {
    // The count changes only when the queued action runs; until then another reference has to keep
    // the texture alive.
    enqueue_custom_action([this, handle] { add_ref(handle); }, 0);
}

void resource_system::release(texture handle, int frame, const char* label) {
    (void)frame;
    (void)label;
    texture_data* slot = m_textures.get(handle.id);
    if (!slot) return;
    const bool pooled = slot->desc.pooled;
    int32_t count = slot->ref_count.load();
    if (pooled && count == 0) return;  // already waiting in the reuse pool
    // The call that takes the count from 1 to 0 (or finds 0 on a texture that is not pooled) goes on.
    while (count > 0 && !slot->ref_count.compare_exchange_weak(count, count - 1)) {
    }
    // A successful exchange leaves count at the value before the decrement, and a failed one
    // reloads it. With 2 references the slot drops to 1 and the call ends here; with 1 it drops to
    // 0 and the texture is given up below.
    if (count >= 2) return;
    // Without a pool, a pooled texture is freed like the others.
    if (pooled && texture_pool::ptr) {
        texture_pool::ptr->release(handle);
        return;
    }
    free_texture(handle, *slot);
}

void resource_system::free_texture(texture handle, texture_data& slot) {
    // The resources go first, since the slot reference must not be used once the handle is removed
    // from the table.
    release_texture_resources(slot);
    m_textures.remove(handle.id);
}

bool resource_system::texture_is_valid(texture handle) {
    return m_textures.is_valid(handle.id);
}

// Stricter than texture_is_valid, which only asks whether the table knows the handle: here the
// backend must also accept the slot's contents.
bool resource_system::is_valid(texture handle) {
    texture_data* slot = m_textures.get(handle.id);
    return slot && is_texture_valid_backend(*slot);
}

MTL::Texture* resource_system::get_texture_handle(texture handle) {
    texture_data* slot = m_textures.get(handle.id);
    return slot ? get_texture_handle_backend(*slot) : nullptr;
}

texture_data* resource_system::get_texture_data(texture handle) {
    return m_textures.get(handle.id);
}

uint64_t resource_system::texture_bytes(const texture_desc& desc) {
    // Depths 0 and 1 both count as one layer. A 1920 x 1080 texture of format 14 with depth 0
    // gives 4 x 1920 x 1080 x 1 = 8294400 bytes; a negative width or height counts as 0.
    const uint64_t depth = desc.depth < 2 ? 1 : static_cast<uint64_t>(desc.depth);
    return static_cast<uint64_t>(texture_pixelformat_bytesize(desc.pixel_format)) *
           static_cast<uint64_t>(std::max(desc.width, 0)) * static_cast<uint64_t>(std::max(desc.height, 0)) *
           depth;
}

int resource_system::max_mip_map_level(const texture_desc& desc) {
    const int largest = std::max(desc.width, desc.height);
    // Rounds down: 1024 x 512 gives 10, and 1000 x 10 gives 9. The guard keeps log2 away from 0
    // and negative sizes.
    return largest > 0 ? static_cast<int>(std::log2(static_cast<double>(largest))) : 0;
}

int resource_system::max_mip_map_level(texture handle) {
    texture_data* slot = m_textures.get(handle.id);
    return slot ? max_mip_map_level(slot->desc) : 0;
}

void* resource_system::get_wgpu_device() {
    return get_wgpu_device_backend();
}

void resource_system::release_all_textures() {
    // Walks a copy of the live ids and calls the backend directly, so reference counts and the
    // reuse pool play no part.
    const std::vector<resource_id> live = m_textures.in_use();
    for (const resource_id id : live) release_all_textures_backend(m_textures.at(handle_index(id)));
    kwel::core::log()->debug("Released {} textures", live.size());
}

void resource_system::create_texture(texture_data& slot, uint32_t index) {
    create_texture_backend(slot, index);
}

void release_texture_resources(texture_data& slot) {
    release_texture_resources_backend(slot);
    // The link is cleared before the release, which may come back into this function; a slot met
    // again then has no link left to drop twice.
    const texture linked = slot.linked_texture;
    slot.linked_texture = {};
    if (!linked.is_null() && resource_system::ptr) resource_system::ptr->release(linked);
}

}  // namespace kwel::system
