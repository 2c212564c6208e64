// The encoder base of the Metal stand-in: one open encoder per command buffer until endEncoding.
#include <Metal/Metal.hpp>

#include "access.hpp"
#include "log.hpp"

namespace MTL {

// The reference keeps the command buffer alive for as long as the encoder, so the pointer from
// open_buffer stays usable.
CommandEncoder::CommandEncoder(CommandBuffer* command_buffer) : m_command_buffer(command_buffer->retain()) {}

CommandEncoder::~CommandEncoder() {
    if (!m_ended) {
        mtl_cpu::log()->error("MTL::CommandEncoder: encoder released without endEncoding");
        // Ends the encoding while the buffer is still held, so its open_encoder does not keep
        // pointing at a destroyed object.
        endEncoding();
    }
    if (m_label) m_label->release();
    m_command_buffer->release();
}

Device* CommandEncoder::device() const { return m_command_buffer->device(); }

void CommandEncoder::setLabel(const NS::String* label) {
    NS::String* copy = label ? NS::String::alloc()->init(label->utf8String(), NS::UTF8StringEncoding) : nullptr;
    if (m_label) m_label->release();
    m_label = copy;
}

void CommandEncoder::endEncoding() {
    if (m_ended) {
        mtl_cpu::log()->error("MTL::CommandEncoder::endEncoding: the encoder was already ended");
        return;
    }
    m_ended = true;
    auto& state = mtl_cpu::CommandBufferAccess::state(m_command_buffer);
    std::lock_guard lock(state.mutex);
    // Cleared under the mutex because can_encode reads it there; the test leaves another encoder's
    // registration alone.
    if (state.open_encoder == this) state.open_encoder = nullptr;
}

// Gate for the encoding calls: null after endEncoding, which callers take as the order to return.
CommandBuffer* CommandEncoder::open_buffer(const char* operation) const {
    if (m_ended) {
        mtl_cpu::log()->error("{}: the encoder was already ended", operation);
        return nullptr;
    }
    return m_command_buffer;
}

}  // namespace MTL
