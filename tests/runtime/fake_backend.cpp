// Test back end: every GPU object is a token in a set, so double releases and leaks show up.
#include "fake_backend.h"

#include <gtest/gtest.h>

#include "kwel/system/backend.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/texture_pool.h"

namespace fake_backend {

namespace {
// Stands in for GPU texture work with one-byte heap tokens whose addresses pass as MTL::Texture
// pointers. Hooks that create textures put tokens from make_texture into a slot, and the release
// hooks hand them back through drop_texture, which fails the test for an address not in g_live.
// g_mutex guards that set, while the counters are atomics reached through stats().
std::mutex g_mutex;
std::set<const void*> g_live;

// The new byte gives an address no other live token has. It is an identity only: nothing may call
// a method on it as a texture.
MTL::Texture* make_texture() {
    auto* token = reinterpret_cast<MTL::Texture*>(new char);
    std::lock_guard lock(g_mutex);
    g_live.insert(token);
    ++stats().created;
    return token;
}

void drop_texture(MTL::Texture* texture) {
    {
        std::lock_guard lock(g_mutex);
        // The entry goes before the byte is freed. In the other order another thread could get the
        // same address from new while the old entry was still in the set, and its insert would be
        // lost.
        if (g_live.erase(texture) != 1) ADD_FAILURE() << "GPU texture released twice or never made";
        ++stats().released;
    }
    delete reinterpret_cast<char*>(texture);
}
}  // namespace

counters& stats() {
    static counters c;
    return c;
}

int live_textures() {
    std::lock_guard lock(g_mutex);
    return static_cast<int>(g_live.size());
}

// Clears the counters but not g_live, so a token left over from an earlier test still shows in
// live_textures().
void reset() {
    stats().created = 0;
    stats().released = 0;
    stats().uploads = 0;
    stats().frame_callbacks = 0;
}

}  // namespace fake_backend

namespace kwel::system {

void create_texture_backend(texture_data& slot, uint32_t) {
    if (slot.desc.width <= 0 || slot.desc.height <= 0) return;  // a failed creation leaves the slot empty
    slot.textures[0] = fake_backend::make_texture();
    // Two tokens are made only for a double-buffered slot that is not a render target. Otherwise
    // both entries share one token, so created rises by 1 and not by 2, and the release hooks
    // compare the entries to drop it once.
    slot.textures[1] = slot.desc.double_buffered && !slot.desc.render_target ? fake_backend::make_texture()
                                                                             : slot.textures[0];
    slot.active_index = 0;
}

bool can_reuse_texture_backend(texture_data& slot, const texture_desc& desc, int32_t index) {
    return !desc.iosurface && slot.textures[index] != nullptr;
}

void update_texture_backend(texture_data&, const texture_desc&) {
    ++fake_backend::stats().uploads;
}

MTL::Texture* get_texture_handle_backend(texture_data& slot) {
    return slot.textures[slot.active_index];
}

bool is_texture_valid_backend(texture_data& slot) {
    return slot.textures[slot.active_index] != nullptr;
}

void release_texture_resources_backend(texture_data& slot) {
    // A slot that does not own its textures still loses its pointers here, but the tokens stay
    // live for their owner.
    if (slot.owns_textures) {
        if (slot.textures[0]) fake_backend::drop_texture(slot.textures[0]);
        if (slot.textures[1] && slot.textures[1] != slot.textures[0])
            fake_backend::drop_texture(slot.textures[1]);
    }
    slot.textures[0] = slot.textures[1] = nullptr;
}

void release_all_textures_backend(texture_data& slot) {
    // Here a slot that does not own its textures returns early and keeps its pointers, unlike in
    // release_texture_resources_backend.
    if (!slot.owns_textures) return;
    if (slot.textures[0]) fake_backend::drop_texture(slot.textures[0]);
    if (slot.textures[1] && slot.textures[1] != slot.textures[0])
        fake_backend::drop_texture(slot.textures[1]);
    slot.textures[0] = slot.textures[1] = nullptr;
}

void generate_mipmaps_backend(texture_data&) {}

void clone_texture_backend(texture_data&, texture_data&, std::function<void()> done) {
    // The callback runs before this call returns, on the caller's thread.
    if (done) done();
}

texture new_texture_mip_view_backend(resource_system& registry, texture source, texture_data& source_slot,
                                     int level) {
    texture_desc desc = source_slot.desc;
    // Each level halves the size, with 1 as the floor: 256x64 at level 7 gives 2x1, since 64 >> 7
    // is 0.
    desc.width = std::max(desc.width >> level, 1);
    desc.height = std::max(desc.height >> level, 1);
    desc.pooled = false;
    const texture view = registry.from_existing_texture(desc, fake_backend::make_texture(), true);
    if (texture_data* slot = registry.get_texture_data(view)) {
        // The view owns a token of its own, and also links to its source and adds a reference to
        // it.
        slot->linked_texture = source;
        registry.add_ref(source);
    }
    return view;
}

texture resource_system::from_existing_texture(texture_desc desc, MTL::Texture* native, bool owns) {
    texture_data* slot = nullptr;
    const texture handle = take_texture_slot(desc, &slot);
    if (!slot) return handle;
    slot->textures[0] = native;
    // Both entries hold the same pointer, so an owning slot drops it once.
    slot->textures[1] = native;
    slot->owns_textures = owns;
    return handle;
}

void update_texture_async_backend(resource_system&, texture, gfx_buffer, std::function<void()>,
                                  MTL::CommandBuffer*) {}

void* get_wgpu_device_backend() {
    return nullptr;
}

texture get_texture_async_backend(texture_pool& pool, const texture_desc& desc, bool* flag) {
    if (flag) *flag = false;
    const uint64_t key = texture_pool::get_texture_bits(desc);
    // A pool hit needs no new texture. A miss goes through resource_system::ptr, which must be set
    // by then.
    if (pool.has_texture(key)) return pool.get_texture(key);
    texture_desc pooled = desc;
    pooled.pooled = true;
    return resource_system::ptr->new_texture(pooled);
}

void on_frame_complete_backend(render_system& renderer, std::function<void()> callback) {
    ++fake_backend::stats().frame_callbacks;
    // Only stores the callback, under the command buffer current at this moment; nothing runs
    // here.
    renderer.frame_callbacks[renderer.command_buffer].push_back(std::move(callback));
}

void info_gpu_memory_backend(double* allocated, double* recommended) {
    if (allocated) *allocated = 0;
    if (recommended) *recommended = 0;
}

void info_renderer_backend(std::vector<std::pair<std::string, std::string>>& info) {
    info.emplace_back("Vendor", "Unknown");
}

}  // namespace kwel::system
