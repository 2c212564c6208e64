// Fault and timing hooks of the Metal stand-in.
#include <MetalCPU/testing.hpp>

#include <atomic>

#include "access.hpp"
#include "device_engine.hpp"

namespace mtl_cpu {
// Switches that let test code steer the CPU-backed Metal layer and look inside it. The setters
// store a value in one of three places: a queue's fault record, a single command buffer's state or
// a device's engine, all reached through the access classes, or in the process-wide atomics
// declared here. Those atomics belong to mtl_cpu, not to the testing namespace, so moving the
// declarations below would name different variables.
extern std::atomic<bool> g_device_available;
extern std::atomic<bool> g_texel_writes_enabled;
extern std::atomic<bool> g_raster_shortcuts_enabled;
}  // namespace mtl_cpu

namespace mtl_cpu::testing {

void delay_next_command_buffers(MTL::CommandQueue* queue, unsigned count, std::chrono::microseconds delay) {
    // The count and the delay change under one lock, so code holding the same mutex can't see a
    // new count with an old delay. A later call replaces the count rather than adding to it: 3 and
    // then 1 stores 1.
    QueueFaults& faults = CommandBufferAccess::faults(queue);
    std::lock_guard lock(faults.mutex);
    faults.delay_count = count;
    faults.delay = delay;
}

void fail_next_command_buffers(MTL::CommandQueue* queue, unsigned count, MTL::CommandBufferError code,
                               const char* description) {
    QueueFaults& faults = CommandBufferAccess::faults(queue);
    std::lock_guard lock(faults.mutex);
    faults.fail_count = count;
    faults.fail_code = code;
    // A null description is stored as empty text.
    faults.fail_text = description ? description : "";
}

void delay_command_buffer(MTL::CommandBuffer* buffer, std::chrono::microseconds delay) {
    CommandBufferAccess::state(buffer).delay = delay;
}

void fail_command_buffer(MTL::CommandBuffer* buffer, MTL::CommandBufferError code, const char* description) {
    auto& state = CommandBufferAccess::state(buffer);
    state.injected_code = code;
    state.injected_text = description ? description : "";
}

void set_device_available(bool available) {
    // This takes no device because the flag is shared by the whole process.
    g_device_available = available;
}

void set_allocation_limit(MTL::Device* device, uint64_t bytes) {
    DeviceAccess::engine(device).allocation_limit = bytes;
}

void set_queue_creation_fails(MTL::Device* device, bool fails) {
    DeviceAccess::engine(device).queue_creation_fails = fails;
}

void set_unified_memory(MTL::Device* device, bool unified) {
    DeviceAccess::engine(device).unified_memory = unified;
}

std::thread::id device_thread(MTL::Device* device) {
    return DeviceAccess::engine(device).device_thread();
}

std::thread::id completion_thread(MTL::Device* device) {
    return DeviceAccess::engine(device).completion_thread();
}

const SamplerDescription& sampler_description(const MTL::SamplerState* sampler) {
    return ResourceAccess::sampler(sampler);
}

void set_fragment_texel_writes(bool enabled) {
    g_texel_writes_enabled = enabled;
}

void set_raster_shortcuts(bool enabled) {
    g_raster_shortcuts_enabled = enabled;
}

}  // namespace mtl_cpu::testing
