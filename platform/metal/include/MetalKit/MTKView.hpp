// Stand-in for MetalKit's view: a Metal layer, per-frame drawable and render pass, frame rate and pause
// state. There is no display link here: the shell's loop calls draw() once per refresh while the view
// is not paused, at the view's preferred rate (frame_interval_seconds).
#pragma once

#include <Metal/MTLPixelFormat.hpp>
#include <Metal/MTLRenderPass.hpp>
#include <QuartzCore/CAMetalLayer.hpp>

namespace MTL {
class Device;
class Texture;
}  // namespace MTL

namespace MTK {

class View;

class ViewDelegate {
public:
    virtual ~ViewDelegate() = default;
    virtual void drawInMTKView(View* view) = 0;
    virtual void drawableSizeWillChange(View*, CGSize) {}
};

class View : public NS::Referencing<View> {
public:
    static View* alloc();
    View* init(CGRect frame, MTL::Device* device);

    MTL::Device* device() const { return m_layer->device(); }
    void setDevice(MTL::Device* device) { m_layer->setDevice(device); }
    ViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(ViewDelegate* delegate) { m_delegate = delegate; }
    CA::MetalLayer* layer() const { return m_layer; }

    CGRect frame() const { return m_frame; }
    // Resizes the drawable with the frame (points times the backing scale) and tells the delegate.
    void setFrame(CGRect frame);
    CGFloat backingScaleFactor() const { return m_scale; }
    void setBackingScaleFactor(CGFloat scale);
    CGSize drawableSize() const { return m_layer->drawableSize(); }
    void setDrawableSize(CGSize size);

    MTL::PixelFormat colorPixelFormat() const { return m_layer->pixelFormat(); }
    void setColorPixelFormat(MTL::PixelFormat format) { m_layer->setPixelFormat(format); }
    MTL::PixelFormat depthStencilPixelFormat() const { return m_depth_format; }
    void setDepthStencilPixelFormat(MTL::PixelFormat format) { m_depth_format = format; }
    MTL::ClearColor clearColor() const { return m_clear; }
    void setClearColor(MTL::ClearColor color) { m_clear = color; }
    bool framebufferOnly() const { return m_layer->framebufferOnly(); }
    void setFramebufferOnly(bool only) { m_layer->setFramebufferOnly(only); }

    NS::Integer preferredFramesPerSecond() const { return m_fps; }
    void setPreferredFramesPerSecond(NS::Integer fps) { m_fps = fps; }
    bool isPaused() const { return m_paused; }
    void setPaused(bool paused) { m_paused = paused; }
    bool enableSetNeedsDisplay() const { return m_needs_display_mode; }
    void setEnableSetNeedsDisplay(bool enable) { m_needs_display_mode = enable; }
    void setNeedsDisplay(bool needs) { m_needs_display = needs; }
    bool needsDisplay() const { return m_needs_display; }
    // Seconds between two frames at the preferred rate (60 when it is not positive).
    double frame_interval_seconds() const { return 1.0 / static_cast<double>(m_fps > 0 ? m_fps : 60); }

    // Valid during draw(): the frame's drawable (acquired on first use) and a render pass that clears it.
    CA::MetalDrawable* currentDrawable();
    MTL::RenderPassDescriptor* currentRenderPassDescriptor();

    // One frame: the delegate's drawInMTKView inside an autorelease pool.
    void draw();

private:
    View() = default;
    ~View() override;
    CA::MetalLayer* m_layer = nullptr;
    ViewDelegate* m_delegate = nullptr;
    CGRect m_frame{};
    CGFloat m_scale = 1.0;
    MTL::PixelFormat m_depth_format = MTL::PixelFormatInvalid;
    MTL::ClearColor m_clear{0, 0, 0, 1};
    NS::Integer m_fps = 60;
    bool m_paused = false;
    bool m_needs_display_mode = false;
    bool m_needs_display = false;
    CA::MetalDrawable* m_drawable = nullptr;
    MTL::RenderPassDescriptor* m_pass = nullptr;
    MTL::Texture* m_depth = nullptr;
};

}  // namespace MTK
