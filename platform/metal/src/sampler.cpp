// Sampler descriptors and sampler states of the Metal stand-in.
#include <Metal/MTLDevice.hpp>
#include <Metal/MTLSampler.hpp>

namespace MTL {

// Builds sampler states that copy their descriptor's settings and retain its label and the device.
SamplerDescriptor* SamplerDescriptor::alloc() { return new SamplerDescriptor(); }
SamplerDescriptor* SamplerDescriptor::init() { return this; }

SamplerDescriptor::~SamplerDescriptor() {
    if (m_label) m_label->release();
}

void SamplerDescriptor::setLabel(const NS::String* label) {
    // Copied before the old label is released, as the argument may be that label.
    NS::String* copy = label ? NS::String::alloc()->init(label->utf8String(), NS::UTF8StringEncoding) : nullptr;
    if (m_label) m_label->release();
    m_label = copy;
}

SamplerState::SamplerState(Device* device, const SamplerDescriptor* descriptor)
    : m_device(device->retain()), m_description(descriptor->m_d) {
    // Sharing is enough: setLabel replaces the descriptor's string and does not edit it.
    if (descriptor->label()) m_label = descriptor->label()->retain();
}

SamplerState::~SamplerState() {
    if (m_label) m_label->release();
    m_device->release();
}

}  // namespace MTL
