// Render pipeline and depth-stencil descriptors and states of the Metal stand-in.
#include <Metal/Metal.hpp>
#include <MetalCPU/render.hpp>

#include "access.hpp"

namespace MTL {

// Collects pipeline and depth-stencil settings in descriptors and turns them into state objects.
// The vertex arrays hand out small views that write straight into the description owned by their
// VertexDescriptor. Device::newRenderPipelineState validates a descriptor before building a state,
// and the state's constructor relies on those checks. States take their own references and copies,
// so they do not depend on the descriptor afterwards.
VertexAttributeDescriptor* VertexAttributeDescriptorArray::object(NS::UInteger index) {
    if (index >= m_items.size()) return nullptr;
    // The view is pointed at its entry on each request. It belongs to the array, so it is valid
    // only as long as the descriptor.
    m_items[index].m_d = &m_d->attributes[index];
    return &m_items[index];
}

VertexBufferLayoutDescriptor* VertexBufferLayoutDescriptorArray::object(NS::UInteger index) {
    if (index >= m_items.size()) return nullptr;
    m_items[index].m_d = &m_d->layouts[index];
    return &m_items[index];
}

// Both arrays point into this object's own m_d, which object() needs before its first call. A
// memberwise copy would leave the copy's arrays pointing at the original.
VertexDescriptor::VertexDescriptor() {
    m_attributes.m_d = &m_d;
    m_layouts.m_d = &m_d;
}

VertexDescriptor* VertexDescriptor::alloc() {
    return new VertexDescriptor();
}
VertexDescriptor* VertexDescriptor::init() {
    return this;
}
VertexDescriptor* VertexDescriptor::vertexDescriptor() {
    return alloc()->init()->autorelease();
}

RenderPipelineDescriptor* RenderPipelineDescriptor::alloc() {
    return new RenderPipelineDescriptor();
}
RenderPipelineDescriptor* RenderPipelineDescriptor::init() {
    return this;
}

RenderPipelineDescriptor::~RenderPipelineDescriptor() {
    if (m_label) m_label->release();
    if (m_vertex) m_vertex->release();
    if (m_fragment) m_fragment->release();
}

void RenderPipelineDescriptor::setLabel(const NS::String* label) {
    // Retaining first keeps the label alive when the current one is set again; the function
    // setters below follow the same order.
    NS::String* next = label ? const_cast<NS::String*>(label)->retain() : nullptr;
    if (m_label) m_label->release();
    m_label = next;
}

void RenderPipelineDescriptor::setVertexFunction(const Function* function) {
    Function* next = function ? const_cast<Function*>(function)->retain() : nullptr;
    if (m_vertex) m_vertex->release();
    m_vertex = next;
}

void RenderPipelineDescriptor::setFragmentFunction(const Function* function) {
    Function* next = function ? const_cast<Function*>(function)->retain() : nullptr;
    if (m_fragment) m_fragment->release();
    m_fragment = next;
}

// Copies the description, so later edits of the descriptor have no effect until it is set again.
// Null restores the default description, and the flag tells that case from a descriptor left at
// its defaults.
void RenderPipelineDescriptor::setVertexDescriptor(const VertexDescriptor* descriptor) {
    m_has_vertex_descriptor = descriptor != nullptr;
    m_vertex_description = descriptor ? descriptor->description() : mtl_cpu::VertexDescription{};
}

// Needs a descriptor with a vertex function, since m_vertex is retained without a test. The body
// pointers are looked up from m_vertex and m_fragment, so those members must be declared, and thus
// initialised, before them.
RenderPipelineState::RenderPipelineState(Device* device, const RenderPipelineDescriptor* d)
    : m_device(device->retain()),
      m_vertex(d->m_vertex->retain()),
      m_fragment(d->m_fragment ? d->m_fragment->retain() : nullptr),
      m_vertex_body(dynamic_cast<const mtl_cpu::VertexFunction*>(mtl_cpu::ResourceAccess::body_of(m_vertex))),
      m_fragment_body(m_fragment ? dynamic_cast<const mtl_cpu::FragmentFunction*>(
                                       mtl_cpu::ResourceAccess::body_of(m_fragment))
                                 : nullptr),
      m_has_vertex_descriptor(d->m_has_vertex_descriptor),
      m_vertex_description(d->m_vertex_description),
      m_depth_format(d->m_depth_format),
      m_stencil_format(d->m_stencil_format) {
    if (d->m_label) m_label = d->m_label->retain();
    for (size_t i = 0; i < m_colors.size(); ++i) m_colors[i] = d->m_colors.m_items[i].m_d;
}

// Label and fragment function are optional and tested; vertex function and device were retained
// unconditionally.
RenderPipelineState::~RenderPipelineState() {
    if (m_label) m_label->release();
    if (m_fragment) m_fragment->release();
    m_vertex->release();
    m_device->release();
}

// Returns a new state owned by the caller, or null with the first failed check as the error. The
// error pointer may be null, and is cleared first so that success leaves no stale error.
RenderPipelineState* Device::newRenderPipelineState(const RenderPipelineDescriptor* descriptor,
                                                    NS::Error** error) {
    if (error) *error = nullptr;
    auto fail = [&](const char* why) -> RenderPipelineState* {
        if (error) *error = mtl_cpu::make_error(LibraryErrorDomain(), LibraryErrorInternal, why);
        return nullptr;
    };
    if (!descriptor) return fail("no render pipeline descriptor");
    auto* d = const_cast<RenderPipelineDescriptor*>(descriptor);
    // The declared type and the C++ class of the body must both match. The constructor repeats
    // this cast, so its vertex body is then known not to be null.
    if (!d->vertexFunction() || d->vertexFunction()->functionType() != FunctionTypeVertex ||
        !dynamic_cast<const mtl_cpu::VertexFunction*>(
            mtl_cpu::ResourceAccess::body_of(d->vertexFunction()))) {
        return fail("the pipeline needs a vertex function");
    }
    // A pipeline without a fragment function is accepted; one that is present must pass the same
    // two tests.
    if (d->fragmentFunction() && (d->fragmentFunction()->functionType() != FunctionTypeFragment ||
                                  !dynamic_cast<const mtl_cpu::FragmentFunction*>(
                                      mtl_cpu::ResourceAccess::body_of(d->fragmentFunction())))) {
        return fail("the fragment function is not a fragment function");
    }
    for (NS::UInteger i = 0; i < 8; ++i) {
        const PixelFormat f = d->colorAttachments()->object(i)->pixelFormat();
        const mtl_cpu::PixelFormatInfo info = mtl_cpu::pixel_format_info(f);
        // PixelFormatInvalid marks an unused attachment and passes. Depth and stencil formats, and
        // those with a pixel size of 0, are refused.
        if (f != PixelFormatInvalid && (info.bytes_per_pixel == 0 || info.depth || info.stencil)) {
            return fail("a colour attachment has a pixel format that cannot be rendered to");
        }
    }
    // Sample counts of 0 and 1 both pass.
    if (d->sampleCount() > 1) return fail("multisampling is not supported");
    return new RenderPipelineState(this, d);
}

StencilDescriptor* StencilDescriptor::alloc() {
    return new StencilDescriptor();
}
StencilDescriptor* StencilDescriptor::init() {
    return this;
}

DepthStencilDescriptor* DepthStencilDescriptor::alloc() {
    return new DepthStencilDescriptor();
}
DepthStencilDescriptor* DepthStencilDescriptor::init() {
    return this;
}

// Setting either face turns the stencil test on for the whole description; a face never set keeps
// the StencilFace defaults. The face is copied, so later edits of the StencilDescriptor do not
// reach it.
void DepthStencilDescriptor::setFrontFaceStencil(const StencilDescriptor* stencil) {
    m_d.front = stencil ? stencil->m_face : mtl_cpu::StencilFace{};
    if (stencil) m_d.stencil_enabled = true;
}

void DepthStencilDescriptor::setBackFaceStencil(const StencilDescriptor* stencil) {
    m_d.back = stencil ? stencil->m_face : mtl_cpu::StencilFace{};
    if (stencil) m_d.stencil_enabled = true;
}

// Takes m_d by value, so the descriptor may be changed or released afterwards.
DepthStencilState::DepthStencilState(Device* device, const DepthStencilDescriptor* descriptor)
    : m_device(device->retain()), m_d(descriptor->m_d) {}

DepthStencilState::~DepthStencilState() {
    m_device->release();
}

// A null descriptor gives a null state, without an error report.
DepthStencilState* Device::newDepthStencilState(const DepthStencilDescriptor* descriptor) {
    return descriptor ? new DepthStencilState(this, descriptor) : nullptr;
}

}  // namespace MTL
