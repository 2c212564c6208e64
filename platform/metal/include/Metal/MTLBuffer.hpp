// Stand-in for Metal's buffer with honest shared, managed and private storage.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "MTLResource.hpp"

namespace MTL {

// Shared storage: one copy that CPU and GPU both see. Managed storage: a CPU copy and a GPU copy; CPU writes
// reach the GPU copy only through didModifyRange, GPU writes reach the CPU copy only through a
// synchronizeResource blit. Private storage: GPU copy only, no contents. A buffer made over the caller's
// memory (Device::newBuffer with a deallocator) is shared storage whose one copy is that memory.
class Texture;
class TextureDescriptor;

class Buffer : public NS::Referencing<Buffer, Resource> {
public:
    // The CPU-visible bytes, or null for private storage.
    void* contents();
    NS::UInteger length() const { return m_length; }
    // Copies the CPU copy's range into the GPU copy (managed storage; other modes ignore it).
    void didModifyRange(NS::Range range);
    // A two-dimensional texture of one level whose texels are this buffer's bytes from offset, rows
    // bytesPerRow apart; it keeps the buffer alive. Shared buffers only. Unlike Metal's, the offset and row
    // pitch need no alignment beyond whole texels: the texel loads take any address.
    Texture* newTexture(const TextureDescriptor* descriptor, NS::UInteger offset, NS::UInteger bytesPerRow);

private:
    friend class Device;
    friend struct mtl_cpu::ResourceAccess;
    using Deallocator = std::function<void(void*, NS::UInteger)>;
    Buffer(Device* device, NS::UInteger length, StorageMode storage_mode, const void* initial);
    Buffer(Device* device, void* memory, NS::UInteger length, Deallocator deallocator);
    ~Buffer() override;

    NS::UInteger m_length;
    std::unique_ptr<std::byte[]> m_owned;
    std::byte* m_gpu;  // the owned copy or the caller's memory
    Deallocator m_deallocator;
    std::unique_ptr<std::byte[]> m_cpu;  // managed storage only
};

}  // namespace MTL
