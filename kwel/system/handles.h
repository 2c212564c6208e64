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
KWEL_SYSTEM_HANDLE(lut);
KWEL_SYSTEM_HANDLE(compute);
KWEL_SYSTEM_HANDLE(compute_dispatch_group);
KWEL_SYSTEM_HANDLE(compute_buffer);

#undef KWEL_SYSTEM_HANDLE

struct texture {
    // The runtime's pixel formats (bytes per pixel: texture_pixelformat_bytesize).
    enum pixel_format : std::uint32_t {
        none = 0,
        r8_unorm, r8_snorm, r8_uint, r8_sint,
        r16_unorm, r16_snorm, r16_uint, r16_sint, r16_float,
        rg8_unorm, rg8_snorm, rg8_uint, rg8_sint,
        r32_uint, r32_sint, r32_float,
        rg16_unorm, rg16_snorm, rg16_uint, rg16_sint, rg16_float,
        rgba8_unorm, rgba8_snorm, rgba8_uint, rgba8_sint, bgra8_unorm, rgb10a2_unorm, rg11b10_float,
        rg32_uint, rg32_sint, rg32_float,
        rgba16_unorm, rgba16_snorm, rgba16_uint, rgba16_sint, rgba16_float,
        rgba32_uint, rgba32_sint, rgba32_float,
        depth32_float, depth32_float_stencil8,
    };
    resource_id id = 0;
    constexpr bool is_null() const { return id == 0; }
    friend constexpr bool operator==(texture a, texture b) { return a.id == b.id; }
};

struct gfx_buffer {
    using mode = std::uint32_t;
    resource_id id = 0;
    constexpr bool is_null() const { return id == 0; }
    friend constexpr bool operator==(gfx_buffer a, gfx_buffer b) { return a.id == b.id; }
};

static_assert(texture::rgba8_unorm == 22 && texture::bgra8_unorm == 26 && texture::rgba16_float == 36 &&
              texture::rgba32_float == 39 && texture::depth32_float_stencil8 == 41);

}  // namespace kwel::system
