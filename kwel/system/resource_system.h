// The process-wide GPU resource registry: slot tables by handle and the queue of delayed actions.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "kwel/system/handles.h"
#include "kwel/system/pool.h"
#include "kwel/system/texture.h"

namespace MTL {
class CommandBuffer;
class Texture;
}  // namespace MTL

namespace kwel::system {

class resource_system {
public:
    static resource_system* ptr;

    static constexpr uint32_t max_textures = 16384;
    // A delayed action runs this many frames after the frame it was queued for.
    static constexpr uint64_t delete_delay_frames = 3;

    struct delete_queue_item {
        uint64_t frame = 0;
        std::function<void()> action;
    };

    // --- delayed actions ---
    // Runs action at the first process_delete_queue whose frame is at least current + offset + 3;
    // dropped unless the task manager is running.
    void enqueue_custom_action(std::function<void()> action, int frame_offset);
    // Releases the texture three frames from now; a null or stale handle queues nothing.
    void enqueue_release(texture handle, int frame = 0, const char* label = nullptr);
    // Runs (in queue order) the actions whose frame + 3 is at most the given frame; main thread.
    void process_delete_queue(uint64_t frame);
    // Drops every queued action without running it (runtime release).
    void clear_delete_queue();
    std::size_t delete_queue_size();

    // --- textures ---
    texture new_texture(texture_desc desc);
    texture new_or_update_texture(texture handle, texture_desc desc);
    void update_texture(texture handle, texture_desc desc);
    void update_texture_async(texture handle, gfx_buffer source, std::function<void()> done,
                              MTL::CommandBuffer* command_buffer);
    texture new_texture_mip_view(texture source, int level);
    void clone_texture(texture source, texture destination, std::function<void()> done);
    void generate_mipmaps(texture handle);
    // New reference count; 0 for a null or stale handle.
    int add_ref(texture handle);
    // add_ref three frames from now.
    void add_ref_async(texture handle);
    void release(texture handle, int frame = 0, const char* label = nullptr);
    bool texture_is_valid(texture handle);
    bool is_valid(texture handle);
    MTL::Texture* get_texture_handle(texture handle);
    // The slot of a valid handle, else null (the table mutex is not held while it is used).
    texture_data* get_texture_data(texture handle);
    static uint64_t texture_bytes(const texture_desc& desc);
    static int max_mip_map_level(const texture_desc& desc);
    int max_mip_map_level(texture handle);
    void* get_wgpu_device();
    // Shutdown: releases the GPU textures of every slot in use; the slots are not given back.
    void release_all_textures();
    void create_texture(texture_data& slot, uint32_t index);

    // Takes a slot as new_texture does (reset, reference count 1, description copied) without creating
    // GPU objects; 0 (and *slot null) when the table is full. For back ends that wrap native textures.
    texture take_texture_slot(const texture_desc& desc, texture_data** slot);
    // Wraps a native texture made elsewhere (implemented by the back end).
    texture from_existing_texture(texture_desc desc, MTL::Texture* native, bool owns);

    pool<texture_data, max_textures>& texture_table() { return m_textures; }

private:
    uint64_t current_frame() const;
    // Frees the slot's GPU objects and linked texture, then gives the slot back.
    void free_texture(texture handle, texture_data& slot);

    pool<texture_data, max_textures> m_textures;
    std::vector<delete_queue_item> m_delete_queue;
    std::mutex m_delete_queue_mutex;
};

// Frees the slot's GPU objects through the back end and releases its linked texture.
void release_texture_resources(texture_data& slot);

}  // namespace kwel::system
