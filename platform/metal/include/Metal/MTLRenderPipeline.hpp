// Stand-in for Metal's render pipelines: vertex descriptors, colour attachment blending, pipeline states.
#pragma once

#include <array>

#include <Foundation/NSString.hpp>

#include "MTLPixelFormat.hpp"

namespace MTL {

// Gathers the settings of a render pipeline and holds the finished state that draws use. Callers
// fill a pipeline descriptor with functions, colour attachments, formats and optionally a vertex
// layout, and a device builds a pipeline state from it. The settings themselves live in plain
// description structs in mtl_cpu; the descriptor classes are Metal-style accessors over them, and
// the state keeps its own copies for the render encoder to read. Changing a descriptor's layout or
// blending afterwards therefore does not alter a state already built.
class Device;
class Function;

// The numbers are Metal's own, which is why they have gaps: formats not listed here keep their
// numbers free. The Normalized forms map a byte to the range 0 to 1, so 255 reads as 1.0, while
// the plain forms keep the integer.
enum VertexFormat : NS::UInteger {
    VertexFormatInvalid = 0,
    VertexFormatUChar2 = 1,
    VertexFormatUChar4 = 3,
    VertexFormatUChar2Normalized = 7,
    VertexFormatUChar4Normalized = 9,
    VertexFormatHalf2 = 25,
    VertexFormatHalf4 = 27,
    VertexFormatFloat = 28,
    VertexFormatFloat2 = 29,
    VertexFormatFloat3 = 30,
    VertexFormatFloat4 = 31,
    VertexFormatUInt = 36,
    VertexFormatUInt2 = 37,
};

// Selects which counter advances through a buffer. Per-vertex data moves with the vertex,
// per-instance data with the instance, and constant data stays on the same element.
enum VertexStepFunction : NS::UInteger {
    VertexStepFunctionConstant = 0,
    VertexStepFunctionPerVertex = 1,
    VertexStepFunctionPerInstance = 2,
};

enum BlendFactor : NS::UInteger {
    BlendFactorZero = 0,
    BlendFactorOne = 1,
    BlendFactorSourceColor = 2,
    BlendFactorOneMinusSourceColor = 3,
    BlendFactorSourceAlpha = 4,
    BlendFactorOneMinusSourceAlpha = 5,
    BlendFactorDestinationColor = 6,
    BlendFactorOneMinusDestinationColor = 7,
    BlendFactorDestinationAlpha = 8,
    BlendFactorOneMinusDestinationAlpha = 9,
    BlendFactorSourceAlphaSaturated = 10,
    BlendFactorBlendColor = 11,
    BlendFactorOneMinusBlendColor = 12,
    BlendFactorBlendAlpha = 13,
    BlendFactorOneMinusBlendAlpha = 14,
};

// Subtract takes destination from source and ReverseSubtract takes source from destination. Min
// and Max compare the unweighted colours, so the blend factors have no effect on them.
enum BlendOperation : NS::UInteger {
    BlendOperationAdd = 0,
    BlendOperationSubtract = 1,
    BlendOperationReverseSubtract = 2,
    BlendOperationMin = 3,
    BlendOperationMax = 4,
};

// One bit per channel, with red the highest and alpha the lowest: colour without alpha is 8 + 4 +
// 2 = 14. Combining masks with | yields an integer, which must be cast back to this type.
enum ColorWriteMask : NS::UInteger {
    ColorWriteMaskNone = 0,
    ColorWriteMaskAlpha = 1,
    ColorWriteMaskBlue = 2,
    ColorWriteMaskGreen = 4,
    ColorWriteMaskRed = 8,
    ColorWriteMaskAll = 15,
};

enum PrimitiveTopologyClass : NS::UInteger {
    PrimitiveTopologyClassUnspecified = 0,
    PrimitiveTopologyClassPoint = 1,
    PrimitiveTopologyClassLine = 2,
    PrimitiveTopologyClassTriangle = 3,
};

}  // namespace MTL

namespace mtl_cpu {

// The offset is in bytes from the start of an element, and buffer_index picks both the buffer and
// its layout. With a stride of 20 and an offset of 12, vertex 3 reads at byte 3 * 20 + 12 = 72.
struct VertexAttributeDescription {
    MTL::VertexFormat format = MTL::VertexFormatInvalid;
    NS::UInteger offset = 0;
    NS::UInteger buffer_index = 0;
};

struct VertexLayoutDescription {
    NS::UInteger stride = 0;
    MTL::VertexStepFunction step_function = MTL::VertexStepFunctionPerVertex;
    // Matters for per-instance data: at a rate of 2, instances 0 and 1 share element 0 and
    // instances 2 and 3 share element 1.
    NS::UInteger step_rate = 1;
};

// Holds only values, so plain assignment copies the entire layout. The array sizes have to agree
// with the accessor arrays below, and the 31 layouts match the encoder's buffer slots.
struct VertexDescription {
    std::array<VertexAttributeDescription, 8> attributes{};
    std::array<VertexLayoutDescription, 31> layouts{};
};

struct ColorAttachmentDescription {
    MTL::PixelFormat format = MTL::PixelFormatInvalid;
    bool blending = false;
    // With these defaults blending computes source * 1 + destination * 0, so turning it on without
    // choosing factors still just overwrites the target.
    MTL::BlendFactor source_rgb = MTL::BlendFactorOne, source_alpha = MTL::BlendFactorOne;
    MTL::BlendFactor destination_rgb = MTL::BlendFactorZero, destination_alpha = MTL::BlendFactorZero;
    MTL::BlendOperation rgb_operation = MTL::BlendOperationAdd, alpha_operation = MTL::BlendOperationAdd;
    MTL::ColorWriteMask write_mask = MTL::ColorWriteMaskAll;
};

}  // namespace mtl_cpu

namespace MTL {

class VertexAttributeDescriptor {
public:
    VertexFormat format() const { return m_d->format; }
    void setFormat(VertexFormat format) { m_d->format = format; }
    NS::UInteger offset() const { return m_d->offset; }
    void setOffset(NS::UInteger offset) { m_d->offset = offset; }
    NS::UInteger bufferIndex() const { return m_d->buffer_index; }
    void setBufferIndex(NS::UInteger index) { m_d->buffer_index = index; }
    // Points at the entry that the accessors read and write; this object stores no settings
    // itself. It must be set before any accessor is called, as each one dereferences it.
    mtl_cpu::VertexAttributeDescription* m_d = nullptr;
};

class VertexBufferLayoutDescriptor {
public:
    NS::UInteger stride() const { return m_d->stride; }
    void setStride(NS::UInteger stride) { m_d->stride = stride; }
    VertexStepFunction stepFunction() const { return m_d->step_function; }
    void setStepFunction(VertexStepFunction f) { m_d->step_function = f; }
    NS::UInteger stepRate() const { return m_d->step_rate; }
    void setStepRate(NS::UInteger rate) { m_d->step_rate = rate; }
    mtl_cpu::VertexLayoutDescription* m_d = nullptr;
};

// Gives access to the attributes of one vertex descriptor. The items are views, so a change made
// through one lands directly in the description that m_d points to.
class VertexAttributeDescriptorArray {
public:
    VertexAttributeDescriptor* object(NS::UInteger index);

private:
    friend class VertexDescriptor;
    mtl_cpu::VertexDescription* m_d = nullptr;
    std::array<VertexAttributeDescriptor, 8> m_items{};
};

class VertexBufferLayoutDescriptorArray {
public:
    VertexBufferLayoutDescriptor* object(NS::UInteger index);

private:
    friend class VertexDescriptor;
    mtl_cpu::VertexDescription* m_d = nullptr;
    std::array<VertexBufferLayoutDescriptor, 31> m_items{};
};

// Owns the layout that its two accessor arrays work on. Because those arrays hold pointers to a
// description, a memberwise copy of this object would still refer to the original's layout; copy
// the result of description() instead.
class VertexDescriptor : public NS::Referencing<VertexDescriptor> {
public:
    static VertexDescriptor* alloc();
    VertexDescriptor* init();
    // An autoreleased, empty descriptor.
    static VertexDescriptor* vertexDescriptor();
    VertexAttributeDescriptorArray* attributes() { return &m_attributes; }
    VertexBufferLayoutDescriptorArray* layouts() { return &m_layouts; }
    // Assigns fresh defaults into the existing description without moving it, so accessors
    // obtained earlier stay valid and show the reset values.
    void reset() { m_d = {}; }
    const mtl_cpu::VertexDescription& description() const { return m_d; }

private:
    VertexDescriptor();
    mtl_cpu::VertexDescription m_d;
    VertexAttributeDescriptorArray m_attributes;
    VertexBufferLayoutDescriptorArray m_layouts;
};

// Unlike the vertex accessors, this one holds its description by value, so copying it copies the
// settings.
class RenderPipelineColorAttachmentDescriptor {
public:
    PixelFormat pixelFormat() const { return m_d.format; }
    void setPixelFormat(PixelFormat format) { m_d.format = format; }
    bool isBlendingEnabled() const { return m_d.blending; }
    void setBlendingEnabled(bool enabled) { m_d.blending = enabled; }
    BlendFactor sourceRGBBlendFactor() const { return m_d.source_rgb; }
    void setSourceRGBBlendFactor(BlendFactor f) { m_d.source_rgb = f; }
    BlendFactor destinationRGBBlendFactor() const { return m_d.destination_rgb; }
    void setDestinationRGBBlendFactor(BlendFactor f) { m_d.destination_rgb = f; }
    BlendOperation rgbBlendOperation() const { return m_d.rgb_operation; }
    void setRgbBlendOperation(BlendOperation op) { m_d.rgb_operation = op; }
    BlendFactor sourceAlphaBlendFactor() const { return m_d.source_alpha; }
    void setSourceAlphaBlendFactor(BlendFactor f) { m_d.source_alpha = f; }
    BlendFactor destinationAlphaBlendFactor() const { return m_d.destination_alpha; }
    void setDestinationAlphaBlendFactor(BlendFactor f) { m_d.destination_alpha = f; }
    BlendOperation alphaBlendOperation() const { return m_d.alpha_operation; }
    void setAlphaBlendOperation(BlendOperation op) { m_d.alpha_operation = op; }
    ColorWriteMask writeMask() const { return m_d.write_mask; }
    void setWriteMask(ColorWriteMask mask) { m_d.write_mask = mask; }
    mtl_cpu::ColorAttachmentDescription m_d;
};

class RenderPipelineColorAttachmentDescriptorArray {
public:
    // Returns null from index 8 upwards. The pointer refers to an element inside the array and
    // lives only as long as the descriptor that contains it.
    RenderPipelineColorAttachmentDescriptor* object(NS::UInteger index) {
        return index < m_items.size() ? &m_items[index] : nullptr;
    }
    std::array<RenderPipelineColorAttachmentDescriptor, 8> m_items{};
};

class RenderPipelineDescriptor : public NS::Referencing<RenderPipelineDescriptor> {
public:
    static RenderPipelineDescriptor* alloc();
    RenderPipelineDescriptor* init();

    NS::String* label() const { return m_label; }
    void setLabel(const NS::String* label);
    Function* vertexFunction() const { return m_vertex; }
    void setVertexFunction(const Function* function);
    Function* fragmentFunction() const { return m_fragment; }
    void setFragmentFunction(const Function* function);
    // Copies the descriptor's layout; null removes it.
    void setVertexDescriptor(const VertexDescriptor* descriptor);
    // Tells an absent layout from an empty one. The description member exists either way, so its
    // contents alone cannot show whether a descriptor was set.
    bool hasVertexDescriptor() const { return m_has_vertex_descriptor; }
    RenderPipelineColorAttachmentDescriptorArray* colorAttachments() { return &m_colors; }
    PixelFormat depthAttachmentPixelFormat() const { return m_depth_format; }
    void setDepthAttachmentPixelFormat(PixelFormat format) { m_depth_format = format; }
    PixelFormat stencilAttachmentPixelFormat() const { return m_stencil_format; }
    void setStencilAttachmentPixelFormat(PixelFormat format) { m_stencil_format = format; }
    NS::UInteger sampleCount() const { return m_sample_count; }
    void setSampleCount(NS::UInteger count) { m_sample_count = count; }
    // Shares one field with sampleCount, so both names report the same number and whichever setter
    // ran last decides it.
    NS::UInteger rasterSampleCount() const { return m_sample_count; }
    void setRasterSampleCount(NS::UInteger count) { m_sample_count = count; }
    // The value is dropped: no field records it, so a pipeline state cannot depend on it.
    void setInputPrimitiveTopology(PrimitiveTopologyClass) {}

private:
    friend class RenderPipelineState;
    RenderPipelineDescriptor() = default;
    ~RenderPipelineDescriptor() override;
    NS::String* m_label = nullptr;
    Function* m_vertex = nullptr;
    Function* m_fragment = nullptr;
    bool m_has_vertex_descriptor = false;
    mtl_cpu::VertexDescription m_vertex_description;
    RenderPipelineColorAttachmentDescriptorArray m_colors;
    PixelFormat m_depth_format = PixelFormatInvalid;
    PixelFormat m_stencil_format = PixelFormatInvalid;
    NS::UInteger m_sample_count = 1;
};

}  // namespace MTL

namespace mtl_cpu {
struct VertexFunction;
struct FragmentFunction;
}  // namespace mtl_cpu

namespace MTL {

// Has no public setters, so its settings stay as the constructor took them from the descriptor and
// can be reused across many draws. Only a device can create one.
class RenderPipelineState : public NS::Referencing<RenderPipelineState> {
public:
    Device* device() const { return m_device; }
    NS::String* label() const { return m_label; }

    // What the render encoder runs.
    const mtl_cpu::VertexFunction* vertex_body() const { return m_vertex_body; }
    const mtl_cpu::FragmentFunction* fragment_body() const { return m_fragment_body; }
    bool has_vertex_descriptor() const { return m_has_vertex_descriptor; }
    const mtl_cpu::VertexDescription& vertex_description() const { return m_vertex_description; }
    // Does no range check, unlike the descriptor's lookup: the index must be below 8.
    const mtl_cpu::ColorAttachmentDescription& color_attachment(NS::UInteger i) const { return m_colors[i]; }
    PixelFormat depth_format() const { return m_depth_format; }
    PixelFormat stencil_format() const { return m_stencil_format; }

private:
    friend class Device;
    RenderPipelineState(Device* device, const RenderPipelineDescriptor* descriptor);
    ~RenderPipelineState() override;
    Device* m_device;
    NS::String* m_label = nullptr;
    Function* m_vertex;
    Function* m_fragment;
    // Plain pointers that own nothing, so whatever they refer to must stay alive as long as this
    // state does.
    const mtl_cpu::VertexFunction* m_vertex_body;
    const mtl_cpu::FragmentFunction* m_fragment_body;
    bool m_has_vertex_descriptor;
    mtl_cpu::VertexDescription m_vertex_description;
    std::array<mtl_cpu::ColorAttachmentDescription, 8> m_colors;
    PixelFormat m_depth_format, m_stencil_format;
};

}  // namespace MTL
