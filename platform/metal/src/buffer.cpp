// Resources and buffers of the Metal stand-in: device reference, memory accounting, storage modes, buffers
// over the caller's memory and textures over buffers.
#include <Metal/MTLBuffer.hpp>
#include <Metal/MTLDevice.hpp>
#include <Metal/MTLTexture.hpp>

#include <cstring>

#include "log.hpp"
#include "texture_storage.hpp"

namespace MTL {

// Takes a reference on the device, which must not be null, and remembers the size that the
// destructor gives back.
Resource::Resource(Device* device, StorageMode storage_mode, NS::UInteger allocated_size)
    : m_device(device->retain()), m_storage_mode(storage_mode), m_allocated_size(allocated_size) {}

Resource::~Resource() {
    if (m_label) m_label->release();
    // The memory is returned before the release, because that release may drop the last reference
    // to the device.
    m_device->return_memory(m_allocated_size);
    m_device->release();
}

void Resource::setLabel(const NS::String* label) {
    // The copy is made before the old label is released, so passing the resource's current label
    // works. A null label is stored as an empty string.
    NS::String* copy = NS::String::alloc()->init(label ? label->utf8String() : "", NS::UTF8StringEncoding);
    if (m_label) m_label->release();
    m_label = copy;
}

// Memory starts zeroed unless initial is given, which must then supply length bytes. A managed
// buffer gets a second block for the CPU, filled alike so that both copies agree from the start.
Buffer::Buffer(Device* device, NS::UInteger length, StorageMode storage_mode, const void* initial)
    : NS::Referencing<Buffer, Resource>(device, storage_mode, length),
      m_length(length),
      m_owned(std::make_unique<std::byte[]>(length)),
      m_gpu(m_owned.get()) {
    if (storage_mode == StorageModeManaged) m_cpu = std::make_unique<std::byte[]>(length);
    if (initial) {
        std::memcpy(m_gpu, initial, length);
        if (m_cpu) std::memcpy(m_cpu.get(), initial, length);
    }
}

// The caller's memory is not counted as the device's: it was allocated elsewhere.
Buffer::Buffer(Device* device, void* memory, NS::UInteger length, Deallocator deallocator)
    : NS::Referencing<Buffer, Resource>(device, StorageModeShared, 0),
      m_length(length),
      m_gpu(static_cast<std::byte*>(memory)),
      m_deallocator(std::move(deallocator)) {}

// A buffer over the caller's memory hands it back through the deallocator, if one was given;
// memory the buffer allocated itself is freed by m_owned.
Buffer::~Buffer() {
    if (m_deallocator) m_deallocator(m_gpu, m_length);
}

// For a managed buffer this is the CPU copy, so writes reach commands only after didModifyRange.
// Other modes, such as private, give null.
void* Buffer::contents() {
    switch (storageMode()) {
        case StorageModeShared:
            return m_gpu;
        case StorageModeManaged:
            return m_cpu.get();
        default:
            return nullptr;
    }
}

// Copies the range from the CPU copy to the GPU copy at once, on the calling thread, not as a
// recorded command.
void Buffer::didModifyRange(NS::Range range) {
    if (storageMode() != StorageModeManaged) return;
    if (range.location > m_length || range.length > m_length - range.location) {
        mtl_cpu::log()->error("MTL::Buffer::didModifyRange: range {}+{} outside the buffer of {} bytes",
                              range.location, range.length, m_length);
        return;
    }
    std::memcpy(m_gpu + range.location, m_cpu.get() + range.location, range.length);
}

Texture* Buffer::newTexture(const TextureDescriptor* descriptor, NS::UInteger offset,
                            NS::UInteger bytesPerRow) {
    const char* operation = "MTL::Buffer::newTexture";
    if (storageMode() != StorageModeShared) {
        mtl_cpu::log()->error("{}: only a shared buffer can hold a texture", operation);
        return nullptr;
    }
    // The texture's storage is laid over this buffer's bytes; a null result means the request was
    // refused.
    auto storage = mtl_cpu::make_buffer_texture_storage(descriptor, this, offset, bytesPerRow, operation);
    if (!storage) return nullptr;
    return new Texture(device(), descriptor, std::move(storage), 0);
}

}  // namespace MTL
