// The Metal back end's operations that the runtime calls (device, libraries, shaders, textures, GPU buffers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sokol_shader_desc.h>

#include "kwel/system/gfx_buffer_types.h"
#include "kwel/system/handles.h"
#include "kwel/system/shader_types.h"
#include "kwel/system/system_desc.h"
#include "kwel/system/texture_types.h"

namespace MTL {
class CommandBuffer;
class CompileOptions;
class Function;
class Library;
}  // namespace MTL

namespace kwel::system {

class render_system;
class resource_system;

// Device, start and stop.
void system_init_backend(const system_desc& desc);
void init_compute_backend(const system_desc& desc);
void system_release_backend();

// Libraries and functions, shared process-wide through the back end's cache.
MTL::Library* mtl_compile_library(const char* source, const MTL::CompileOptions* options);
MTL::Library* mtl_library_from_bytecode(const void* bytecode, std::size_t size);
MTL::Library* cached_mtl_library_from_source(const char* source, const MTL::CompileOptions* options,
                                             const char* const* macros, int macro_count);
MTL::Library* cached_mtl_library_from_bytecode(const void* bytecode, std::size_t size);
MTL::Function* cached_mtl_function(MTL::Library* library, const std::string& library_key, const char* entry);
std::string make_mtl_library_key_source(const char* source, const char* const* macros, int macro_count);
std::string make_mtl_library_key_bytecode(const void* bytecode, std::size_t size);
std::string make_mtl_function_key(const std::string& library_key, const char* entry);

// Shader programs.
bool create_shader_backend(shader_backend_create_state& state, const shader_desc& desc,
                           const sg_shader_desc* sg_desc, int macro_count);
void init_shader_backend(shader_data& slot, const shader_backend_create_state& state);
void release_all_shaders_backend(shader_data& slot);

// Frame-completion callbacks (the caller holds the render system's frame_callbacks_mutex).
void on_frame_complete_backend(render_system& rs, std::function<void()>&& callback);

// Information.
void info_gpu_memory_backend(double* allocated, double* recommended);
void info_renderer_backend(std::vector<std::pair<std::string, std::string>>& out);
// The GPU vendor named in a device name ("Unknown" when none is).
const char* gpu_vendor_from_device_name(const char* device_name);

// Textures.
void create_texture_backend(texture_data& slot, std::uint32_t index);
bool can_reuse_texture_backend(texture_data& slot, const texture_desc& desc, int index);
void update_texture_backend(texture_data& slot, const texture_desc& desc);
void* get_texture_handle_backend(texture_data& slot);
bool is_texture_valid_backend(texture_data& slot);
void release_texture_resources_backend(texture_data& slot);
void release_all_textures_backend(texture_data& slot);
void generate_mipmaps_backend(texture_data& slot);
void generate_mipmap_backend(texture_data& slot, MTL::CommandBuffer* command_buffer);
void clone_texture_backend(texture_data* source, texture_data* destination, std::function<void()> callback);
texture new_texture_mip_view_backend(resource_system& rs, texture source, texture_data& source_slot, int level);
void update_texture_async_backend(resource_system& rs, texture destination, gfx_buffer source,
                                  std::function<void()> callback, MTL::CommandBuffer* command_buffer);
void* get_wgpu_device_backend();

// GPU buffers.
gfx_buffer gfx_buffer_pool_alloc_new_backend(std::uint64_t size, gfx_buffer::mode mode);
bool create_gfx_buffer_backend(gfx_buffer_backend_create_state& state, const gfx_buffer_desc& desc);
void init_gfx_buffer_backend(gfx_buffer_data& slot, const gfx_buffer_backend_create_state& state);
void write_gfx_buffer_backend(gfx_buffer_data& slot, const void* source, std::uint64_t size, std::uint64_t offset);
void read_gfx_buffer_backend(gfx_buffer_data& slot, void* destination, std::uint64_t size, std::uint64_t offset);
void release_gfx_buffer_backend(gfx_buffer_data& slot);

}  // namespace kwel::system
