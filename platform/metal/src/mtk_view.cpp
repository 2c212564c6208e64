// The MetalKit view stand-in: drawable size from frame and scale, one drawable and render pass per draw.
#include <Metal/Metal.hpp>
#include <MetalKit/MTKView.hpp>

namespace MTK {

// Drives a layer frame by frame: draw calls the delegate, which asks for the current render pass
// and so for the current drawable. Both are created on first request, cached for the rest of the
// frame and dropped when draw ends. The depth texture outlives the frame and is replaced after a
// size change. init must run before anything else, since the other methods use the layer it
// creates.
View* View::alloc() {
    return new View();
}

View* View::init(CGRect frame, MTL::Device* device) {
    m_layer = CA::MetalLayer::alloc()->init();
    m_layer->setDevice(device);
    // Comes after the layer exists, because setFrame ends in a call on the layer.
    setFrame(frame);
    return this;
}

View::~View() {
    if (m_pass) m_pass->release();
    if (m_drawable) m_drawable->release();
    if (m_depth) m_depth->release();
    m_layer->release();
}

void View::setFrame(CGRect frame) {
    m_frame = frame;
    // The drawable size is the frame times the scale: a 400x300 frame at scale 2 gives 800x600.
    setDrawableSize(CGSizeMake(frame.size.width * m_scale, frame.size.height * m_scale));
}

void View::setBackingScaleFactor(CGFloat scale) {
    // Zero, negative and NaN scales fail the comparison and become 1.0.
    m_scale = scale > 0 ? scale : 1.0;
    setFrame(m_frame);
}

void View::setDrawableSize(CGSize size) {
    const CGSize old = m_layer->drawableSize();
    // An unchanged size keeps the depth texture and does not call the delegate.
    if (old.width == size.width && old.height == size.height) return;
    m_layer->setDrawableSize(size);
    if (m_depth) m_depth->release(), m_depth = nullptr;
    // The delegate is called last, so it already sees the new size on the layer.
    if (m_delegate) m_delegate->drawableSizeWillChange(this, size);
}

// The drawable arrives autoreleased, so the view retains it for the frame. A null result is not
// cached, and the next call tries again.
CA::MetalDrawable* View::currentDrawable() {
    if (!m_drawable) {
        m_drawable = m_layer->nextDrawable();
        if (m_drawable) m_drawable->retain();
    }
    return m_drawable;
}

MTL::RenderPassDescriptor* View::currentRenderPassDescriptor() {
    if (m_pass) return m_pass;
    CA::MetalDrawable* drawable = currentDrawable();
    if (!drawable) return nullptr;
    m_pass = MTL::RenderPassDescriptor::alloc()->init();
    auto* color = m_pass->colorAttachments()->object(0);
    color->setTexture(drawable->texture());
    color->setLoadAction(MTL::LoadActionClear);
    color->setStoreAction(MTL::StoreActionStore);
    color->setClearColor(m_clear);
    if (m_depth_format != MTL::PixelFormatInvalid) {
        const CGSize size = drawableSize();
        // Created on first need and then reused by later frames.
        if (!m_depth) {
            auto* d = MTL::TextureDescriptor::texture2DDescriptor(
                m_depth_format, static_cast<NS::UInteger>(size.width), static_cast<NS::UInteger>(size.height),
                false);
            d->setUsage(MTL::TextureUsageRenderTarget);
            d->setStorageMode(MTL::StorageModePrivate);
            m_depth = device()->newTexture(d);
        }
        for (MTL::RenderPassAttachmentDescriptor* a :
             {static_cast<MTL::RenderPassAttachmentDescriptor*>(m_pass->depthAttachment()),
              static_cast<MTL::RenderPassAttachmentDescriptor*>(m_pass->stencilAttachment())}) {
            a->setTexture(m_depth);
            a->setLoadAction(MTL::LoadActionClear);
            // Depth and stencil are cleared at the start of every pass, so their contents need not
            // be kept.
            a->setStoreAction(MTL::StoreActionDontCare);
        }
    }
    return m_pass;
}

void View::draw() {
    auto* pool = NS::AutoreleasePool::alloc()->init();
    // Cleared before the delegate runs, so a flag set again while drawing is not lost.
    m_needs_display = false;
    if (m_delegate) m_delegate->drawInMTKView(this);
    if (m_pass) m_pass->release(), m_pass = nullptr;
    // The view's references go before the pool drains, so a drawable autoreleased during this
    // frame can be freed by the drain and its texture reused.
    if (m_drawable) m_drawable->release(), m_drawable = nullptr;
    pool->drain();
}

}  // namespace MTK
