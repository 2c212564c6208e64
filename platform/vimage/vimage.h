// Stand-in for Accelerate's vImage: the buffer record and the RGB888 to RGBA8888 conversion.
#pragma once

#include <cstddef>
#include <cstdint>

using vImagePixelCount = unsigned long;
using vImage_Error = long;
using vImage_Flags = uint32_t;
using Pixel_8 = uint8_t;

constexpr vImage_Error kvImageNoError = 0;
constexpr vImage_Error kvImageNullPointerArgument = -21772;
constexpr vImage_Error kvImageBufferSizeMismatch = -21766;
constexpr vImage_Flags kvImageNoFlags = 0;

struct vImage_Buffer {
    void* data;
    vImagePixelCount height;
    vImagePixelCount width;
    size_t rowBytes;
};

// Widens each R, G, B pixel to R, G, B, A. A is taken from `alpha` (a planar 8-bit buffer) when given,
// else `alpha_value`; with `premultiply` the colour is scaled by A / 255, rounded. Rows keep their order.
vImage_Error vImageConvert_RGB888toRGBA8888(const vImage_Buffer* src, const vImage_Buffer* alpha,
                                            Pixel_8 alpha_value, const vImage_Buffer* dest, bool premultiply,
                                            vImage_Flags flags);
