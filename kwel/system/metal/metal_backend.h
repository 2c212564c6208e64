// The Metal back end's operations beyond the core's (kwel/system/backend.h): device start and stop, library
// and function caches, shader programs, mipmaps into a given command buffer and GPU buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sokol_shader_desc.h>

#include "kwel/system/backend.h"
#include "kwel/system/compute.h"
#include "kwel/system/gfx_buffer_types.h"
#include "kwel/system/globals.h"
#include "kwel/system/shader_types.h"

namespace MTL {
class CompileOptions;
class Function;
class Library;
}  // namespace MTL

namespace kwel::system {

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

// The GPU vendor named in a device name ("Unknown" when none is).
const char* gpu_vendor_from_device_name(const char* device_name);

// Mipmaps of a slot's first GPU texture into the given command buffer.
void generate_mipmap_backend(texture_data& slot, MTL::CommandBuffer* command_buffer);

// GPU buffers.
gfx_buffer gfx_buffer_pool_alloc_new_backend(std::uint64_t size, std::uint32_t mode);
bool create_gfx_buffer_backend(gfx_buffer_backend_create_state& state, const gfx_buffer_desc& desc);
void init_gfx_buffer_backend(gfx_buffer_data& slot, const gfx_buffer_backend_create_state& state);
void write_gfx_buffer_backend(gfx_buffer_data& slot, const void* source, std::uint64_t size,
                              std::uint64_t offset);
void read_gfx_buffer_backend(gfx_buffer_data& slot, void* destination, std::uint64_t size,
                             std::uint64_t offset);
void release_gfx_buffer_backend(gfx_buffer_data& slot);

// Compute programs, dispatch groups and compute buffers. A null program slot means an invalid handle.
bool is_compute_available_backend();
// False, with nothing kept in the slot, when a kernel's source is missing or does not compile or its
// pipeline cannot be made; an entry point the library lacks leaves only that kernel's slot empty.
bool create_compute_backend(compute_data& slot, const compute_desc& desc, int macro_count);
uint32_t max_threads_per_threadgroup_x_backend(const compute_data* slot, int kernel);
uint32_t max_total_threads_per_threadgroup_backend(const compute_data* slot, int kernel);
void create_compute_group_backend(compute_dispatch_group_data& group,
                                  const compute_dispatch_group_desc& desc);
// False (nothing encoded) when the kernel has no pipeline state.
bool dispatch_compute_backend(resource_system& registry, compute_data& program,
                              compute_dispatch_group_data& group, const compute_dispatch_desc& desc,
                              const sg_shader_desc* kernel_desc);
void commit_compute_backend(compute_dispatch_group group,
                            std::function<void(compute_dispatch_group)> callback);
// Gives back a group's command buffer and encoder references.
void release_compute_group_backend(compute_dispatch_group_data& group);
void release_all_compute_backend(compute_data& slot);
void create_compute_buffer_backend(compute_buffer_data& slot, const compute_buffer_desc& desc);
void read_compute_buffer_backend(compute_buffer_data& slot, void* destination, std::uint64_t length,
                                 std::uint64_t offset);
void write_compute_buffer_backend(compute_buffer_data& slot, const void* source, std::uint64_t length,
                                  std::uint64_t offset);
void clear_compute_buffer_backend(compute_buffer_data& slot);
void release_all_compute_buffers_backend(compute_buffer_data& slot);

}  // namespace kwel::system
