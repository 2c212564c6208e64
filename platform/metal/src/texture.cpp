// Textures and texture descriptors of the Metal stand-in: CPU replace/get with region checks, views.
#include <Metal/MTLDevice.hpp>
#include <Metal/MTLTexture.hpp>

#include "log.hpp"
#include "texture_storage.hpp"

namespace MTL {

using mtl_cpu::log;

// Implements texture descriptors, CPU access to texel regions, and views that show existing
// storage under another format or level range. A texture holds shared TextureStorage plus a base
// level, and its level numbers are counted from that base. CPU reads and writes first pass through
// checked_level, which either yields the storage level or logs a reason and gives null, and then
// go to copy_box. A view allocates no texels: it shares the storage and keeps the texture it came
// from alive until its own destruction.
TextureDescriptor* TextureDescriptor::alloc() { return new TextureDescriptor(); }
TextureDescriptor* TextureDescriptor::init() { return this; }

TextureDescriptor* TextureDescriptor::texture2DDescriptor(PixelFormat format, NS::UInteger width,
                                                          NS::UInteger height, bool mipmapped) {
    TextureDescriptor* d = alloc()->init();
    d->setPixelFormat(format);
    d->setWidth(width);
    d->setHeight(height);
    if (mipmapped) {
        NS::UInteger levels = 1;
        // Each halving down to 1 adds a level: 256x100 goes through 8 halvings and gets 9 levels,
        // and 300 also gets 9 because halves are rounded down. A size of 0 skips the loop and
        // leaves 1.
        for (NS::UInteger largest = std::max(width, height); largest > 1; largest >>= 1) ++levels;
        d->setMipmapLevelCount(levels);
    }
    // The caller doesn't own the result and must retain it to keep it past the autorelease pool.
    return d->autorelease();
}

// The base class reads the storage mode before the pointer is moved into m_storage, and the
// surface is then read from m_storage because the parameter is empty by that point. That needs
// m_storage to be declared before m_iosurface. Height for 1D and depth for anything but 3D are
// forced to 1, matching what make_texture_storage allocates.
Texture::Texture(Device* device, const TextureDescriptor* d, std::shared_ptr<mtl_cpu::TextureStorage> storage,
                 NS::UInteger allocated)
    : NS::Referencing<Texture, Resource>(device, storage->storage_mode, allocated),
      m_type(d->textureType()),
      m_format(d->pixelFormat()),
      m_width(d->width()),
      m_height(d->textureType() == TextureType1D ? 1 : d->height()),
      m_depth(d->textureType() == TextureType3D ? d->depth() : 1),
      m_mip_count(d->mipmapLevelCount()),
      m_usage(d->usage()),
      m_storage(std::move(storage)),
      m_iosurface(m_storage->surface) {}

Texture::~Texture() {
    // Balances the retain made in newTextureView; a texture that is not a view has no parent.
    if (m_parent) m_parent->release();
}

namespace {

// Checks a CPU-side region access; returns the level or null after logging why not.
mtl_cpu::TextureStorage::Level* checked_level(Texture* texture, mtl_cpu::TextureStorage& storage,
                                              NS::UInteger base_level, const Region& region, NS::UInteger level,
                                              NS::UInteger slice, NS::UInteger bytes_per_row,
                                              NS::UInteger bytes_per_image, const void* bytes,
                                              const char* operation) {
    // This comes first because storage in these modes is given no CPU pointer for the callers to
    // copy through.
    if (texture->storageMode() == StorageModePrivate || texture->storageMode() == StorageModeMemoryless) {
        log()->error("{}: the texture has private storage; the CPU cannot reach it", operation);
        return nullptr;
    }
    if (!bytes) {
        log()->error("{}: null pixel pointer", operation);
        return nullptr;
    }
    if (level >= texture->mipmapLevelCount() || slice != 0) {
        log()->error("{}: level {} / slice {} outside the texture ({} levels, 1 slice)", operation, level, slice,
                     texture->mipmapLevelCount());
        return nullptr;
    }
    // The level is relative to the texture: in a view that starts at level 2, level 1 is storage
    // level 3.
    mtl_cpu::TextureStorage::Level& l = storage.levels[base_level + level];
    const Origin& o = region.origin;
    const Size& s = region.size;
    // Each extent is compared with the room left after the origin instead of adding the two, which
    // could wrap around for huge values. The origin test has to come first so that the subtraction
    // can't wrap either. In a level 16 wide, x 12 with width 8 fails because 8 exceeds the
    // remaining 4.
    if (s.width == 0 || s.height == 0 || s.depth == 0 || o.x > l.width || s.width > l.width - o.x ||
        o.y > l.height || s.height > l.height - o.y || o.z > l.depth || s.depth > l.depth - o.z) {
        log()->error("{}: region ({}, {}, {}) + ({}, {}, {}) outside level {} of {}x{}x{}", operation, o.x, o.y, o.z,
                     s.width, s.height, s.depth, level, l.width, l.height, l.depth);
        return nullptr;
    }
    const NS::UInteger row_bytes = s.width * storage.bytes_per_pixel;
    // The image stride matters only when there is a second image to step to, so a single-slice
    // copy may pass 0 for it.
    if (bytes_per_row < row_bytes || (s.depth > 1 && bytes_per_image < bytes_per_row * s.height)) {
        log()->error("{}: {} bytes per row / {} per image are too few for {}x{} texels", operation, bytes_per_row,
                     bytes_per_image, s.width, s.height);
        return nullptr;
    }
    return &l;
}

}  // namespace

void Texture::replaceRegion(Region region, NS::UInteger level, NS::UInteger slice, const void* bytes,
                            NS::UInteger bytesPerRow, NS::UInteger bytesPerImage) {
    auto* l = checked_level(this, *m_storage, m_base_level, region, level, slice, bytesPerRow, bytesPerImage, bytes,
                            "MTL::Texture::replaceRegion");
    if (!l) return;
    const size_t bpp = m_storage->bytes_per_pixel;
    // With 4-byte texels and a row pitch of 64, origin (2, 3, 0) lies at 3 * 64 + 2 * 4 = 200
    // bytes.
    const size_t offset = region.origin.z * l->image_pitch + region.origin.y * l->row_pitch + region.origin.x * bpp;
    const auto* src = static_cast<const std::byte*>(bytes);
    // CPU writes through replaceRegion reach the GPU copy as well, as Metal synchronises them itself.
    mtl_cpu::copy_box(l->gpu + offset, l->row_pitch, l->image_pitch, src, bytesPerRow, bytesPerImage,
                      region.size.width * bpp, region.size.height, region.size.depth);
    // Managed storage has two separate allocations with the same layout, so the same offset and
    // pitches serve both. Shared storage has one pointer under both names and would only be copied
    // twice.
    if (l->cpu && l->cpu != l->gpu) {
        mtl_cpu::copy_box(l->cpu + offset, l->row_pitch, l->image_pitch, src, bytesPerRow, bytesPerImage,
                          region.size.width * bpp, region.size.height, region.size.depth);
    }
}

void Texture::replaceRegion(Region region, NS::UInteger level, const void* bytes, NS::UInteger bytesPerRow) {
    // Images are taken to follow each other without a gap, each being the region's height in rows.
    replaceRegion(region, level, 0, bytes, bytesPerRow, bytesPerRow * region.size.height);
}

void Texture::getBytes(void* bytes, NS::UInteger bytesPerRow, NS::UInteger bytesPerImage, Region region,
                       NS::UInteger level, NS::UInteger slice) {
    auto* l = checked_level(this, *m_storage, m_base_level, region, level, slice, bytesPerRow, bytesPerImage, bytes,
                            "MTL::Texture::getBytes");
    if (!l) return;
    const size_t bpp = m_storage->bytes_per_pixel;
    const size_t offset = region.origin.z * l->image_pitch + region.origin.y * l->row_pitch + region.origin.x * bpp;
    // Reads come from the CPU copy. In managed mode that is separate memory, so texels changed
    // only in the GPU copy don't show up here.
    mtl_cpu::copy_box(static_cast<std::byte*>(bytes), bytesPerRow, bytesPerImage, l->cpu + offset, l->row_pitch,
                      l->image_pitch, region.size.width * bpp, region.size.height, region.size.depth);
}

void Texture::getBytes(void* bytes, NS::UInteger bytesPerRow, Region region, NS::UInteger level) {
    getBytes(bytes, bytesPerRow, bytesPerRow * region.size.height, region, level, 0);
}

Texture* Texture::newTextureView(PixelFormat format) {
    // Passes every level this texture exposes, which for a view is its own range and not that of
    // the whole storage.
    return newTextureView(format, m_type, NS::Range::Make(0, m_mip_count), NS::Range::Make(0, 1));
}

Texture* Texture::newTextureView(PixelFormat format, TextureType type, NS::Range levels, NS::Range slices) {
    const mtl_cpu::PixelFormatInfo info = mtl_cpu::pixel_format_info(format);
    // Only the texel size has to agree, since the view reinterprets the same bytes; RGBA8Unorm and
    // RGBA8Unorm_sRGB both use 4. An unsupported format reports 0 bytes and is refused here too,
    // as storage never has that size.
    if (info.bytes_per_pixel != m_storage->bytes_per_pixel) {
        log()->error("MTL::Texture::newTextureView: format {} is not size-compatible with format {}",
                     static_cast<unsigned>(format), static_cast<unsigned>(m_format));
        return nullptr;
    }
    // The length is checked against the levels left after the location, which avoids overflow in a
    // sum: of 5 levels, 3 starting at 3 fail because only 2 remain.
    if (levels.length == 0 || levels.location >= m_mip_count || levels.length > m_mip_count - levels.location ||
        slices.location != 0 || slices.length != 1 || type != m_type) {
        log()->error("MTL::Texture::newTextureView: levels {}+{} / slices {}+{} / type {} do not fit the texture",
                     levels.location, levels.length, slices.location, slices.length, static_cast<unsigned>(type));
        return nullptr;
    }
    // The view's size is that of its first level, so a 64-wide texture viewed from level 2 reports
    // a width of 16.
    const auto& first = m_storage->levels[m_base_level + levels.location];
    TextureDescriptor* d = TextureDescriptor::alloc()->init();
    d->setTextureType(type);
    d->setPixelFormat(format);
    d->setWidth(first.width);
    d->setHeight(first.height);
    d->setDepth(first.depth);
    d->setMipmapLevelCount(levels.length);
    d->setUsage(m_usage);
    // The allocated size is 0 because the texels are already accounted to the texture that created
    // them.
    auto* view = new Texture(device(), d, m_storage, 0);
    d->release();
    // Bases add up, so a view from level 1 of a view from level 2 starts at storage level 3.
    view->m_base_level = m_base_level + levels.location;
    view->m_parent = retain();
    return view;
}

}  // namespace MTL
