// Stand-in for Metal's buffer with honest shared, managed and private storage.
#pragma once

#include <cstddef>
#include <memory>

#include "MTLResource.hpp"

namespace MTL {

// Shared storage: one copy that CPU and GPU both see. Managed storage: a CPU copy and a GPU copy; CPU writes
// reach the GPU copy only through didModifyRange, GPU writes reach the CPU copy only through a
// synchronizeResource blit. Private storage: GPU copy only, no contents.
class Buffer : public NS::Referencing<Buffer, Resource> {
public:
    // The CPU-visible bytes, or null for private storage.
    void* contents();
    NS::UInteger length() const { return m_length; }
    // Copies the CPU copy's range into the GPU copy (managed storage; other modes ignore it).
    void didModifyRange(NS::Range range);

private:
    friend class Device;
    friend struct mtl_cpu::ResourceAccess;
    Buffer(Device* device, NS::UInteger length, StorageMode storage_mode, const void* initial);
    ~Buffer() override;

    NS::UInteger m_length;
    std::unique_ptr<std::byte[]> m_gpu;
    std::unique_ptr<std::byte[]> m_cpu;  // managed storage only
};

}  // namespace MTL
