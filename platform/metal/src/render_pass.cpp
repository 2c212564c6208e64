// Render pass descriptors of the Metal stand-in: attachments keep their textures alive.
#include <Metal/MTLRenderPass.hpp>
#include <Metal/MTLTexture.hpp>

namespace MTL {

// Holds the attachments of a render pass through manual reference counts. Each attachment owns one
// reference to its texture, and the pass descriptor owns one to each attachment that init creates.
RenderPassAttachmentDescriptor::~RenderPassAttachmentDescriptor() {
    if (m_texture) m_texture->release();
}

void RenderPassAttachmentDescriptor::setTexture(const Texture* texture) {
    // Retained before the old one is released, so setting the same texture again cannot destroy it
    // in between.
    Texture* next = texture ? const_cast<Texture*>(texture)->retain() : nullptr;
    if (m_texture) m_texture->release();
    m_texture = next;
}

RenderPassDescriptor* RenderPassDescriptor::alloc() {
    return new RenderPassDescriptor();
}

RenderPassDescriptor* RenderPassDescriptor::init() {
    // Call init once per object: it overwrites the pointers without releasing earlier attachments.
    for (auto*& c : m_colors.m_items) c = new RenderPassColorAttachmentDescriptor();
    m_depth = new RenderPassDepthAttachmentDescriptor();
    m_stencil = new RenderPassStencilAttachmentDescriptor();
    return this;
}

RenderPassDescriptor* RenderPassDescriptor::renderPassDescriptor() {
    return alloc()->init()->autorelease();
}

RenderPassDescriptor::~RenderPassDescriptor() {
    for (auto* c : m_colors.m_items) {
        // Null when alloc was not followed by init.
        if (c) c->release();
    }
    if (m_depth) m_depth->release();
    if (m_stencil) m_stencil->release();
}

}  // namespace MTL
