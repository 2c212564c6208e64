// The GPU back-end operations that the runtime core calls; the Metal back end implements them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kwel/system/handles.h"
#include "kwel/system/texture.h"

namespace MTL {
class CommandBuffer;
}

namespace kwel::system {

class render_system;
class resource_system;
class texture_pool;

// Textures: slot is the registry's texture_data; none of these takes a lock of its own.
void create_texture_backend(texture_data& slot, uint32_t index);
bool can_reuse_texture_backend(texture_data& slot, const texture_desc& desc, int32_t index);
void update_texture_backend(texture_data& slot, const texture_desc& desc);
MTL::Texture* get_texture_handle_backend(texture_data& slot);
bool is_texture_valid_backend(texture_data& slot);
void release_texture_resources_backend(texture_data& slot);
void release_all_textures_backend(texture_data& slot);
void generate_mipmaps_backend(texture_data& slot);
void clone_texture_backend(texture_data& source, texture_data& destination, std::function<void()> done);
texture new_texture_mip_view_backend(resource_system& registry, texture source, texture_data& source_slot,
                                     int level);
void update_texture_async_backend(resource_system& registry, texture destination, gfx_buffer source,
                                  std::function<void()> done, MTL::CommandBuffer* command_buffer);
void* get_wgpu_device_backend();
// A held texture of the description's key, else a new pooled texture; clears *flag when given.
texture get_texture_async_backend(texture_pool& pool, const texture_desc& desc, bool* flag);

// Returns once the completion handlers of all work committed so far have run: they use the runtime's
// services, which release then takes down.
void finish_gpu_work_backend();
// Appends the callable to the render system's list of its current main command buffer; called with
// the render system's frame_callbacks_mutex held.
void on_frame_complete_backend(render_system& renderer, std::function<void()> callback);

// Renderer information.
void info_gpu_memory_backend(double* allocated, double* recommended);
void info_renderer_backend(std::vector<std::pair<std::string, std::string>>& info);

}  // namespace kwel::system
