// Command queues of the Metal stand-in: command buffers, their in-flight limit and injected faults.
#include <Metal/Metal.hpp>

#include "access.hpp"
#include "log.hpp"

namespace MTL {

CommandQueue::CommandQueue(Device* device, NS::UInteger max_command_buffers)
    : m_device(device->retain()), m_max_command_buffers(max_command_buffers), m_faults(new mtl_cpu::QueueFaults()) {}

CommandQueue::~CommandQueue() {
    if (m_label) m_label->release();
    delete m_faults;
    m_device->release();
}

void CommandQueue::setLabel(const NS::String* label) {
    NS::String* copy = label ? NS::String::alloc()->init(label->utf8String(), NS::UTF8StringEncoding) : nullptr;
    if (m_label) m_label->release();
    m_label = copy;
}

CommandBuffer* CommandQueue::commandBuffer() { return make_command_buffer(true); }

CommandBuffer* CommandQueue::commandBufferWithUnretainedReferences() { return make_command_buffer(false); }

// Blocks the caller while the queue has max_command_buffers outstanding: with a limit of 2, a
// third call waits until one of the first two completes or is destroyed uncommitted.
CommandBuffer* CommandQueue::make_command_buffer(bool retained) {
    {
        std::unique_lock lock(m_mutex);
        m_slot_free.wait(lock, [&] { return m_outstanding < m_max_command_buffers; });
        ++m_outstanding;
    }
    auto state = std::make_unique<mtl_cpu::CommandBufferState>();
    // Each buffer holds its queue and device and releases them in its destructor, so neither goes
    // away while work is in flight.
    state->device = m_device->retain();
    state->queue = retain();
    state->retained_references = retained;
    return mtl_cpu::CommandBufferAccess::make(std::move(state))->autorelease();
}

// Called from complete or, for a buffer that never got there, from its destructor. One slot is
// freed, so one waiter is woken.
void CommandQueue::command_buffer_finished() {
    {
        std::lock_guard lock(m_mutex);
        --m_outstanding;
    }
    m_slot_free.notify_one();
}

}  // namespace MTL
