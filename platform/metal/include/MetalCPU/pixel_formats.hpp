// Sizes and texel codecs of the Metal pixel formats that the stand-in stores.
#pragma once

#include <array>
#include <cstdint>

#include <Metal/MTLPixelFormat.hpp>

namespace mtl_cpu {

using float4 = std::array<float, 4>;

// Byte orders of the 8-bit RGBA colour formats.
enum class Unorm8Order { rgba, bgra };

struct PixelFormatInfo {
    uint32_t bytes_per_pixel = 0;  // 0: the stand-in cannot store the format
    uint32_t channels = 0;
    bool depth = false;
    bool stencil = false;
};

PixelFormatInfo pixel_format_info(MTL::PixelFormat format);

// One texel to RGBA floats as a shader reads it (normalised formats scaled, integers converted, missing
// channels 0 with alpha 1, BGRA swizzled, sRGB decoded; depth in x, stencil in y). False for formats
// without a codec.
bool decode_texel(MTL::PixelFormat format, const void* texel, float4& out);
// RGBA floats to one texel as a shader writes it (normalised values clamped and rounded).
bool encode_texel(MTL::PixelFormat format, const float4& value, void* texel);

float half_to_float(uint16_t half);
uint16_t float_to_half(float value);

}  // namespace mtl_cpu
