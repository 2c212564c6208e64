// The process-wide GPU resource registry: slot tables by handle and the queue of delayed actions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kwel/system/compute.h"
#include "kwel/system/gfx_buffer_types.h"
#include "kwel/system/handles.h"
#include "kwel/system/lut.h"
#include "kwel/system/pool.h"
#include "kwel/system/range.h"
#include "kwel/system/shader_types.h"
#include "kwel/system/shared_program_cache.h"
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
    // A texture whose texels are the pixels at desc.data where they are, not a copy: a 2-D texture of one
    // level, tightly packed rows, data_size at least its bytes. owner keeps the pixels alive and is let go
    // when the texture is gone. Null (with a log line) when the description does not fit.
    texture new_texture_over(texture_desc desc, std::shared_ptr<const void> owner);

    pool<texture_data, max_textures>& texture_table() { return m_textures; }

    // --- GPU buffers ---
    static constexpr uint32_t max_gfx_buffers = 4096;
    // A buffer of the description's size in CPU-visible memory; 0 when the back end or the table fails.
    gfx_buffer new_gfx_buffer(const gfx_buffer_desc& desc);
    // The slot of a valid handle, else null.
    gfx_buffer_data* get_gfx_buffer_data(gfx_buffer handle) { return m_gfx_buffers.get(handle.id); }
    // Releases the Metal buffer and gives the slot back; a null or stale handle is ignored.
    void release(gfx_buffer handle, int frame = 0, const char* label = nullptr);
    void enqueue_release(gfx_buffer handle, int frame, const char* label);
    void write(gfx_buffer handle, const void* source, uint64_t size, uint64_t offset);
    void read(gfx_buffer handle, void* destination, uint64_t size, uint64_t offset);

    // --- shader programs, shared through a cache keyed by their description ---
    static constexpr uint32_t max_shaders = 512;
    shader new_shader(const shader_desc& desc);
    shader_data* get_shader_data(shader handle);
    // With share counting: the last release frees the program.
    void release(shader handle, int frame = 0, const char* label = nullptr);
    void enqueue_release(shader handle);
    // Shutdown: empties the cache and frees the compiled objects of every program.
    void release_all_shaders();

    // --- fences (bare handles) ---
    static constexpr uint32_t max_fences = 512;
    fence new_fence();
    bool wait_fence(fence handle);
    void release(fence handle, int frame = 0, const char* label = nullptr);

    // Slots in use per table (statistics).
    uint64_t fence_count() const { return m_fences.in_use().size(); }
    uint64_t shader_count() const { return m_shaders.in_use().size(); }

    // --- look-up tables ---
    static constexpr uint32_t max_luts = 512;
    // Takes a slot and loads the LUT, at once or (async) on a worker; 0 when the table is full.
    lut new_lut(const lut_desc& desc);
    lut_desc* get_lut_desc(lut handle);
    bool lut_ready(lut handle);
    // The LUT's own texture once it is ready, else 0.
    texture get_lut_texture(lut handle);
    // A new texture from a ready LUT's data (the caller owns it), else 0.
    texture new_lut_texture(lut handle);
    // Frees the LUT; one whose load or texture job still runs is freed by that job when it ends.
    void release(lut handle, int frame = 0, const char* label = nullptr);
    // Shutdown: frees the data and textures of every LUT in use; the slots stay taken.
    void release_all_lut();
    // An identity lattice (size clamped to 4..256) laid out as a width x height image.
    bool generate_lut_data(int size, std::vector<float>& destination, uint8_t channels, int& width,
                           int& height);
    pool<lut_data, max_luts>& lut_table() { return m_luts; }

    // --- compute (started by the deferred start when the start-up record asks for it) ---
    static constexpr uint32_t max_computes = 512;
    static constexpr uint32_t max_compute_groups = 256;
    static constexpr uint32_t max_compute_buffers = 4096;
    bool is_compute_available();
    // Shared through a cache keyed by the description, like shader programs; 0 when the build fails
    // (nothing is cached: a later request builds again) or the table is full.
    compute new_compute(const compute_desc& desc);
    compute_data* get_compute_data(compute handle) { return m_computes.get(handle.id); }
    int max_threads_per_threadgroup_x(compute handle, int kernel);
    int max_total_threads_per_threadgroup(compute handle, int kernel);
    compute_threads get_compute_threads_per_threadgroup(compute handle, int kernel);
    compute_dispatch_group new_compute_group(const compute_dispatch_group_desc& desc);
    compute_dispatch_group_data* get_compute_group_data(compute_dispatch_group group);
    // Encodes one dispatch into its group; an invalid kernel, program or pipeline marks the group failed.
    void dispatch_compute(compute program, const compute_dispatch_desc& desc);
    // Commits the group's work; the callable runs on the GPU completion thread when it has finished.
    void commit_compute(compute_dispatch_group group, std::function<void(compute_dispatch_group)> callback);
    void compute_sync() {}
    void compute_sync(compute_dispatch_group) {}
    void release(compute handle, int frame = 0, const char* label = nullptr);
    void release(compute_dispatch_group group, int frame = 0, const char* label = nullptr);
    void enqueue_release(compute_dispatch_group group);
    void release_all_compute();
    // A buffer of max(size, data_size) bytes holding the initial data; 0 when it cannot be made.
    compute_buffer new_compute_buffer(const compute_buffer_desc& desc);
    // Reads and writes within the buffer only: false (logged) for a range past its end or a stale handle.
    bool read_compute_buffer(compute_buffer handle, void* destination, uint64_t size, uint64_t offset);
    bool write_compute_buffer(compute_buffer handle, const void* source, uint64_t size, uint64_t offset);
    void clear_compute_buffer(compute_buffer handle);
    // Without compute, copies from the CPU source (range-checked) instead of reading the GPU buffer.
    bool read_compute_buffer_or_cpu(compute_buffer handle, void* destination, uint64_t size, range cpu_source,
                                    uint64_t offset);
    uint64_t compute_buffer_length(compute_buffer handle);
    compute_buffer_data* get_compute_buffer_data(compute_buffer handle) {
        return m_compute_buffers.get(handle.id);
    }
    void release(compute_buffer handle, int frame = 0, const char* label = nullptr);
    void release_all_compute_buffers();
    uint64_t compute_count() const { return m_computes.in_use().size(); }
    uint64_t compute_group_count() const { return m_compute_groups.in_use().size(); }
    uint64_t compute_buffer_count() const { return m_compute_buffers.in_use().size(); }

private:
    uint64_t current_frame() const;
    // Frees the slot's GPU objects and linked texture, then gives the slot back.
    void free_texture(texture handle, texture_data& slot);

    pool<texture_data, max_textures> m_textures;
    pool<gfx_buffer_data, max_gfx_buffers> m_gfx_buffers;
    struct fence_data {};
    pool<shader_data, max_shaders> m_shaders;
    pool<fence_data, max_fences> m_fences;
    shared_program_cache<shader, shader_data, max_shaders> m_shader_cache{"shader", m_shaders};
    // The load step of new_lut, then the state it ends in (finish_lut frees a LUT released meanwhile);
    // on_loaded, when set, runs before that state.
    void load_lut(lut handle, lut_data& slot, const std::function<void(lut)>& on_loaded);
    void finish_lut(lut handle, lut_data& slot, int32_t state);
    void free_lut(lut handle, lut_data& slot, int frame = 0, const char* label = nullptr);
    pool<lut_data, max_luts> m_luts;
    // Orders a LUT's final state against a release that arrives while its load runs.
    std::mutex m_lut_mutex;
    pool<compute_data, max_computes> m_computes;
    pool<compute_dispatch_group_data, max_compute_groups> m_compute_groups;
    pool<compute_buffer_data, max_compute_buffers> m_compute_buffers;
    shared_program_cache<compute, compute_data, max_computes> m_compute_cache{"compute", m_computes};
    std::vector<delete_queue_item> m_delete_queue;
    std::mutex m_delete_queue_mutex;
};

// The load of a LUT slot from its file or as an identity (RGBA floats into slot->data).
bool create_lut(lut_data* slot);
// The LUT texture description of a slot (3-D RGBA float texture, or size x 1 for a 1-D table).
texture_desc lut_texture_desc(const lut_data& slot);
// Builds the slot's texture whatever its state; RGBA16 float data is converted to half first.
texture create_lut_texture(lut_data* slot);

// Frees the slot's GPU objects through the back end and releases its linked texture.
void release_texture_resources(texture_data& slot);

}  // namespace kwel::system
