// Stand-in for Metal's command buffer: encoders record work that the device thread runs after commit.
#pragma once

#include <functional>
#include <memory>

#include <Foundation/NSError.hpp>

namespace mtl_cpu {
struct CommandBufferState;
struct CommandBufferAccess;
}  // namespace mtl_cpu

namespace MTL {

class Device;
class CommandQueue;
class CommandBuffer;
class BlitCommandEncoder;
class ComputeCommandEncoder;
class RenderCommandEncoder;
class RenderPassDescriptor;
class Drawable;

enum CommandBufferStatus : NS::UInteger {
    CommandBufferStatusNotEnqueued = 0,
    CommandBufferStatusEnqueued = 1,
    CommandBufferStatusCommitted = 2,
    CommandBufferStatusScheduled = 3,
    CommandBufferStatusCompleted = 4,
    CommandBufferStatusError = 5,
};

enum CommandBufferError : NS::UInteger {
    CommandBufferErrorNone = 0,
    CommandBufferErrorInternal = 1,
    CommandBufferErrorTimeout = 2,
    CommandBufferErrorPageFault = 3,
    CommandBufferErrorAccessRevoked = 4,
    CommandBufferErrorNotPermitted = 7,
    CommandBufferErrorOutOfMemory = 8,
    CommandBufferErrorInvalidResource = 9,
    CommandBufferErrorMemoryless = 10,
    CommandBufferErrorDeviceRemoved = 11,
    CommandBufferErrorStackOverflow = 12,
};

// The error domain of failed command buffers.
NS::String* CommandBufferErrorDomain();

using CommandBufferHandler = std::function<void(CommandBuffer*)>;
using HandlerFunction = CommandBufferHandler;

class CommandBuffer : public NS::Referencing<CommandBuffer> {
public:
    Device* device() const;
    CommandQueue* commandQueue() const;
    bool retainedReferences() const;
    NS::String* label() const;
    void setLabel(const NS::String* label);

    // Autoreleased encoders; one encoder at a time may be open on a command buffer.
    BlitCommandEncoder* blitCommandEncoder();
    ComputeCommandEncoder* computeCommandEncoder();
    // Runs the descriptor's load actions first; null when an attachment cannot be drawn into.
    RenderCommandEncoder* renderCommandEncoder(const RenderPassDescriptor* descriptor);
    // Shows the drawable once the work encoded so far has run.
    void presentDrawable(Drawable* drawable);

    void enqueue();
    // Hands the buffer to its queue; buffers of one queue run in commit order on the device thread.
    void commit();
    void waitUntilScheduled();
    // Blocks until the device thread has run the buffer (a buffer never committed returns at once).
    void waitUntilCompleted();
    void addScheduledHandler(const CommandBufferHandler& handler);
    // Completion handlers run in the order they were added, on the device's completion thread.
    void addCompletedHandler(const CommandBufferHandler& handler);

    CommandBufferStatus status() const;
    NS::Error* error() const;
    // Seconds of the monotonic clock at which the device thread started and finished the buffer.
    double GPUStartTime() const;
    double GPUEndTime() const;
    double kernelStartTime() const { return GPUStartTime(); }
    double kernelEndTime() const { return GPUEndTime(); }

    void pushDebugGroup(const NS::String*) {}
    void popDebugGroup() {}

private:
    friend class CommandQueue;
    friend struct mtl_cpu::CommandBufferAccess;
    explicit CommandBuffer(std::unique_ptr<mtl_cpu::CommandBufferState> state);
    ~CommandBuffer() override;
    std::unique_ptr<mtl_cpu::CommandBufferState> m_state;
};

}  // namespace MTL
