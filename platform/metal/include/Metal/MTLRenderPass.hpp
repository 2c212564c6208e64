// Stand-in for Metal's render pass descriptors: colour, depth and stencil attachments with load and store
// actions.
#pragma once

#include <array>

#include <Foundation/NSObject.hpp>

namespace MTL {

// Describes where a render pass draws and what happens to each target before and after. A pass
// descriptor groups up to eight colour attachments with one depth and one stencil attachment; all
// three kinds share a base that holds the texture, the level, slice or plane within it, and the
// load and store actions. Callers get the attachments from the pass descriptor and change them in
// place, since their constructors are private to it. Everything should be set before the
// descriptor is used to start a pass.
class Texture;

// Load keeps the existing contents and Clear replaces them with the attachment's clear value.
// After DontCare the starting contents are undefined, so it suits passes that cover every pixel.
enum LoadAction : NS::UInteger { LoadActionDontCare = 0, LoadActionLoad = 1, LoadActionClear = 2 };
// The two resolve actions combine the samples of a multisampled texture into single values; only
// the second also keeps the samples themselves.
enum StoreAction : NS::UInteger {
    StoreActionDontCare = 0,
    StoreActionStore = 1,
    StoreActionMultisampleResolve = 2,
    StoreActionStoreAndMultisampleResolve = 3,
    StoreActionUnknown = 4,
};

struct ClearColor {
    double red = 0.0, green = 0.0, blue = 0.0, alpha = 1.0;
    ClearColor() = default;
    ClearColor(double r, double g, double b, double a) : red(r), green(g), blue(b), alpha(a) {}
    static ClearColor Make(double r, double g, double b, double a) { return ClearColor(r, g, b, a); }
};

// The second template argument of Referencing in the derived classes names this class as their
// base, so they inherit these accessors. The protected constructor prevents creating a bare
// attachment.
class RenderPassAttachmentDescriptor : public NS::Referencing<RenderPassAttachmentDescriptor> {
public:
    // Hands out the stored pointer without adding a reference, so a caller that needs the texture
    // beyond the descriptor's lifetime must retain it.
    Texture* texture() const { return m_texture; }
    // Keeps a reference to the texture.
    void setTexture(const Texture* texture);
    NS::UInteger level() const { return m_level; }
    void setLevel(NS::UInteger level) { m_level = level; }
    NS::UInteger slice() const { return m_slice; }
    void setSlice(NS::UInteger slice) { m_slice = slice; }
    NS::UInteger depthPlane() const { return m_depth_plane; }
    void setDepthPlane(NS::UInteger plane) { m_depth_plane = plane; }
    LoadAction loadAction() const { return m_load; }
    void setLoadAction(LoadAction action) { m_load = action; }
    StoreAction storeAction() const { return m_store; }
    void setStoreAction(StoreAction action) { m_store = action; }

protected:
    RenderPassAttachmentDescriptor() = default;
    ~RenderPassAttachmentDescriptor() override;

private:
    Texture* m_texture = nullptr;
    // The setters store these as given, without checking them against the texture.
    NS::UInteger m_level = 0, m_slice = 0, m_depth_plane = 0;
    LoadAction m_load = LoadActionDontCare;
    StoreAction m_store = StoreActionDontCare;
};

class RenderPassColorAttachmentDescriptor
    : public NS::Referencing<RenderPassColorAttachmentDescriptor, RenderPassAttachmentDescriptor> {
public:
    ClearColor clearColor() const { return m_clear; }
    void setClearColor(ClearColor color) { m_clear = color; }

private:
    friend class RenderPassDescriptor;
    RenderPassColorAttachmentDescriptor() = default;
    ClearColor m_clear{0.0, 0.0, 0.0, 1.0};
};

class RenderPassDepthAttachmentDescriptor
    : public NS::Referencing<RenderPassDepthAttachmentDescriptor, RenderPassAttachmentDescriptor> {
public:
    double clearDepth() const { return m_clear; }
    void setClearDepth(double depth) { m_clear = depth; }

private:
    friend class RenderPassDescriptor;
    RenderPassDepthAttachmentDescriptor() = default;
    // With the usual depth range of 0 to 1 this is the far end, so a less-than test lets the first
    // fragment nearer than that pass.
    double m_clear = 1.0;
};

class RenderPassStencilAttachmentDescriptor
    : public NS::Referencing<RenderPassStencilAttachmentDescriptor, RenderPassAttachmentDescriptor> {
public:
    uint32_t clearStencil() const { return m_clear; }
    void setClearStencil(uint32_t stencil) { m_clear = stencil; }

private:
    friend class RenderPassDescriptor;
    RenderPassStencilAttachmentDescriptor() = default;
    uint32_t m_clear = 0;
};

class RenderPassColorAttachmentDescriptorArray {
public:
    static constexpr NS::UInteger max_attachments = 8;
    // Indices 0 to 7 return the stored pointer and 8 or above returns null, so a caller looping
    // past the limit must check the result.
    RenderPassColorAttachmentDescriptor* object(NS::UInteger index) const {
        return index < max_attachments ? m_items[index] : nullptr;
    }

private:
    friend class RenderPassDescriptor;
    std::array<RenderPassColorAttachmentDescriptor*, max_attachments> m_items{};
};

class RenderPassDescriptor : public NS::Referencing<RenderPassDescriptor> {
public:
    // The constructor is private, so creation goes through alloc followed by init, and the caller
    // then owns the reference. The convenience method below leaves ownership with the autorelease
    // pool instead.
    static RenderPassDescriptor* alloc();
    RenderPassDescriptor* init();
    // An autoreleased, empty descriptor.
    static RenderPassDescriptor* renderPassDescriptor();

    // Points into this object, so it is valid only as long as the descriptor lives and must not be
    // released on its own.
    RenderPassColorAttachmentDescriptorArray* colorAttachments() { return &m_colors; }
    RenderPassDepthAttachmentDescriptor* depthAttachment() const { return m_depth; }
    RenderPassStencilAttachmentDescriptor* stencilAttachment() const { return m_stencil; }
    NS::UInteger renderTargetWidth() const { return m_width; }
    void setRenderTargetWidth(NS::UInteger width) { m_width = width; }
    NS::UInteger renderTargetHeight() const { return m_height; }
    void setRenderTargetHeight(NS::UInteger height) { m_height = height; }

private:
    RenderPassDescriptor() = default;
    ~RenderPassDescriptor() override;
    RenderPassColorAttachmentDescriptorArray m_colors;
    RenderPassDepthAttachmentDescriptor* m_depth = nullptr;
    RenderPassStencilAttachmentDescriptor* m_stencil = nullptr;
    NS::UInteger m_width = 0, m_height = 0;
};

}  // namespace MTL
