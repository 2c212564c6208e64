// Texture storage: level sizes, GPU and CPU copies, surface-backed level 0, pitched copies.
#include "texture_storage.hpp"

#include <cstring>

#include <MetalCPU/pixel_formats.hpp>

#include "access.hpp"
#include "log.hpp"

namespace mtl_cpu {

// Owns the memory behind textures and gives the rest of the program addresses into it. The two
// factory functions validate a descriptor, then build levels over fresh memory, an IOSurface or a
// buffer, and return null after logging when something doesn't fit. Each level carries a GPU
// pointer and, where the CPU may reach the texels, a CPU pointer that is either the same address
// or a second copy. gpu_view flattens a texture into raw level pointers for texel access. The
// destructor drops the one reference held on a surface or buffer.
TextureStorage::~TextureStorage() {
    if (surface) CFRelease(surface);
    if (buffer) buffer->release();
}

size_t TextureStorage::total_bytes() const {
    size_t total = 0;
    // Levels over a surface or buffer count as well, although their memory was not allocated here,
    // and the second copy of managed storage is not added.
    for (const Level& level : levels) total += level.size;
    return total;
}

std::shared_ptr<TextureStorage> make_texture_storage(const MTL::TextureDescriptor* d, IOSurfaceRef surface,
                                                     const char* operation) {
    const PixelFormatInfo info = pixel_format_info(d->pixelFormat());
    if (info.bytes_per_pixel == 0) {
        log()->error("{}: unsupported pixel format {}", operation, static_cast<unsigned>(d->pixelFormat()));
        return nullptr;
    }
    const bool is_3d = d->textureType() == MTL::TextureType3D;
    const bool is_1d = d->textureType() == MTL::TextureType1D;
    // Dimensions the texture type doesn't use are forced to 1, so whatever the descriptor holds
    // there can neither fail the size check nor add mip levels.
    const uint64_t width = d->width(), height = is_1d ? 1 : d->height(), depth = is_3d ? d->depth() : 1;
    if (width == 0 || height == 0 || depth == 0 || width > 16384 || height > 16384 || depth > 2048) {
        log()->error("{}: invalid texture size {}x{}x{}", operation, width, height, depth);
        return nullptr;
    }
    uint64_t largest = std::max({width, height, depth});
    uint32_t max_levels = 1;
    // A largest side of 1024 halves 10 times, allowing 11 levels. Depth takes part, so a 3D
    // texture may have more levels than its width and height alone would give.
    while (largest > 1) {
        largest >>= 1;
        ++max_levels;
    }
    if (d->mipmapLevelCount() == 0 || d->mipmapLevelCount() > max_levels) {
        log()->error("{}: mipmap level count {} outside 1..{}", operation, d->mipmapLevelCount(), max_levels);
        return nullptr;
    }
    if (d->arrayLength() != 1 || d->sampleCount() != 1) {
        log()->error("{}: texture arrays and multisampling are not supported", operation);
        return nullptr;
    }

    auto storage = std::make_shared<TextureStorage>();
    storage->format = d->pixelFormat();
    storage->bytes_per_pixel = info.bytes_per_pixel;
    // Surface memory is visible to both sides, so the descriptor's own storage mode is ignored for
    // it.
    storage->storage_mode = surface ? MTL::StorageModeShared : d->storageMode();
    if (surface) {
        // The surface may be larger than the texture but not smaller, and its element size must
        // match exactly, or texel offsets would land in the wrong place.
        if (d->mipmapLevelCount() != 1 || is_3d || IOSurfaceGetWidth(surface) < width ||
            IOSurfaceGetHeight(surface) < height ||
            IOSurfaceGetBytesPerElement(surface) != info.bytes_per_pixel) {
            log()->error("{}: the IOSurface does not match the texture descriptor", operation);
            return nullptr;
        }
        // Retained only once the checks have passed, so the failure return above has no reference
        // to give back; the destructor releases this one.
        CFRetain(surface);
        storage->surface = surface;
    }
    for (uint32_t l = 0; l < d->mipmapLevelCount(); ++l) {
        TextureStorage::Level level;
        // Sides stop at 1 while others keep shrinking: level 2 of an 8x2 texture is 2x1, as 2 >> 2
        // would be 0.
        level.width = static_cast<uint32_t>(std::max<uint64_t>(1, width >> l));
        level.height = static_cast<uint32_t>(std::max<uint64_t>(1, height >> l));
        level.depth = static_cast<uint32_t>(std::max<uint64_t>(1, depth >> l));
        if (surface) {
            // The surface sets its own row pitch, which can exceed width times texel size, so rows
            // must be stepped by the pitch and not by the width.
            level.row_pitch = IOSurfaceGetBytesPerRow(surface);
            level.image_pitch = level.row_pitch * level.height;
            level.size = level.image_pitch;
            level.gpu = static_cast<std::byte*>(IOSurfaceGetBaseAddress(surface));
            level.cpu = level.gpu;
        } else {
            level.row_pitch = static_cast<size_t>(level.width) * info.bytes_per_pixel;
            level.image_pitch = level.row_pitch * level.height;
            level.size = level.image_pitch * level.depth;
            level.gpu_owned = std::make_unique<std::byte[]>(level.size);  // zeroed
            level.gpu = level.gpu_owned.get();
            if (storage->storage_mode == MTL::StorageModeManaged) {
                // Managed storage gets a second block, so the two sides can differ until something
                // copies between them. Shared storage aliases the GPU pointer, and the remaining
                // modes get no CPU pointer at all.
                level.cpu_owned = std::make_unique<std::byte[]>(level.size);
                level.cpu = level.cpu_owned.get();
            } else if (storage->storage_mode == MTL::StorageModeShared) {
                level.cpu = level.gpu;
            }
        }
        // Moving the level hands over the owning pointers without relocating their blocks, so the
        // raw gpu and cpu addresses taken above stay valid.
        storage->levels.push_back(std::move(level));
    }
    return storage;
}

std::shared_ptr<TextureStorage> make_buffer_texture_storage(const MTL::TextureDescriptor* d,
                                                            MTL::Buffer* buffer, size_t offset,
                                                            size_t row_pitch, const char* operation) {
    // A null descriptor is mapped to the invalid format here so that the check below can report it
    // without dereferencing it.
    const PixelFormatInfo info = pixel_format_info(d ? d->pixelFormat() : MTL::PixelFormatInvalid);
    if (!d || !buffer || info.bytes_per_pixel == 0 || d->textureType() != MTL::TextureType2D ||
        d->mipmapLevelCount() != 1 || d->arrayLength() != 1 || d->sampleCount() != 1) {
        log()->error("{}: only a 2-D texture of one level in a supported format can live in a buffer",
                     operation);
        return nullptr;
    }
    const size_t width = d->width(), height = d->height(), length = buffer->length();
    const size_t row_bytes = width * info.bytes_per_pixel;
    // The last row needs only its texels, not a whole pitch.
    if (width == 0 || height == 0 || width > 16384 || height > 16384 || row_pitch < row_bytes ||
        row_pitch % info.bytes_per_pixel != 0 || offset > length ||
        (height - 1) * row_pitch + row_bytes > length - offset) {
        log()->error(
            "{}: {}x{} texels with rows {} bytes apart from offset {} do not fit a buffer of {} bytes",
            operation, width, height, row_pitch, offset, length);
        return nullptr;
    }
    auto storage = std::make_shared<TextureStorage>();
    storage->format = d->pixelFormat();
    storage->bytes_per_pixel = info.bytes_per_pixel;
    storage->storage_mode = MTL::StorageModeShared;
    // The texels live in the buffer's memory, so the storage holds a reference until its
    // destructor runs.
    storage->buffer = buffer->retain();
    TextureStorage::Level level;
    level.width = static_cast<uint32_t>(width);
    level.height = static_cast<uint32_t>(height);
    level.depth = 1;
    level.row_pitch = row_pitch;
    // This may be larger than the size below, which stops at the last texel, but with a single
    // image nothing is stepped by it.
    level.image_pitch = row_pitch * height;
    level.size = (height - 1) * row_pitch + row_bytes;
    level.gpu = static_cast<std::byte*>(buffer->contents()) + offset;
    level.cpu = level.gpu;
    storage->levels.push_back(std::move(level));
    return storage;
}

// Pitches and row_bytes are in bytes, while rows and images are counts. Only row_bytes of each row
// are written, so padding between rows in the destination survives.
void copy_box(std::byte* dst, size_t dst_row_pitch, size_t dst_image_pitch, const std::byte* src,
              size_t src_row_pitch, size_t src_image_pitch, size_t row_bytes, size_t rows, size_t images) {
    for (size_t i = 0; i < images; ++i) {
        for (size_t r = 0; r < rows; ++r) {
            std::memmove(dst + i * dst_image_pitch + r * dst_row_pitch,
                         src + i * src_image_pitch + r * src_row_pitch, row_bytes);
        }
    }
}

TextureView gpu_view(const MTL::Texture* texture) {
    TextureView view;
    // A null texture gives a view without levels, on which every read returns zeros and every
    // write is dropped.
    if (!texture) return view;
    const TextureStorage& storage = ResourceAccess::storage(texture);
    // The format comes from the texture and not from the storage, so a reinterpreting view decodes
    // with its own format.
    view.format = texture->pixelFormat();
    view.bytes_per_pixel = storage.bytes_per_pixel;
    const NS::UInteger base = ResourceAccess::base_level(texture);
    for (NS::UInteger l = 0; l < texture->mipmapLevelCount(); ++l) {
        const TextureStorage::Level& level = storage.levels[base + l];
        // Levels are renumbered from the texture's base, so level 0 here is the first one it
        // exposes. The pointers are raw and don't keep the storage alive; the texture must outlive
        // the view.
        view.levels.push_back(
            {level.gpu, level.width, level.height, level.depth, level.row_pitch, level.image_pitch});
    }
    return view;
}

std::byte* TextureView::texel(uint32_t x, uint32_t y, uint32_t z, uint32_t level) const {
    if (level >= levels.size()) return nullptr;
    const Level& l = levels[level];
    // Coordinates are unsigned, so a negative value converted by the caller becomes huge and is
    // rejected by the same test.
    if (x >= l.width || y >= l.height || z >= l.depth) return nullptr;
    return l.data + z * l.image_pitch + y * l.row_pitch + static_cast<size_t>(x) * bytes_per_pixel;
}

float4 TextureView::read(uint32_t x, uint32_t y, uint32_t z, uint32_t level) const {
    float4 value{0.0f, 0.0f, 0.0f, 0.0f};
    // A position outside the texture leaves the value at zero in all four channels, alpha
    // included.
    if (const std::byte* t = texel(x, y, z, level)) decode_texel(format, t, value);
    return value;
}

void TextureView::write(const float4& value, uint32_t x, uint32_t y, uint32_t z, uint32_t level) const {
    // Writes outside the texture are silently dropped. The method is const because it changes the
    // memory pointed to, not the view.
    if (std::byte* t = texel(x, y, z, level)) encode_texel(format, value, t);
}

}  // namespace mtl_cpu
