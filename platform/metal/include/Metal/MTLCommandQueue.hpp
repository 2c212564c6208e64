// Stand-in for Metal's command queue: a source of command buffers that run in commit order.
#pragma once

#include <condition_variable>
#include <mutex>

#include <Foundation/NSString.hpp>

namespace mtl_cpu {
struct CommandBufferAccess;
struct QueueFaults;
}

namespace MTL {

class Device;
class CommandBuffer;

class CommandQueue : public NS::Referencing<CommandQueue> {
public:
    Device* device() const { return m_device; }
    NS::String* label() const { return m_label; }
    void setLabel(const NS::String* label);

    // An autoreleased command buffer that keeps every resource its encoders use alive until it completes.
    // Blocks while the queue's maximum of uncompleted command buffers exist.
    CommandBuffer* commandBuffer();
    // The same without those references: the caller keeps the resources alive.
    CommandBuffer* commandBufferWithUnretainedReferences();

private:
    friend class Device;
    friend class CommandBuffer;
    friend struct mtl_cpu::CommandBufferAccess;
    CommandQueue(Device* device, NS::UInteger max_command_buffers);
    ~CommandQueue() override;
    CommandBuffer* make_command_buffer(bool retained);
    void command_buffer_finished();

    Device* m_device;
    NS::String* m_label = nullptr;
    NS::UInteger m_max_command_buffers;
    NS::UInteger m_outstanding = 0;
    std::mutex m_mutex;
    std::condition_variable m_slot_free;
    mtl_cpu::QueueFaults* m_faults;
};

}  // namespace MTL
