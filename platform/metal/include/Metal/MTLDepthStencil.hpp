// Stand-in for Metal's depth-stencil descriptors and states: compare functions and stencil operations.
#pragma once

#include <cstdint>

#include <Foundation/NSString.hpp>

namespace MTL {

// Carries depth and stencil settings from mutable descriptors into a state object that has no
// setters. A StencilDescriptor edits one face; the DepthStencilDescriptor takes copies of such
// faces beside its depth settings, and the device builds a DepthStencilState from the result. Both
// ends hold the same plain description struct, which is what the state hands out to readers. Set a
// face up completely before passing it on, because later edits to it don't reach the copy.
class Device;

// The new value is the left operand and the stored one the right: with Less, depth 0.3 passes
// against a stored 0.5, while 0.5 against 0.5 fails.
enum CompareFunction : NS::UInteger {
    CompareFunctionNever = 0,
    CompareFunctionLess = 1,
    CompareFunctionEqual = 2,
    CompareFunctionLessEqual = 3,
    CompareFunctionGreater = 4,
    CompareFunctionNotEqual = 5,
    CompareFunctionGreaterEqual = 6,
    CompareFunctionAlways = 7,
};

// The clamp and wrap forms differ only at the ends of the range: in an 8-bit stencil, incrementing
// 255 stays at 255 with clamp and gives 0 with wrap.
enum StencilOperation : NS::UInteger {
    StencilOperationKeep = 0,
    StencilOperationZero = 1,
    StencilOperationReplace = 2,
    StencilOperationIncrementClamp = 3,
    StencilOperationDecrementClamp = 4,
    StencilOperationInvert = 5,
    StencilOperationIncrementWrap = 6,
    StencilOperationDecrementWrap = 7,
};

}  // namespace MTL

namespace mtl_cpu {

// The defaults pass every test and keep the stored value, so an untouched face has no effect.
struct StencilFace {
    MTL::CompareFunction compare = MTL::CompareFunctionAlways;
    MTL::StencilOperation stencil_failure = MTL::StencilOperationKeep;
    // Applies when the stencil test passed but the depth test then failed; a failed stencil test
    // uses stencil_failure instead.
    MTL::StencilOperation depth_failure = MTL::StencilOperationKeep;
    MTL::StencilOperation depth_stencil_pass = MTL::StencilOperationKeep;
    // Masks both the reference and the stored value before comparing: with 0x0F, 0x13 and 0x23
    // both become 0x03 and count as equal.
    uint32_t read_mask = 0xFF;
    uint32_t write_mask = 0xFF;
};

struct DepthStencilDescription {
    MTL::CompareFunction depth_compare = MTL::CompareFunctionAlways;
    bool depth_write = false;
    // Needed as a separate flag because a face set with default values looks the same as one never
    // set.
    bool stencil_enabled = false;  // a stencil descriptor was set for either face
    StencilFace front, back;
};

}  // namespace mtl_cpu

namespace MTL {

class StencilDescriptor : public NS::Referencing<StencilDescriptor> {
public:
    static StencilDescriptor* alloc();
    StencilDescriptor* init();
    CompareFunction stencilCompareFunction() const { return m_face.compare; }
    void setStencilCompareFunction(CompareFunction f) { m_face.compare = f; }
    StencilOperation stencilFailureOperation() const { return m_face.stencil_failure; }
    void setStencilFailureOperation(StencilOperation op) { m_face.stencil_failure = op; }
    StencilOperation depthFailureOperation() const { return m_face.depth_failure; }
    void setDepthFailureOperation(StencilOperation op) { m_face.depth_failure = op; }
    StencilOperation depthStencilPassOperation() const { return m_face.depth_stencil_pass; }
    void setDepthStencilPassOperation(StencilOperation op) { m_face.depth_stencil_pass = op; }
    uint32_t readMask() const { return m_face.read_mask; }
    void setReadMask(uint32_t mask) { m_face.read_mask = mask; }
    uint32_t writeMask() const { return m_face.write_mask; }
    void setWriteMask(uint32_t mask) { m_face.write_mask = mask; }

private:
    friend class DepthStencilDescriptor;
    StencilDescriptor() = default;
    mtl_cpu::StencilFace m_face;
};

class DepthStencilDescriptor : public NS::Referencing<DepthStencilDescriptor> {
public:
    static DepthStencilDescriptor* alloc();
    DepthStencilDescriptor* init();
    CompareFunction depthCompareFunction() const { return m_d.depth_compare; }
    void setDepthCompareFunction(CompareFunction f) { m_d.depth_compare = f; }
    bool isDepthWriteEnabled() const { return m_d.depth_write; }
    void setDepthWriteEnabled(bool enabled) { m_d.depth_write = enabled; }
    // Copies the stencil descriptor's settings (null: that face keeps no stencil test).
    void setFrontFaceStencil(const StencilDescriptor* stencil);
    void setBackFaceStencil(const StencilDescriptor* stencil);
    void setLabel(const NS::String*) {}

private:
    // The state's constructor needs this to read m_d, which no public method returns whole.
    friend class DepthStencilState;
    DepthStencilDescriptor() = default;
    mtl_cpu::DepthStencilDescription m_d;
};

class DepthStencilState : public NS::Referencing<DepthStencilState> {
public:
    Device* device() const { return m_device; }
    // The reference points into this state, so it is valid only while the state lives.
    const mtl_cpu::DepthStencilDescription& description() const { return m_d; }

private:
    friend class Device;
    DepthStencilState(Device* device, const DepthStencilDescriptor* descriptor);
    ~DepthStencilState() override;
    Device* m_device;
    mtl_cpu::DepthStencilDescription m_d;
};

}  // namespace MTL
