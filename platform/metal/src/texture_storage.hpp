// The bytes behind a texture: per mip level a GPU copy and, for managed storage, a CPU copy.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <Metal/MTLBuffer.hpp>
#include <Metal/MTLResource.hpp>
#include <Metal/MTLTexture.hpp>
#include <MetalCPU/kernel.hpp>

namespace mtl_cpu {

struct TextureStorage {
    struct Level {
        uint32_t width = 0, height = 0, depth = 0;
        size_t row_pitch = 0, image_pitch = 0, size = 0;
        std::byte* gpu = nullptr;
        std::byte* cpu = nullptr;  // null for private storage; equals gpu for shared storage
        std::unique_ptr<std::byte[]> gpu_owned, cpu_owned;
    };
    MTL::PixelFormat format = MTL::PixelFormatInvalid;
    uint32_t bytes_per_pixel = 0;
    MTL::StorageMode storage_mode = MTL::StorageModeShared;
    std::vector<Level> levels;
    IOSurfaceRef surface = nullptr;  // retained; level 0 lives in it
    MTL::Buffer* buffer = nullptr;   // retained; level 0 lives in it

    ~TextureStorage();
    size_t total_bytes() const;
};

// Storage for a descriptor (null when the sizes are not valid); surface-backed when surface is given.
std::shared_ptr<TextureStorage> make_texture_storage(const MTL::TextureDescriptor* descriptor,
                                                     IOSurfaceRef surface, const char* operation);

// Storage whose only level lives in a shared buffer from offset, rows row_pitch apart (null with a log line
// for a descriptor other than 2-D with one level, or rows that do not fit the buffer).
std::shared_ptr<TextureStorage> make_buffer_texture_storage(const MTL::TextureDescriptor* descriptor,
                                                            MTL::Buffer* buffer, size_t offset,
                                                            size_t row_pitch, const char* operation);

// Copies a box of texels between two pitched memories.
void copy_box(std::byte* dst, size_t dst_row_pitch, size_t dst_image_pitch, const std::byte* src,
              size_t src_row_pitch, size_t src_image_pitch, size_t row_bytes, size_t rows, size_t images);

// The GPU-side view of a texture's levels as kernels and encoders see them.
TextureView gpu_view(const MTL::Texture* texture);

}  // namespace mtl_cpu
