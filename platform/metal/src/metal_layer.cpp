// The Metal layer stand-in: drawable textures reused once nobody else holds them, and presentation.
#include <Metal/Metal.hpp>
#include <MetalCPU/presenter.hpp>
#include <QuartzCore/CAMetalLayer.hpp>

#include <vector>

#include "log.hpp"
#include "texture_storage.hpp"

namespace CA {

namespace {

// Guards the layers' texture lists against drawables released on other threads.
std::mutex g_pools_mutex;

}  // namespace

// Hands out drawables backed by a list of reusable textures and passes a finished one to the
// presenter. nextDrawable takes a texture that only the list still references, or creates another,
// and wraps it in a MetalDrawable that retains both layer and texture. Changing the device, pixel
// format or size empties the list, so later drawables get textures that match.
MetalDrawable::MetalDrawable(MetalLayer* layer, MTL::Texture* texture)
    : m_layer(layer->retain()), m_texture(texture->retain()) {}

MetalDrawable::~MetalDrawable() {
    m_texture->release();
    m_layer->release();
}

// A drawable is shown at most once; further calls do nothing. Without a presenter it still counts
// as presented.
void MetalDrawable::present() {
    if (m_presented) return;
    m_presented = true;
    if (auto presenter = m_layer->presenter()) presenter->present(mtl_cpu::gpu_view(m_texture));
}

MetalLayer* MetalLayer::alloc() {
    return new MetalLayer();
}
MetalLayer* MetalLayer::init() {
    return this;
}
// The result is autoreleased, so a caller that keeps it must retain it.
MetalLayer* MetalLayer::layer() {
    return alloc()->init()->autorelease();
}

// Drawables retain their layer, so none of them is left when this runs.
MetalLayer::~MetalLayer() {
    for (MTL::Texture* t : m_textures) t->release();
    if (m_colorspace) CGColorSpaceRelease(m_colorspace);
    if (m_device) m_device->release();
}

void MetalLayer::drop_textures() {
    std::lock_guard lock(g_pools_mutex);
    // This gives up only the list's reference; a texture still held by a drawable lives on until
    // that drawable goes.
    for (MTL::Texture* t : m_textures) t->release();
    m_textures.clear();
}

void MetalLayer::setDevice(MTL::Device* device) {
    if (device == m_device) return;
    drop_textures();
    // Retained before the old device is released, and after the textures made by the old device
    // have been dropped.
    if (device) device->retain();
    if (m_device) m_device->release();
    m_device = device;
}

void MetalLayer::setPixelFormat(MTL::PixelFormat format) {
    if (format == m_format) return;
    drop_textures();
    m_format = format;
}

void MetalLayer::setDrawableSize(CGSize size) {
    if (size.width == m_size.width && size.height == m_size.height) return;
    drop_textures();
    m_size = size;
}

void MetalLayer::setColorspace(CGColorSpaceRef space) {
    CGColorSpaceRetain(space);
    if (m_colorspace) CGColorSpaceRelease(m_colorspace);
    m_colorspace = space;
}

MetalDrawable* MetalLayer::nextDrawable() {
    // Fractions are cut off, so a side of 0.5 becomes 0 and yields no drawable.
    const auto w = static_cast<NS::UInteger>(m_size.width), h = static_cast<NS::UInteger>(m_size.height);
    if (!m_device || w == 0 || h == 0) return nullptr;
    MTL::Texture* texture = nullptr;
    {
        std::lock_guard lock(g_pools_mutex);
        for (MTL::Texture* t : m_textures) {
            // A count of 1 is the list's own reference, so nobody else is using the texture.
            if (t->retainCount() == 1) {
                texture = t;
                break;
            }
        }
    }
    if (!texture) {
        auto* d = MTL::TextureDescriptor::texture2DDescriptor(m_format, w, h, false);
        d->setUsage(static_cast<MTL::TextureUsage>(
            MTL::TextureUsageRenderTarget | MTL::TextureUsageShaderRead | MTL::TextureUsageShaderWrite));
        d->setStorageMode(MTL::StorageModePrivate);
        texture = m_device->newTexture(d);
        if (!texture) {
            mtl_cpu::log()->error("CA::MetalLayer::nextDrawable: no texture of {}x{}", w, h);
            return nullptr;
        }
        std::lock_guard lock(g_pools_mutex);
        // The reference from newTexture becomes the list's, so it is not released here.
        m_textures.push_back(texture);
    }
    return (new MetalDrawable(this, texture))->autorelease();
}

void MetalLayer::setPresenter(std::shared_ptr<mtl_cpu::Presenter> presenter) {
    std::lock_guard lock(m_presenter_mutex);
    m_presenter = std::move(presenter);
}

std::shared_ptr<mtl_cpu::Presenter> MetalLayer::presenter() const {
    // Returns a copy of the shared pointer, so the presenter stays alive during a present call
    // that runs after the lock is released.
    std::lock_guard lock(m_presenter_mutex);
    return m_presenter;
}

}  // namespace CA
