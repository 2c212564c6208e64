// Stand-in for Metal's compute pipeline state: a kernel function with its thread limits.
#pragma once

#include <Foundation/NSString.hpp>

namespace mtl_cpu {
struct ResourceAccess;
}

namespace MTL {

class Device;
class Function;

class ComputePipelineState : public NS::Referencing<ComputePipelineState> {
public:
    Device* device() const { return m_device; }
    NS::String* label() const { return nullptr; }
    NS::UInteger threadExecutionWidth() const;
    NS::UInteger maxTotalThreadsPerThreadgroup() const;
    NS::UInteger staticThreadgroupMemoryLength() const { return 0; }

private:
    friend class Device;
    friend struct mtl_cpu::ResourceAccess;
    ComputePipelineState(Device* device, Function* function);
    ~ComputePipelineState() override;
    Device* m_device;
    Function* m_function;
};

}  // namespace MTL
