// Stand-in for Metal's resource base: storage modes, resource options, device and label.
#pragma once

#include <Foundation/NSString.hpp>

namespace mtl_cpu {
// Provides what GPU resources have in common: the device they belong to, how their memory is
// stored, its size and a label. Derived classes pass the first three to the protected constructor,
// and there are no setters for them afterwards; only the label can change. Storage mode, cache
// mode and hazard tracking can also travel packed into one options value.
struct ResourceAccess;
}

namespace MTL {

class Device;

enum StorageMode : NS::UInteger {
    StorageModeShared = 0,
    StorageModeManaged = 1,
    StorageModePrivate = 2,
    StorageModeMemoryless = 3,
};

enum CPUCacheMode : NS::UInteger { CPUCacheModeDefaultCache = 0, CPUCacheModeWriteCombined = 1 };

enum HazardTrackingMode : NS::UInteger {
    HazardTrackingModeDefault = 0,
    HazardTrackingModeUntracked = 1,
    HazardTrackingModeTracked = 2,
};

// Each shift is the lowest bit of its field in ResourceOptions. Private storage is 2 << 4 = 32 and
// untracked hazards are 1 << 8 = 256, so both together are 288.
constexpr NS::UInteger ResourceCPUCacheModeShift = 0;
constexpr NS::UInteger ResourceStorageModeShift = 4;
constexpr NS::UInteger ResourceHazardTrackingModeShift = 8;

enum ResourceOptions : NS::UInteger {
    ResourceCPUCacheModeDefaultCache = 0,
    ResourceCPUCacheModeWriteCombined = 1,
    ResourceStorageModeShared = StorageModeShared << ResourceStorageModeShift,
    ResourceStorageModeManaged = StorageModeManaged << ResourceStorageModeShift,
    ResourceStorageModePrivate = StorageModePrivate << ResourceStorageModeShift,
    ResourceStorageModeMemoryless = StorageModeMemoryless << ResourceStorageModeShift,
    ResourceHazardTrackingModeUntracked = HazardTrackingModeUntracked << ResourceHazardTrackingModeShift,
    ResourceOptionCPUCacheModeDefault = ResourceCPUCacheModeDefaultCache,
};

class Resource : public NS::Referencing<Resource> {
public:
    Device* device() const { return m_device; }
    StorageMode storageMode() const { return m_storage_mode; }
    CPUCacheMode cpuCacheMode() const { return CPUCacheModeDefaultCache; }
    // Rebuilds only the storage field: a private resource reports 32. Cache and hazard bits are
    // left at zero, whatever options it was requested with.
    ResourceOptions resourceOptions() const {
        return static_cast<ResourceOptions>(m_storage_mode << ResourceStorageModeShift);
    }
    NS::UInteger allocatedSize() const { return m_allocated_size; }
    NS::String* label() const { return m_label; }
    void setLabel(const NS::String* label);

protected:
    Resource(Device* device, StorageMode storage_mode, NS::UInteger allocated_size);
    ~Resource() override;

private:
    Device* m_device;
    StorageMode m_storage_mode;
    NS::UInteger m_allocated_size;
    NS::String* m_label = nullptr;
};

}  // namespace MTL
