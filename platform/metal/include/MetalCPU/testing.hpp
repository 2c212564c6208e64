// Fault and timing hooks of the Metal stand-in, for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include <Metal/MTLCommandBuffer.hpp>
#include <Metal/MTLCommandQueue.hpp>
#include <Metal/MTLDevice.hpp>
#include <Metal/MTLSampler.hpp>

namespace mtl_cpu::testing {

// The next `count` command buffers committed on the queue wait `delay` on the device thread before they run.
void delay_next_command_buffers(MTL::CommandQueue* queue, unsigned count, std::chrono::microseconds delay);
// The next `count` command buffers committed on the queue run nothing and complete with status Error.
void fail_next_command_buffers(MTL::CommandQueue* queue, unsigned count, MTL::CommandBufferError code,
                               const char* description);
void delay_command_buffer(MTL::CommandBuffer* buffer, std::chrono::microseconds delay);
void fail_command_buffer(MTL::CommandBuffer* buffer, MTL::CommandBufferError code, const char* description);

// While false, CreateSystemDefaultDevice answers null.
void set_device_available(bool available);
// Buffers and textures beyond this many live bytes are refused (0: no limit).
void set_allocation_limit(MTL::Device* device, uint64_t bytes);
void set_queue_creation_fails(MTL::Device* device, bool fails);
void set_unified_memory(MTL::Device* device, bool unified);

std::thread::id device_thread(MTL::Device* device);
std::thread::id completion_thread(MTL::Device* device);
// While false, draws never use a fragment function's texel form: every span takes the colour form, the
// general path that the texel form must match byte for byte.
void set_fragment_texel_writes(bool enabled);
// While false, the rasteriser takes its general paths where it has shortcuts that must match them byte for
// byte: every pixel's varyings from their planes, and straight alpha over reading and blending every texel;
// and the sampler stores tinted texels block by block, untinted rows of a picture through the general blocks.
void set_raster_shortcuts(bool enabled);
// The settings a sampler state was made with.
const SamplerDescription& sampler_description(const MTL::SamplerState* sampler);

}  // namespace mtl_cpu::testing
