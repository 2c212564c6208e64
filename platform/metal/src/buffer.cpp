// Resources and buffers of the Metal stand-in: device reference, memory accounting, storage modes.
#include <Metal/MTLBuffer.hpp>
#include <Metal/MTLDevice.hpp>

#include <cstring>

#include "log.hpp"

namespace MTL {

Resource::Resource(Device* device, StorageMode storage_mode, NS::UInteger allocated_size)
    : m_device(device->retain()), m_storage_mode(storage_mode), m_allocated_size(allocated_size) {}

Resource::~Resource() {
    if (m_label) m_label->release();
    m_device->return_memory(m_allocated_size);
    m_device->release();
}

void Resource::setLabel(const NS::String* label) {
    NS::String* copy = NS::String::alloc()->init(label ? label->utf8String() : "", NS::UTF8StringEncoding);
    if (m_label) m_label->release();
    m_label = copy;
}

Buffer::Buffer(Device* device, NS::UInteger length, StorageMode storage_mode, const void* initial)
    : NS::Referencing<Buffer, Resource>(device, storage_mode, length),
      m_length(length),
      m_gpu(std::make_unique<std::byte[]>(length)) {
    if (storage_mode == StorageModeManaged) m_cpu = std::make_unique<std::byte[]>(length);
    if (initial) {
        std::memcpy(m_gpu.get(), initial, length);
        if (m_cpu) std::memcpy(m_cpu.get(), initial, length);
    }
}

Buffer::~Buffer() = default;

void* Buffer::contents() {
    switch (storageMode()) {
        case StorageModeShared: return m_gpu.get();
        case StorageModeManaged: return m_cpu.get();
        default: return nullptr;
    }
}

void Buffer::didModifyRange(NS::Range range) {
    if (storageMode() != StorageModeManaged) return;
    if (range.location > m_length || range.length > m_length - range.location) {
        mtl_cpu::log()->error("MTL::Buffer::didModifyRange: range {}+{} outside the buffer of {} bytes",
                              range.location, range.length, m_length);
        return;
    }
    std::memcpy(m_gpu.get() + range.location, m_cpu.get() + range.location, range.length);
}

}  // namespace MTL
