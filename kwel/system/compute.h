// General GPU compute: program descriptions (one shared source or per-kernel binding tables), dispatch
// groups that gather dispatches into one command buffer, dispatches and compute buffers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include <sokol_shader_desc.h>

#include "kwel/system/handles.h"

namespace MTL {
class Buffer;
class CommandBuffer;
class ComputeCommandEncoder;
class ComputePipelineState;
class Function;
class Library;
}  // namespace MTL

namespace kwel::system {

// Kernel slots of a program; only the first compute_kernel_descs may carry their own description.
constexpr int compute_max_kernels = 32;
constexpr int compute_kernel_descs = 8;

struct compute_threads {
    int x = 0, y = 0, z = 0;
};

struct compute_desc {
    const char* source = nullptr;                   // Metal source shared by the kernels
    const char* kernels[compute_max_kernels] = {};  // entry names; the first null ends the list
    const char* macros[32] = {};                    // name, value, ...; the leading non-null run counts
    const sg_shader_desc* kernel_descs[compute_kernel_descs] = {};  // kernel i's own source, entry, bindings
    const char* label = nullptr;
};

struct compute_data {
    MTL::Library* libraries[compute_max_kernels] = {};
    MTL::Function* functions[compute_max_kernels] = {};
    MTL::ComputePipelineState* pipelines[compute_max_kernels] = {};
    const char* label = nullptr;
    const sg_shader_desc* kernel_descs[compute_kernel_descs] = {};
    compute_threads threads[compute_max_kernels] = {};  // from a kernel's description; zeros otherwise
    std::string cache_key;
    std::int32_t share_count = 0;
    bool registered = false;
};

struct compute_dispatch_group_desc {
    std::uint32_t textures[16] = {};  // the group's texture table; 0 ends it
    bool use_frame_command_buffer = false;
    bool single_encoder = false;
    MTL::CommandBuffer* command_buffer = nullptr;  // null: a new one from the runtime's queue
};

struct compute_dispatch_group_data {
    MTL::CommandBuffer* command_buffer = nullptr;
    MTL::ComputeCommandEncoder* encoder = nullptr;  // with single_encoder only
    bool single_encoder = false;
    std::uint64_t textures[16] = {};
    std::atomic<std::int32_t> dispatches{0};
    std::atomic<std::int32_t> pending{0};
    std::function<void(compute_dispatch_group)> completion;
    double gpu_time_ms = 0.0;
    bool failed = false;
    std::string error;
};

struct compute_dispatch_desc {
    compute_dispatch_group group;
    std::int32_t kernel = 0;                    // 0..31
    std::uint32_t textures[16] = {};            // low 24 bits select an entry of the group's table; 0 ends
    std::uint32_t buffers[16] = {};             // compute-buffer handles; 0 ends
    std::uint64_t threadgroup_memory[16] = {};  // byte lengths; 0 ends
    std::uint32_t threadgroups[3] = {1, 1, 1};
    std::uint32_t threads_per_threadgroup[3] = {1, 1, 1};
};

struct compute_buffer_desc {
    std::uint64_t size = 0;
    const void* data = nullptr;  // initial contents
    std::uint64_t data_size = 0;
};

struct compute_buffer_data {
    MTL::Buffer* buffer = nullptr;
    std::uint64_t length = 0;
};

}  // namespace kwel::system
