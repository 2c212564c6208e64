// Stand-in for Metal's textures and texture descriptors (2-D, 3-D, mip levels, views, IOSurface planes).
#pragma once

#include <memory>

#include <IOSurface/IOSurface.hpp>

#include "MTLPixelFormat.hpp"
#include "MTLResource.hpp"
#include "MTLTypes.hpp"

namespace mtl_cpu {
// Describes textures and gives access to their pixels, which live in a shared storage object that
// this header only names. A caller fills in a TextureDescriptor, whose setters store values
// unchecked, and the classes befriended below can then build a Texture from it and a storage. The
// texture holds its own copies of the properties and has no setters, so changing the descriptor
// later leaves it alone. A view is another Texture over the same storage, with its own format and
// first level.
struct TextureStorage;
}

namespace MTL {

enum TextureType : NS::UInteger {
    TextureType1D = 0,
    TextureType1DArray = 1,
    TextureType2D = 2,
    TextureType2DArray = 3,
    TextureType2DMultisample = 4,
    TextureTypeCube = 5,
    TextureTypeCubeArray = 6,
    TextureType3D = 7,
    TextureType2DMultisampleArray = 8,
    TextureTypeTextureBuffer = 9,
};

// Bit flags, meant to be combined: render target plus shader read is 4 | 1 = 5. The built-in OR
// yields an integer, which must be cast back to TextureUsage before setUsage takes it.
enum TextureUsage : NS::UInteger {
    TextureUsageUnknown = 0,
    TextureUsageShaderRead = 1,
    TextureUsageShaderWrite = 2,
    TextureUsageRenderTarget = 4,
    TextureUsagePixelFormatView = 0x10,
};

class TextureDescriptor : public NS::Referencing<TextureDescriptor> {
public:
    static TextureDescriptor* alloc();
    TextureDescriptor* init();
    // An autoreleased descriptor of a 2-D texture.
    static TextureDescriptor* texture2DDescriptor(PixelFormat format, NS::UInteger width, NS::UInteger height,
                                                  bool mipmapped);

    void setTextureType(TextureType type) { m_type = type; }
    TextureType textureType() const { return m_type; }
    void setPixelFormat(PixelFormat format) { m_format = format; }
    PixelFormat pixelFormat() const { return m_format; }
    void setWidth(NS::UInteger width) { m_width = width; }
    NS::UInteger width() const { return m_width; }
    void setHeight(NS::UInteger height) { m_height = height; }
    NS::UInteger height() const { return m_height; }
    void setDepth(NS::UInteger depth) { m_depth = depth; }
    NS::UInteger depth() const { return m_depth; }
    // Counts the full-size level too and is stored as given, neither derived from nor clamped to
    // the size. A full chain for 256 x 64 has 9 levels, 256 down to 1.
    void setMipmapLevelCount(NS::UInteger count) { m_mip_count = count; }
    NS::UInteger mipmapLevelCount() const { return m_mip_count; }
    void setArrayLength(NS::UInteger length) { m_array_length = length; }
    NS::UInteger arrayLength() const { return m_array_length; }
    void setSampleCount(NS::UInteger count) { m_sample_count = count; }
    NS::UInteger sampleCount() const { return m_sample_count; }
    void setUsage(TextureUsage usage) { m_usage = usage; }
    TextureUsage usage() const { return m_usage; }
    void setStorageMode(StorageMode mode) { m_storage_mode = mode; }
    StorageMode storageMode() const { return m_storage_mode; }
    // Keeps only the four-bit storage mode field and drops the other option bits. A field holding
    // 2 gives storage mode 2 whatever the bits below it say, and replaces the mode of an earlier
    // setStorageMode.
    void setResourceOptions(ResourceOptions options) {
        m_storage_mode = static_cast<StorageMode>((options >> ResourceStorageModeShift) & 0xF);
    }

private:
    TextureDescriptor() = default;
    TextureType m_type = TextureType2D;
    PixelFormat m_format = PixelFormatRGBA8Unorm;
    NS::UInteger m_width = 1, m_height = 1, m_depth = 1, m_mip_count = 1, m_array_length = 1,
                 m_sample_count = 1;
    TextureUsage m_usage = TextureUsageShaderRead;
    StorageMode m_storage_mode = StorageModeManaged;
};

class Texture : public NS::Referencing<Texture, Resource> {
public:
    TextureType textureType() const { return m_type; }
    PixelFormat pixelFormat() const { return m_format; }
    NS::UInteger width() const { return m_width; }
    NS::UInteger height() const { return m_height; }
    NS::UInteger depth() const { return m_depth; }
    NS::UInteger mipmapLevelCount() const { return m_mip_count; }
    // Constant, as is the sample count: the texture has no field for either, so a descriptor's
    // values for them are not carried over.
    NS::UInteger arrayLength() const { return 1; }
    NS::UInteger sampleCount() const { return 1; }
    TextureUsage usage() const { return m_usage; }
    bool isFramebufferOnly() const { return false; }
    // A view's source texture (null for a texture that is not a view) and its first level there.
    Texture* parentTexture() const { return m_parent; }
    // Added to a view's level, this gives the level in the source: with 2 here, the view's level 1
    // is the source's level 3.
    NS::UInteger parentRelativeLevel() const { return m_base_level; }
    IOSurfaceRef iosurface() const { return m_iosurface; }
    NS::UInteger iosurfacePlane() const { return 0; }

    // CPU writes and reads; refused with a log line for private storage and out-of-range regions.
    void replaceRegion(Region region, NS::UInteger level, NS::UInteger slice, const void* bytes,
                       NS::UInteger bytesPerRow, NS::UInteger bytesPerImage);
    void replaceRegion(Region region, NS::UInteger level, const void* bytes, NS::UInteger bytesPerRow);
    // Takes the destination and its strides before the region, the reverse of replaceRegion. A
    // managed texture written by the GPU needs a completed synchronize blit first, or the CPU copy
    // read here is stale.
    void getBytes(void* bytes, NS::UInteger bytesPerRow, NS::UInteger bytesPerImage, Region region,
                  NS::UInteger level, NS::UInteger slice);
    void getBytes(void* bytes, NS::UInteger bytesPerRow, Region region, NS::UInteger level);

    // Views share the texture's storage; the view keeps its source alive.
    Texture* newTextureView(PixelFormat format);
    Texture* newTextureView(PixelFormat format, TextureType type, NS::Range levels, NS::Range slices);

private:
    friend class Buffer;
    friend class Device;
    friend struct mtl_cpu::ResourceAccess;
    Texture(Device* device, const TextureDescriptor* descriptor,
            std::shared_ptr<mtl_cpu::TextureStorage> storage, NS::UInteger allocated);
    ~Texture() override;

    TextureType m_type;
    PixelFormat m_format;
    NS::UInteger m_width, m_height, m_depth, m_mip_count;
    TextureUsage m_usage;
    // Shared ownership lets a texture and its views go in any order; the pixels last until the
    // final owner drops them.
    std::shared_ptr<mtl_cpu::TextureStorage> m_storage;
    NS::UInteger m_base_level = 0;
    // A raw pointer holds no reference by itself, so a view's claim on its source has to be
    // retained and released explicitly.
    Texture* m_parent = nullptr;
    IOSurfaceRef m_iosurface = nullptr;
};

}  // namespace MTL
