// Generation-counted 32-bit resource handles: generation in bits 24..31, slot index in bits 0..23.
#pragma once

#include <cstdint>

namespace kwel::system {

// The raw value of a handle; 0 is the null handle (a slot in use never has generation 0).
using resource_id = std::uint32_t;

constexpr std::uint32_t handle_index_bits = 24;
constexpr std::uint32_t handle_index_mask = (1u << handle_index_bits) - 1;

constexpr resource_id make_resource_id(std::uint8_t generation, std::uint32_t index) {
    return (static_cast<resource_id>(generation) << handle_index_bits) | (index & handle_index_mask);
}
constexpr std::uint32_t handle_index(resource_id id) {
    return id & handle_index_mask;
}
constexpr std::uint8_t handle_generation(resource_id id) {
    return static_cast<std::uint8_t>(id >> handle_index_bits);
}

// One distinct handle type per resource kind, passed by value.
#define KWEL_SYSTEM_HANDLE(kind)                                                  \
    struct kind {                                                                 \
        resource_id id = 0;                                                       \
        constexpr bool is_null() const { return id == 0; }                        \
        friend constexpr bool operator==(kind a, kind b) { return a.id == b.id; } \
    }

KWEL_SYSTEM_HANDLE(shader);
KWEL_SYSTEM_HANDLE(fence);
KWEL_SYSTEM_HANDLE(gfx_buffer);
KWEL_SYSTEM_HANDLE(lut);
KWEL_SYSTEM_HANDLE(compute);
KWEL_SYSTEM_HANDLE(compute_dispatch_group);
KWEL_SYSTEM_HANDLE(compute_buffer);

#undef KWEL_SYSTEM_HANDLE

// The texture handle also names the runtime's pixel formats and its two placeholder textures.
struct texture {
    // Byte sizes per pixel: texture_pixelformat_bytesize (texture.h).
    enum pixel_format : std::uint32_t {
        None = 0,
        R8Unorm = 1,
        R8Snorm = 2,
        R8Uint = 3,
        R8Sint = 4,
        R16Unorm = 5,
        R16Snorm = 6,
        R16Uint = 7,
        R16Sint = 8,
        R16Float = 9,
        RG8Unorm = 10,
        RG8Snorm = 11,
        RG8Uint = 12,
        RG8Sint = 13,
        R32Uint = 14,
        R32Sint = 15,
        R32Float = 16,
        RG16Unorm = 17,
        RG16Snorm = 18,
        RG16Uint = 19,
        RG16Sint = 20,
        RG16Float = 21,
        RGBA8Unorm = 22,
        RGBA8Snorm = 23,
        RGBA8Uint = 24,
        RGBA8Sint = 25,
        BGRA8Unorm = 26,
        RGB10A2Unorm = 27,
        RG11B10Float = 28,
        RG32Uint = 29,
        RG32Sint = 30,
        RG32Float = 31,
        RGBA16Unorm = 32,
        RGBA16Snorm = 33,
        RGBA16Uint = 34,
        RGBA16Sint = 35,
        RGBA16Float = 36,
        RGBA32Uint = 37,
        RGBA32Sint = 38,
        RGBA32Float = 39,
        Depth32Float = 40,
        Depth32FloatStencil8 = 41,
    };

    resource_id id = 0;
    constexpr bool is_null() const { return id == 0; }
    friend constexpr bool operator==(texture a, texture b) { return a.id == b.id; }

    // One opaque white texel each, made by the runtime's start-up; null before it.
    static texture empty_2d;
    static texture empty_3d;
};

}  // namespace kwel::system
