// Stand-in for QuartzCore's Metal layer: a ring of drawable textures, colour space, EDR flag and a presenter.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <CoreGraphics/CGColorSpace.hpp>
#include <Metal/MTLDrawable.hpp>
#include <Metal/MTLPixelFormat.hpp>

namespace MTL {
class Device;
class Texture;
}  // namespace MTL

namespace mtl_cpu {
class Presenter;
}

namespace CA {

class MetalLayer;

class MetalDrawable : public NS::Referencing<MetalDrawable, MTL::Drawable> {
public:
    MTL::Texture* texture() const { return m_texture; }
    MetalLayer* layer() const { return m_layer; }
    // Hands the texture to the layer's presenter (once; later calls do nothing).
    void present() override;

private:
    friend class MetalLayer;
    MetalDrawable(MetalLayer* layer, MTL::Texture* texture);
    ~MetalDrawable() override;
    MetalLayer* m_layer;
    MTL::Texture* m_texture;
    bool m_presented = false;
};

class MetalLayer : public NS::Referencing<MetalLayer> {
public:
    static MetalLayer* alloc();
    MetalLayer* init();
    static MetalLayer* layer();

    MTL::Device* device() const { return m_device; }
    void setDevice(MTL::Device* device);
    MTL::PixelFormat pixelFormat() const { return m_format; }
    void setPixelFormat(MTL::PixelFormat format);
    CGSize drawableSize() const { return m_size; }
    void setDrawableSize(CGSize size);
    bool framebufferOnly() const { return m_framebuffer_only; }
    void setFramebufferOnly(bool only) { m_framebuffer_only = only; }
    CGColorSpaceRef colorspace() const { return m_colorspace; }
    // Keeps its own reference.
    void setColorspace(CGColorSpaceRef space);
    bool wantsExtendedDynamicRangeContent() const { return m_edr; }
    void setWantsExtendedDynamicRangeContent(bool wants) { m_edr = wants; }
    NS::UInteger maximumDrawableCount() const { return 3; }

    // An autoreleased drawable whose texture has the layer's size and format; null without a device or size.
    MetalDrawable* nextDrawable();

    // Where presented drawables go (null: they are dropped).
    void setPresenter(std::shared_ptr<mtl_cpu::Presenter> presenter);
    std::shared_ptr<mtl_cpu::Presenter> presenter() const;

private:
    MetalLayer() = default;
    ~MetalLayer() override;
    void drop_textures();
    MTL::Device* m_device = nullptr;
    MTL::PixelFormat m_format = MTL::PixelFormatBGRA8Unorm;
    CGSize m_size{};
    bool m_framebuffer_only = true;
    CGColorSpaceRef m_colorspace = nullptr;
    bool m_edr = false;
    mutable std::mutex m_presenter_mutex;
    std::shared_ptr<mtl_cpu::Presenter> m_presenter;
    std::vector<MTL::Texture*> m_textures;  // drawable textures; free when the layer holds the only reference
};

}  // namespace CA
