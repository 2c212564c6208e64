// Internal reach into the stand-in's objects: GPU copies, command-buffer state, device engine.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <Metal/Metal.hpp>
#include <MetalCPU/kernel.hpp>

#include "texture_storage.hpp"

namespace mtl_cpu {

class DeviceEngine;

// What a recorded command gets while it runs on the device thread.
struct Execution {
    DeviceEngine& engine;
    std::string error;  // set by a command that failed; the buffer completes with status Error
};

using Command = std::function<void(Execution&)>;

struct QueueFaults {
    std::mutex mutex;
    unsigned delay_count = 0;
    std::chrono::microseconds delay{0};
    unsigned fail_count = 0;
    MTL::CommandBufferError fail_code = MTL::CommandBufferErrorNone;
    std::string fail_text;
};

struct CommandBufferState {
    MTL::Device* device = nullptr;
    MTL::CommandQueue* queue = nullptr;
    bool retained_references = true;
    NS::String* label = nullptr;
    std::vector<Command> commands;
    std::vector<NS::Object*> references;
    std::vector<MTL::CommandBufferHandler> scheduled_handlers;
    std::vector<MTL::CommandBufferHandler> completed_handlers;
    MTL::CommandEncoder* open_encoder = nullptr;
    std::string encode_error;  // first refused encoder call
    std::chrono::microseconds delay{0};
    MTL::CommandBufferError injected_code = MTL::CommandBufferErrorNone;
    std::string injected_text;
    bool holds_queue_slot = true;

    mutable std::mutex mutex;
    std::condition_variable changed;
    MTL::CommandBufferStatus status = MTL::CommandBufferStatusNotEnqueued;
    NS::Error* error = nullptr;
    double gpu_start = 0.0, gpu_end = 0.0;
};

struct CommandBufferAccess {
    static CommandBufferState& state(MTL::CommandBuffer* buffer) { return *buffer->m_state; }
    static MTL::CommandBuffer* make(std::unique_ptr<CommandBufferState> state);
    // Encoders: record a command, keep a resource alive (retained buffers only), note a refused call.
    static void record(MTL::CommandBuffer* buffer, Command command);
    static void keep(MTL::CommandBuffer* buffer, const NS::Object* object);
    static void refuse(MTL::CommandBuffer* buffer, const std::string& message);
    // Device thread: runs the commands; completion thread: runs the handlers and lets go of the buffer.
    static void execute(MTL::CommandBuffer* buffer, DeviceEngine& engine);
    static void complete(MTL::CommandBuffer* buffer);
    static QueueFaults& faults(MTL::CommandQueue* queue) { return *queue->m_faults; }
};

struct ResourceAccess {
    static std::byte* gpu(const MTL::Buffer* buffer) { return buffer->m_gpu; }
    static std::byte* cpu(const MTL::Buffer* buffer) { return buffer->m_cpu.get(); }
    static TextureStorage& storage(const MTL::Texture* texture) { return *texture->m_storage; }
    static NS::UInteger base_level(const MTL::Texture* texture) { return texture->m_base_level; }
    static const SamplerDescription& sampler(const MTL::SamplerState* s) { return s->m_description; }
    static const FunctionBody* body(const MTL::ComputePipelineState* p);
    static const FunctionBody* body_of(const MTL::Function* f);
};

struct DeviceAccess {
    static DeviceEngine& engine(MTL::Device* device) { return *device->m_engine; }
};

// Monotonic seconds, the time base of GPUStartTime and GPUEndTime.
double now_seconds();

// An error object of the given domain, code and description (autoreleased).
NS::Error* make_error(NS::String* domain, NS::Integer code, const std::string& description);

}  // namespace mtl_cpu
