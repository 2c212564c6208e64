// Texel readers and writers: fast paths for 8-bit, half and float RGBA, generic codecs for the rest.
#include "texel_codec.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace mtl_cpu {

namespace {

// Turns stored texel bytes into four floats and back through plain function pointers, so that a
// caller picks a codec once and then calls it per texel. texel_decoder and texel_encoder map a
// pixel format to one of these functions: four formats have hand-written paths, those in the macro
// list get a template instantiation each, and the rest fall to a pair that does nothing useful but
// can still be called. The two switches must cover the same formats, or a texture could be written
// in a format that reads back as zero.
void decode_rgba8(const std::byte* t, float4& out) {
    out = decode_unorm8<false>(t);
}
// Channels are clamped to 0..1 before rounding, so 0.5 becomes 127.5 and is stored as 128, while
// 1.7 is stored as 255 and NaN as 0.
void encode_rgba8(const float4& v, std::byte* t) {
    encode_unorm8<false>(v, t);
}
// The result is in RGBA order whatever the byte order: bytes 0, 0, 255, 255 decode to opaque red.
void decode_bgra8(const std::byte* t, float4& out) {
    out = decode_unorm8<true>(t);
}
void encode_bgra8(const float4& v, std::byte* t) {
    encode_unorm8<true>(v, t);
}
void decode_rgba16f(const std::byte* t, float4& out) {
    out = decode_half4(t);
}
void encode_rgba16f(const float4& v, std::byte* t) {
    const uint16_t h[4] = {float_to_half(v[0]), float_to_half(v[1]), float_to_half(v[2]),
                           float_to_half(v[3])};
    std::memcpy(t, h, sizeof h);
}
// Four 4-byte floats are copied as they are, with no clamping. Using memcpy means the texel
// address needs no float alignment.
void decode_rgba32f(const std::byte* t, float4& out) {
    std::memcpy(out.data(), t, 16);
}
void encode_rgba32f(const float4& v, std::byte* t) {
    std::memcpy(t, v.data(), 16);
}

// The format is a template argument because a TexelDecoder has no parameter to carry it; each
// instantiation supplies its own F to decode_texel.
template <MTL::PixelFormat F>
void decode_generic(const std::byte* t, float4& out) {
    decode_texel(F, t, out);
}
template <MTL::PixelFormat F>
void encode_generic(const float4& v, std::byte* t) {
    encode_texel(F, v, t);
}

// Generic codecs need the format at run time; a small table of instantiations covers the stored formats.
// clang-format off
#define MTL_CPU_CODEC_FORMATS(X)                                                                               \
    X(PixelFormatA8Unorm) X(PixelFormatR8Unorm) X(PixelFormatR8Unorm_sRGB) X(PixelFormatR8Snorm)               \
    X(PixelFormatR8Uint) X(PixelFormatR8Sint) X(PixelFormatR16Unorm) X(PixelFormatR16Snorm)                    \
    X(PixelFormatR16Uint) X(PixelFormatR16Sint) X(PixelFormatR16Float) X(PixelFormatRG8Unorm)                  \
    X(PixelFormatRG8Snorm) X(PixelFormatRG8Uint) X(PixelFormatRG8Sint) X(PixelFormatR32Uint)                   \
    X(PixelFormatR32Sint) X(PixelFormatR32Float) X(PixelFormatRG16Unorm) X(PixelFormatRG16Snorm)               \
    X(PixelFormatRG16Uint) X(PixelFormatRG16Sint) X(PixelFormatRG16Float) X(PixelFormatRGBA8Unorm_sRGB)        \
    X(PixelFormatRGBA8Snorm) X(PixelFormatRGBA8Uint) X(PixelFormatRGBA8Sint) X(PixelFormatBGRA8Unorm_sRGB)     \
    X(PixelFormatRGB10A2Unorm) X(PixelFormatRGB10A2Uint) X(PixelFormatBGR10A2Unorm) X(PixelFormatRG11B10Float) \
    X(PixelFormatRG32Uint) X(PixelFormatRG32Sint) X(PixelFormatRG32Float) X(PixelFormatRGBA16Unorm)            \
    X(PixelFormatRGBA16Snorm) X(PixelFormatRGBA16Uint) X(PixelFormatRGBA16Sint) X(PixelFormatRGBA32Uint)       \
    X(PixelFormatRGBA32Sint) X(PixelFormatDepth32Float) X(PixelFormatDepth32Float_Stencil8)
// clang-format on

void decode_none(const std::byte*, float4& out) {
    out = {0.0f, 0.0f, 0.0f, 0.0f};
}
// The destination bytes stay as they were.
void encode_none(const float4&, std::byte*) {}

}  // namespace

TexelDecoder texel_decoder(MTL::PixelFormat format) {
    using namespace MTL;
    switch (format) {
        case PixelFormatRGBA8Unorm:
            return decode_rgba8;
        case PixelFormatBGRA8Unorm:
            return decode_bgra8;
        case PixelFormatRGBA16Float:
            return decode_rgba16f;
        case PixelFormatRGBA32Float:
            return decode_rgba32f;
#define MTL_CPU_DECODE_CASE(f) \
    case f:                    \
        return decode_generic<f>;
            // This expands to one case per listed format. A format that already has a fast path
            // above must stay out of the list, since a duplicate case label does not compile.
            MTL_CPU_CODEC_FORMATS(MTL_CPU_DECODE_CASE)
#undef MTL_CPU_DECODE_CASE
        default:
            return decode_none;
    }
}

TexelEncoder texel_encoder(MTL::PixelFormat format) {
    using namespace MTL;
    switch (format) {
        case PixelFormatRGBA8Unorm:
            return encode_rgba8;
        case PixelFormatBGRA8Unorm:
            return encode_bgra8;
        case PixelFormatRGBA16Float:
            return encode_rgba16f;
        case PixelFormatRGBA32Float:
            return encode_rgba32f;
#define MTL_CPU_ENCODE_CASE(f) \
    case f:                    \
        return encode_generic<f>;
            MTL_CPU_CODEC_FORMATS(MTL_CPU_ENCODE_CASE)
#undef MTL_CPU_ENCODE_CASE
        default:
            // Returning a function rather than null lets callers invoke the result without a
            // check.
            return encode_none;
    }
}

}  // namespace mtl_cpu
