// Sizes and texel codecs of the Metal pixel formats.
#include <MetalCPU/pixel_formats.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace mtl_cpu {

using namespace MTL;

// Maps pixel formats to texel size, channel count and depth or stencil flags, and converts single
// texels between stored bytes and four floats in red, green, blue, alpha order. decode_texel and
// encode_texel switch on the format, take the channel count from the table and use small helpers
// for normalised, sRGB, half and packed values. No state is kept between calls. Both return false
// for a format without a case, and their coverage differs from the table: B5G6R5Unorm has a size
// but no codec, and RGB9E5Float can be decoded but not encoded.
PixelFormatInfo pixel_format_info(PixelFormat format) {
    switch (format) {
        case PixelFormatA8Unorm:
        case PixelFormatR8Unorm:
        case PixelFormatR8Unorm_sRGB:
        case PixelFormatR8Snorm:
        case PixelFormatR8Uint:
        // The values are bytes per texel and number of channels, followed in other entries by the
        // depth and stencil flags.
        case PixelFormatR8Sint: return {1, 1};
        case PixelFormatStencil8: return {1, 1, false, true};
        case PixelFormatR16Unorm:
        case PixelFormatR16Snorm:
        case PixelFormatR16Uint:
        case PixelFormatR16Sint:
        case PixelFormatR16Float: return {2, 1};
        case PixelFormatDepth16Unorm: return {2, 1, true, false};
        case PixelFormatRG8Unorm:
        case PixelFormatRG8Unorm_sRGB:
        case PixelFormatRG8Snorm:
        case PixelFormatRG8Uint:
        case PixelFormatRG8Sint: return {2, 2};
        // In packed formats the channels share bytes, so the size divided by the channel count is
        // not a channel size.
        case PixelFormatB5G6R5Unorm: return {2, 3};
        case PixelFormatA1BGR5Unorm:
        case PixelFormatABGR4Unorm:
        case PixelFormatBGR5A1Unorm: return {2, 4};
        case PixelFormatR32Uint:
        case PixelFormatR32Sint:
        case PixelFormatR32Float: return {4, 1};
        case PixelFormatDepth32Float: return {4, 1, true, false};
        case PixelFormatRG16Unorm:
        case PixelFormatRG16Snorm:
        case PixelFormatRG16Uint:
        case PixelFormatRG16Sint:
        case PixelFormatRG16Float: return {4, 2};
        case PixelFormatRGBA8Unorm:
        case PixelFormatRGBA8Unorm_sRGB:
        case PixelFormatRGBA8Snorm:
        case PixelFormatRGBA8Uint:
        case PixelFormatRGBA8Sint:
        case PixelFormatBGRA8Unorm:
        case PixelFormatBGRA8Unorm_sRGB:
        case PixelFormatRGB10A2Unorm:
        case PixelFormatRGB10A2Uint:
        case PixelFormatBGR10A2Unorm: return {4, 4};
        case PixelFormatRG11B10Float:
        case PixelFormatRGB9E5Float: return {4, 3};
        // Depth and stencil count as one channel each in the combined formats.
        case PixelFormatDepth24Unorm_Stencil8: return {4, 2, true, true};
        case PixelFormatRG32Uint:
        case PixelFormatRG32Sint:
        case PixelFormatRG32Float: return {8, 2};
        case PixelFormatRGBA16Unorm:
        case PixelFormatRGBA16Snorm:
        case PixelFormatRGBA16Uint:
        case PixelFormatRGBA16Sint:
        case PixelFormatRGBA16Float: return {8, 4};
        // Depth as a 32-bit float, stencil in the next byte, three bytes unused.
        case PixelFormatDepth32Float_Stencil8:
        case PixelFormatX32_Stencil8: return {8, 2, true, true};
        case PixelFormatRGBA32Uint:
        case PixelFormatRGBA32Sint:
        case PixelFormatRGBA32Float: return {16, 4};
        default: return {};
    }
}

// Widens a 16-bit float by moving sign, exponent and mantissa into their 32-bit places. Every half
// value is exactly representable, so nothing is rounded.
float half_to_float(uint16_t h) {
    const uint32_t sign = (h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1F;
    const uint32_t mantissa = h & 0x3FF;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {  // subnormal: value = mantissa * 2^-24
            // Half subnormals are normal numbers in 32 bits, so they are computed instead of
            // shifted: 0x0001 gives 2^-24.
            const float value = std::ldexp(static_cast<float>(mantissa), -24);
            return sign ? -value : value;
        }
    } else if (exponent == 31) {
        // Infinity and NaN keep the all-ones exponent, and a nonzero mantissa stays nonzero, so a
        // NaN remains a NaN.
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        // 112 is the difference of the biases, 127 - 15: 0x3C00 has exponent 15, which becomes
        // 127, and the result is 1.0.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(bits);
}

// Narrows to 16 bits with the magnitude handled apart from the sign. The range tests compare bit
// patterns, which works because positive floats sort in the same order as their bits.
uint16_t float_to_half(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t abs = bits & 0x7FFFFFFFu;
    if (abs > 0x7F800000u) return sign | 0x7E00;    // NaN
    if (abs >= 0x477FF000u) return sign | 0x7C00;   // overflow (after rounding) to infinity
    if (abs < 0x38800000u) {                        // subnormal or zero: round to nearest even
        const float magnitude = std::bit_cast<float>(abs);
        // Multiplying by 2^24 counts in steps of the smallest half. A value just under 2^-14 may
        // round to 1024, which is 0x400, the smallest normal half, so the carry needs no extra
        // case.
        return sign | static_cast<uint16_t>(std::nearbyint(magnitude * 16777216.0f));
    }
    // Normal: rebias and round the mantissa to nearest even.
    uint32_t rounded = abs + 0xFFFu + ((abs >> 13) & 1u);
    // Subtracting 0x38000000 takes 112 off the exponent. For 1.0, 0x3F800000 + 0xFFF - 0x38000000
    // is 0x07800FFF, and shifting by 13 gives 0x3C00. A carry out of the mantissa raises the
    // exponent, as it should.
    return sign | static_cast<uint16_t>((rounded - 0x38000000u) >> 13);
}

namespace {

float unorm(uint32_t v, uint32_t max) { return static_cast<float>(v) / static_cast<float>(max); }
// The lowest code lies just below -1 and is clamped: -128 / 127 becomes -1.0, the same value as
// -127.
float snorm(int32_t v, int32_t max) { return std::max(-1.0f, static_cast<float>(v) / static_cast<float>(max)); }
uint32_t to_unorm(float v, uint32_t max) {
    if (!(v > 0.0f)) return 0;  // NaN and negatives
    // lround rounds halves away from zero, so 0.5 in 8 bits is 127.5 and becomes 128. The result
    // does not exceed max.
    return static_cast<uint32_t>(std::lround(std::min(v, 1.0f) * static_cast<float>(max)));
}
// The scale is symmetric: -1.0 in 8 bits becomes -127, and -128 is not produced.
int32_t to_snorm(float v, int32_t max) {
    if (std::isnan(v)) return 0;
    return static_cast<int32_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * static_cast<float>(max)));
}
// The curve is linear near black and a power above it; a stored 0.5 decodes to about 0.214.
float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
// Inputs outside 0 to 1 are clamped first, so brighter values saturate at 1.
float linear_to_srgb(float c) {
    c = std::clamp(c, 0.0f, 1.0f);
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// Unsigned small floats of the packed formats: e exponent bits (bias 15), m mantissa bits.
float small_float(uint32_t bits, int m) {
    const uint32_t exponent = bits >> m;
    const uint32_t mantissa = bits & ((1u << m) - 1);
    // Zero and subnormals have no implicit leading 1; with m = 6 the smallest step is 2^-20.
    if (exponent == 0) return std::ldexp(static_cast<float>(mantissa), -14 - m);
    if (exponent == 31) return mantissa ? NAN : INFINITY;
    // With m = 6, the bits 960 are exponent 15 and mantissa 0, which gives 1.0.
    return std::ldexp(1.0f + static_cast<float>(mantissa) / static_cast<float>(1u << m), static_cast<int>(exponent) - 15);
}
// Goes through the half format, which has the same 5-bit exponent, and then shortens the mantissa
// to m bits. There is no sign bit, so negatives become 0.
uint32_t to_small_float(float v, int m) {
    if (std::isnan(v)) return (31u << m) | 1u;
    if (!(v > 0.0f)) return 0;
    const uint16_t half = float_to_half(v);  // 5-bit exponent, 10-bit mantissa: drop mantissa bits
    const uint32_t exponent = (half >> 10) & 0x1F;
    // Infinity, and values too large for a half, become infinity.
    if (exponent == 31) return 31u << m;
    const uint32_t full = half & 0x7FFF;
    const uint32_t shift = 10 - m;
    // Rounds to nearest even by adding just under half a step, plus 1 if the kept part is odd. For
    // 1.0 with m = 6, (15360 + 7) >> 4 is 960.
    uint32_t rounded = (full + ((1u << (shift - 1)) - 1) + ((full >> shift) & 1u)) >> shift;
    // 65504 would round up to 31 << 6 = 1984, the code of infinity, and is held at 1983, which is
    // 65024.
    return std::min(rounded, (31u << m) - 1);  // rounding must not reach infinity
}

// memcpy lets p have any alignment. The index counts elements of T, not bytes.
template <class T>
T load(const void* p, size_t i = 0) {
    T v;
    std::memcpy(&v, static_cast<const std::byte*>(p) + i * sizeof(T), sizeof(T));
    return v;
}
template <class T>
void store(void* p, T v, size_t i = 0) {
    std::memcpy(static_cast<std::byte*>(p) + i * sizeof(T), &v, sizeof(T));
}

}  // namespace

// Reads one texel at t, which must hold the format's full size. Channels the format lacks keep the
// preset 0 for colour and 1 for alpha; an unsupported format leaves that preset in out and returns
// false.
bool decode_texel(PixelFormat format, const void* t, float4& out) {
    out = {0.0f, 0.0f, 0.0f, 1.0f};
    const uint32_t channels = pixel_format_info(format).channels;
    switch (format) {
        case PixelFormatA8Unorm: out = {0, 0, 0, unorm(load<uint8_t>(t), 255)}; return true;
        case PixelFormatR8Unorm:
        case PixelFormatRG8Unorm:
        case PixelFormatRGBA8Unorm:
            for (uint32_t c = 0; c < channels; ++c) out[c] = unorm(load<uint8_t>(t, c), 255);
            return true;
        case PixelFormatR8Unorm_sRGB:
        case PixelFormatRG8Unorm_sRGB:
        case PixelFormatRGBA8Unorm_sRGB:
            for (uint32_t c = 0; c < channels; ++c) {
                const float v = unorm(load<uint8_t>(t, c), 255);
                // Only colour is stored with the sRGB curve; alpha is linear.
                out[c] = c < 3 ? srgb_to_linear(v) : v;
            }
            return true;
        case PixelFormatBGRA8Unorm:
        case PixelFormatBGRA8Unorm_sRGB:
            for (uint32_t c = 0; c < 4; ++c) {
                // The bytes lie in the order blue, green, red, alpha, so red (c = 0) is read from
                // byte 2 and blue from byte 0.
                const float v = unorm(load<uint8_t>(t, c == 3 ? 3 : 2 - c), 255);
                out[c] = (format == PixelFormatBGRA8Unorm_sRGB && c < 3) ? srgb_to_linear(v) : v;
            }
            return true;
        case PixelFormatR8Snorm:
        case PixelFormatRG8Snorm:
        case PixelFormatRGBA8Snorm:
            for (uint32_t c = 0; c < channels; ++c) out[c] = snorm(load<int8_t>(t, c), 127);
            return true;
        case PixelFormatR8Uint:
        case PixelFormatRG8Uint:
        case PixelFormatRGBA8Uint:
        case PixelFormatStencil8:
            // Integer formats give the plain number, not a fraction: a byte of 200 decodes to
            // 200.0.
            for (uint32_t c = 0; c < channels; ++c) out[c] = load<uint8_t>(t, c);
            return true;
        case PixelFormatR8Sint:
        case PixelFormatRG8Sint:
        case PixelFormatRGBA8Sint:
            for (uint32_t c = 0; c < channels; ++c) out[c] = load<int8_t>(t, c);
            return true;
        case PixelFormatR16Unorm:
        case PixelFormatRG16Unorm:
        case PixelFormatRGBA16Unorm:
        case PixelFormatDepth16Unorm:
            for (uint32_t c = 0; c < channels; ++c) out[c] = unorm(load<uint16_t>(t, c), 65535);
            return true;
        case PixelFormatR16Snorm:
        case PixelFormatRG16Snorm:
        case PixelFormatRGBA16Snorm:
            for (uint32_t c = 0; c < channels; ++c) out[c] = snorm(load<int16_t>(t, c), 32767);
            return true;
        case PixelFormatR16Uint:
        case PixelFormatRG16Uint:
        case PixelFormatRGBA16Uint:
            for (uint32_t c = 0; c < channels; ++c) out[c] = load<uint16_t>(t, c);
            return true;
        case PixelFormatR16Sint:
        case PixelFormatRG16Sint:
        case PixelFormatRGBA16Sint:
            for (uint32_t c = 0; c < channels; ++c) out[c] = load<int16_t>(t, c);
            return true;
        case PixelFormatR16Float:
        case PixelFormatRG16Float:
        case PixelFormatRGBA16Float:
            for (uint32_t c = 0; c < channels; ++c) out[c] = half_to_float(load<uint16_t>(t, c));
            return true;
        case PixelFormatR32Uint:
        case PixelFormatRG32Uint:
        case PixelFormatRGBA32Uint:
            // A float holds integers exactly up to 2^24; larger values may be rounded here.
            for (uint32_t c = 0; c < channels; ++c) out[c] = static_cast<float>(load<uint32_t>(t, c));
            return true;
        case PixelFormatR32Sint:
        case PixelFormatRG32Sint:
        case PixelFormatRGBA32Sint:
            for (uint32_t c = 0; c < channels; ++c) out[c] = static_cast<float>(load<int32_t>(t, c));
            return true;
        case PixelFormatR32Float:
        case PixelFormatRG32Float:
        case PixelFormatRGBA32Float:
        case PixelFormatDepth32Float:
            for (uint32_t c = 0; c < channels; ++c) out[c] = load<float>(t, c);
            return true;
        case PixelFormatDepth32Float_Stencil8:
        case PixelFormatX32_Stencil8:
            out[0] = load<float>(t);
            // The stencil value follows the four bytes of depth and is returned as a plain number
            // in the second component.
            out[1] = static_cast<float>(load<uint8_t>(t, 4));
            return true;
        case PixelFormatRGB10A2Unorm:
        case PixelFormatRGB10A2Uint:
        case PixelFormatBGR10A2Unorm: {
            const uint32_t v = load<uint32_t>(t);
            const bool normalized = format != PixelFormatRGB10A2Uint;
            for (uint32_t c = 0; c < 3; ++c) {
                // The first channel sits in the lowest ten bits, and the top two bits are alpha.
                const uint32_t bits = (v >> (10 * c)) & 0x3FF;
                out[c] = normalized ? unorm(bits, 1023) : static_cast<float>(bits);
            }
            out[3] = normalized ? unorm(v >> 30, 3) : static_cast<float>(v >> 30);
            // In this format the lowest bits hold blue, so the ends are exchanged after unpacking.
            if (format == PixelFormatBGR10A2Unorm) std::swap(out[0], out[2]);
            return true;
        }
        case PixelFormatRG11B10Float: {
            const uint32_t v = load<uint32_t>(t);
            // Red and green take 11 bits with 6 of mantissa, and blue takes the top 10 bits with
            // 5, so its shift needs no mask.
            out = {small_float(v & 0x7FF, 6), small_float((v >> 11) & 0x7FF, 6), small_float(v >> 22, 5), 1.0f};
            return true;
        }
        case PixelFormatRGB9E5Float: {
            const uint32_t v = load<uint32_t>(t);
            // The three mantissas share one exponent with bias 15 and have 9 fraction bits. With a
            // stored exponent of 16 the power is -8, so a mantissa of 256 gives 1.0.
            const int exponent = static_cast<int>(v >> 27) - 15 - 9;
            for (uint32_t c = 0; c < 3; ++c) out[c] = std::ldexp(static_cast<float>((v >> (9 * c)) & 0x1FF), exponent);
            return true;
        }
        default: return false;
    }
}

// The reverse of decode_texel: writes one texel at t, bringing values into the range of the
// format. Channels the format lacks are ignored, and an unsupported format returns false without
// writing.
bool encode_texel(PixelFormat format, const float4& in, void* t) {
    const uint32_t channels = pixel_format_info(format).channels;
    switch (format) {
        case PixelFormatA8Unorm: store<uint8_t>(t, static_cast<uint8_t>(to_unorm(in[3], 255))); return true;
        case PixelFormatR8Unorm:
        case PixelFormatRG8Unorm:
        case PixelFormatRGBA8Unorm:
            for (uint32_t c = 0; c < channels; ++c) store<uint8_t>(t, static_cast<uint8_t>(to_unorm(in[c], 255)), c);
            return true;
        case PixelFormatR8Unorm_sRGB:
        case PixelFormatRG8Unorm_sRGB:
        case PixelFormatRGBA8Unorm_sRGB:
            for (uint32_t c = 0; c < channels; ++c) {
                // The curve is applied before quantising, so the 8-bit steps are spread along the
                // sRGB scale.
                const float v = c < 3 ? linear_to_srgb(in[c]) : in[c];
                store<uint8_t>(t, static_cast<uint8_t>(to_unorm(v, 255)), c);
            }
            return true;
        case PixelFormatBGRA8Unorm:
        case PixelFormatBGRA8Unorm_sRGB:
            for (uint32_t c = 0; c < 4; ++c) {
                const float v = (format == PixelFormatBGRA8Unorm_sRGB && c < 3) ? linear_to_srgb(in[c]) : in[c];
                // Uses the same index mapping as decoding, so red goes to byte 2.
                store<uint8_t>(t, static_cast<uint8_t>(to_unorm(v, 255)), c == 3 ? 3 : 2 - c);
            }
            return true;
        case PixelFormatR8Snorm:
        case PixelFormatRG8Snorm:
        case PixelFormatRGBA8Snorm:
            for (uint32_t c = 0; c < channels; ++c) store<int8_t>(t, static_cast<int8_t>(to_snorm(in[c], 127)), c);
            return true;
        case PixelFormatR8Uint:
        case PixelFormatRG8Uint:
        case PixelFormatRGBA8Uint:
        case PixelFormatStencil8:
            // Integer formats clamp and then drop the fraction: 300 is stored as 255, 3.7 as 3 and
            // -5 as 0.
            for (uint32_t c = 0; c < channels; ++c)
                store<uint8_t>(t, static_cast<uint8_t>(std::clamp(in[c], 0.0f, 255.0f)), c);
            return true;
        case PixelFormatR8Sint:
        case PixelFormatRG8Sint:
        case PixelFormatRGBA8Sint:
            for (uint32_t c = 0; c < channels; ++c)
                store<int8_t>(t, static_cast<int8_t>(std::clamp(in[c], -128.0f, 127.0f)), c);
            return true;
        case PixelFormatR16Unorm:
        case PixelFormatRG16Unorm:
        case PixelFormatRGBA16Unorm:
        case PixelFormatDepth16Unorm:
            for (uint32_t c = 0; c < channels; ++c) store<uint16_t>(t, static_cast<uint16_t>(to_unorm(in[c], 65535)), c);
            return true;
        case PixelFormatR16Snorm:
        case PixelFormatRG16Snorm:
        case PixelFormatRGBA16Snorm:
            for (uint32_t c = 0; c < channels; ++c) store<int16_t>(t, static_cast<int16_t>(to_snorm(in[c], 32767)), c);
            return true;
        case PixelFormatR16Uint:
        case PixelFormatRG16Uint:
        case PixelFormatRGBA16Uint:
            for (uint32_t c = 0; c < channels; ++c)
                store<uint16_t>(t, static_cast<uint16_t>(std::clamp(in[c], 0.0f, 65535.0f)), c);
            return true;
        case PixelFormatR16Sint:
        case PixelFormatRG16Sint:
        case PixelFormatRGBA16Sint:
            for (uint32_t c = 0; c < channels; ++c)
                store<int16_t>(t, static_cast<int16_t>(std::clamp(in[c], -32768.0f, 32767.0f)), c);
            return true;
        case PixelFormatR16Float:
        case PixelFormatRG16Float:
        case PixelFormatRGBA16Float:
            // Values beyond the half range become infinity instead of being clamped.
            for (uint32_t c = 0; c < channels; ++c) store<uint16_t>(t, float_to_half(in[c]), c);
            return true;
        case PixelFormatR32Uint:
        case PixelFormatRG32Uint:
        case PixelFormatRGBA32Uint:
            // The clamp works in double because 4294967295 has no exact float; as a float the
            // limit would be 4294967296, which does not fit the target type.
            for (uint32_t c = 0; c < channels; ++c)
                store<uint32_t>(t, static_cast<uint32_t>(std::clamp(static_cast<double>(in[c]), 0.0, 4294967295.0)), c);
            return true;
        case PixelFormatR32Sint:
        case PixelFormatRG32Sint:
        case PixelFormatRGBA32Sint:
            for (uint32_t c = 0; c < channels; ++c)
                store<int32_t>(t, static_cast<int32_t>(std::clamp(static_cast<double>(in[c]), -2147483648.0, 2147483647.0)), c);
            return true;
        case PixelFormatR32Float:
        case PixelFormatRG32Float:
        case PixelFormatRGBA32Float:
        case PixelFormatDepth32Float:
            for (uint32_t c = 0; c < channels; ++c) store<float>(t, in[c], c);
            return true;
        case PixelFormatDepth32Float_Stencil8:
        case PixelFormatX32_Stencil8: {
            // The three spare bytes are written as zeros, so equal texels are equal byte for byte.
            const uint8_t unused[3] = {0, 0, 0};
            store<float>(t, in[0]);
            store<uint8_t>(t, static_cast<uint8_t>(std::clamp(in[1], 0.0f, 255.0f)), 4);
            std::memcpy(static_cast<std::byte*>(t) + 5, unused, 3);
            return true;
        }
        case PixelFormatRGB10A2Unorm:
        case PixelFormatBGR10A2Unorm: {
            float4 v = in;
            // Blue belongs in the lowest bits, so red and blue change places in a copy before
            // packing.
            if (format == PixelFormatBGR10A2Unorm) std::swap(v[0], v[2]);
            uint32_t bits = 0;
            // to_unorm stays within 1023, so a channel cannot spill into its neighbour's bits.
            for (uint32_t c = 0; c < 3; ++c) bits |= to_unorm(v[c], 1023) << (10 * c);
            bits |= to_unorm(v[3], 3) << 30;
            store<uint32_t>(t, bits);
            return true;
        }
        case PixelFormatRGB10A2Uint: {
            uint32_t bits = 0;
            for (uint32_t c = 0; c < 3; ++c) bits |= static_cast<uint32_t>(std::clamp(in[c], 0.0f, 1023.0f)) << (10 * c);
            bits |= static_cast<uint32_t>(std::clamp(in[3], 0.0f, 3.0f)) << 30;
            store<uint32_t>(t, bits);
            return true;
        }
        case PixelFormatRG11B10Float:
            // The results fit 11, 11 and 10 bits even for NaN, so no masks are needed. Alpha is
            // not stored, and decoding returns 1 for it.
            store<uint32_t>(t, to_small_float(in[0], 6) | (to_small_float(in[1], 6) << 11) | (to_small_float(in[2], 5) << 22));
            return true;
        default: return false;
    }
}

}  // namespace mtl_cpu
