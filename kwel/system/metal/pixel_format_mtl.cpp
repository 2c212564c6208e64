// The one table of runtime pixel formats 1..41 and their Metal formats, read in both directions.
#include "kwel/system/metal/pixel_format_mtl.h"

#include <array>

namespace kwel::system {

namespace {

// Maps runtime pixel formats to Metal's by position: an entry's index is the runtime value, so
// RGBA8Unorm at index 22 is runtime format 22. Reordering or inserting an entry changes the
// meaning of every value after it. One direction indexes the table and the other searches it.
constexpr std::array<MTL::PixelFormat, 42> k_mtl_formats = {
    MTL::PixelFormatInvalid,
    MTL::PixelFormatR8Unorm, MTL::PixelFormatR8Snorm, MTL::PixelFormatR8Uint, MTL::PixelFormatR8Sint,
    MTL::PixelFormatR16Unorm, MTL::PixelFormatR16Snorm, MTL::PixelFormatR16Uint, MTL::PixelFormatR16Sint,
    MTL::PixelFormatR16Float,
    MTL::PixelFormatRG8Unorm, MTL::PixelFormatRG8Snorm, MTL::PixelFormatRG8Uint, MTL::PixelFormatRG8Sint,
    MTL::PixelFormatR32Uint, MTL::PixelFormatR32Sint, MTL::PixelFormatR32Float,
    MTL::PixelFormatRG16Unorm, MTL::PixelFormatRG16Snorm, MTL::PixelFormatRG16Uint, MTL::PixelFormatRG16Sint,
    MTL::PixelFormatRG16Float,
    MTL::PixelFormatRGBA8Unorm, MTL::PixelFormatRGBA8Snorm, MTL::PixelFormatRGBA8Uint, MTL::PixelFormatRGBA8Sint,
    MTL::PixelFormatBGRA8Unorm, MTL::PixelFormatRGB10A2Unorm, MTL::PixelFormatRG11B10Float,
    MTL::PixelFormatRG32Uint, MTL::PixelFormatRG32Sint, MTL::PixelFormatRG32Float,
    MTL::PixelFormatRGBA16Unorm, MTL::PixelFormatRGBA16Snorm, MTL::PixelFormatRGBA16Uint,
    MTL::PixelFormatRGBA16Sint, MTL::PixelFormatRGBA16Float,
    MTL::PixelFormatRGBA32Uint, MTL::PixelFormatRGBA32Sint, MTL::PixelFormatRGBA32Float,
    MTL::PixelFormatDepth32Float, MTL::PixelFormatDepth32Float_Stencil8,
};

}  // namespace

MTL::PixelFormat to_mtl_pixel_format(texture::pixel_format format) {
    // Going through an unsigned type turns a negative value into a huge one, so a single
    // comparison rejects both ends; 42 is the first value too high.
    const auto value = static_cast<std::uint32_t>(format);
    return value < k_mtl_formats.size() ? k_mtl_formats[value] : MTL::PixelFormatInvalid;
}

texture::pixel_format from_mtl_pixel_format(MTL::PixelFormat format) {
    if (format == MTL::PixelFormatInvalid) return texture::None;
    // The search starts at 1 because index 0 holds the invalid format, handled above. Each Metal
    // format appears once, so the first match is the only one.
    for (std::uint32_t value = 1; value < k_mtl_formats.size(); ++value) {
        if (k_mtl_formats[value] == format) return static_cast<texture::pixel_format>(value);
    }
    return texture::None;
}

}  // namespace kwel::system
