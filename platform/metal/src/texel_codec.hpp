// Per-format texel readers and writers chosen once per draw or sample, with fast paths for the common
// formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <Metal/MTLPixelFormat.hpp>
#include <MetalCPU/pixel_formats.hpp>
#include <MetalCPU/vector_clones.hpp>

namespace mtl_cpu {

using TexelDecoder = void (*)(const std::byte* texel, float4& out);
using TexelEncoder = void (*)(const float4& value, std::byte* texel);

constexpr float inv255 = 1.0f / 255.0f;

// 8-bit unorm of a float, rounded half away from zero like lround; the sum is exact in double, so
// truncation finishes the rounding.
inline uint8_t to_unorm8(float v) {
    const float clamped = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN and negatives give 0
    return static_cast<uint8_t>(static_cast<int>(static_cast<double>(clamped * 255.0f) + 0.5));
}

// True when every lane of a vector comparison's result (a multiple of 16 bytes) is set: the 16-byte parts
// folded into one by AND, then its two words tested at once.
template <class V>
[[gnu::always_inline]] inline bool all_lanes(const V& lanes) {
    using part = uint64_t __attribute__((vector_size(16)));
    static_assert(sizeof lanes % sizeof(part) == 0);
    part folded;
    std::memcpy(&folded, &lanes, sizeof folded);
    for (size_t at = sizeof folded; at < sizeof lanes; at += sizeof folded) {
        part next;
        std::memcpy(&next, reinterpret_cast<const std::byte*>(&lanes) + at, sizeof next);
        folded &= next;
    }
    return (folded[0] & folded[1]) == ~uint64_t{0};
}

// The 8-bit values of lanes in [0, 1] (see unorm8_lanes). Unclamped lanes within a rounding error of that
// range round like the clamped ones: times 255 they lie in (-1, 255.5), whose whole parts toward zero are 0
// and 255 and whose fractions beyond them are under a half. The whole part of x = v * 255 plus the float
// just below a half is x's whole part plus one exactly where x's fraction is at least a half, for every
// float x in that range: where the sum is inexact its rounding never reaches the next integer from below
// a half (a plain half would round 0.5 - 2^-25 up to 1).
template <class F, class I>
[[gnu::always_inline]] inline void rounded_unorm8_lanes(const F& v, I& out) {
    out = __builtin_convertvector(v * 255.0f + 0x1.fffffep-2f, I);
}

// 8-bit values of vector lanes (F of floats, I of as many int32), rounded like to_unorm8: the clamped value
// times 255, its whole part plus one where the exact fraction is at least a half. NaN gives 0. Out by
// reference: no wide vector crosses a call.
template <class F, class I>
[[gnu::always_inline]] inline void unorm8_lanes(const F& v, I& out) {
    const F zero{}, one = zero + 1.0f;
    rounded_unorm8_lanes(v > 0.0f ? (v < 1.0f ? v : one) : zero, out);
}

// 8-bit RGBA texels in RGBA or BGRA byte order; the SSE2 forms round exactly like the scalar ones.
template <bool BGRA>
float4 decode_unorm8(const std::byte* texel) {
    float4 out;
#if defined(__SSE2__)
    uint32_t packed;
    std::memcpy(&packed, texel, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i words =
        _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(packed)), zero), zero);
    __m128 f = _mm_mul_ps(_mm_cvtepi32_ps(words), _mm_set1_ps(inv255));
    if constexpr (BGRA) f = _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 0, 1, 2));
    _mm_storeu_ps(out.data(), f);
#else
    const auto* b = reinterpret_cast<const uint8_t*>(texel);
    const int r = BGRA ? 2 : 0, blue = BGRA ? 0 : 2;
    out = {b[r] * inv255, b[1] * inv255, b[blue] * inv255, b[3] * inv255};
#endif
    return out;
}

template <bool BGRA>
void encode_unorm8(const float4& v, std::byte* texel) {
#if defined(__SSE2__)
    __m128 f = _mm_loadu_ps(v.data());
    if constexpr (BGRA) f = _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 0, 1, 2));
    // max(f, 0) takes 0 for NaN, as to_unorm8 does; then the same product and rounding in double.
    f = _mm_mul_ps(_mm_min_ps(_mm_max_ps(f, _mm_setzero_ps()), _mm_set1_ps(1.0f)), _mm_set1_ps(255.0f));
    const __m128d half = _mm_set1_pd(0.5);
    const __m128i lo = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(f), half));
    const __m128i hi = _mm_cvttpd_epi32(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(f, f)), half));
    const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi64(lo, hi), _mm_setzero_si128());
    const __m128i i = _mm_packus_epi16(words, words);
    const uint32_t packed = static_cast<uint32_t>(_mm_cvtsi128_si32(i));
    std::memcpy(texel, &packed, 4);
#else
    auto* b = reinterpret_cast<uint8_t*>(texel);
    const int r = BGRA ? 2 : 0, blue = BGRA ? 0 : 2;
    b[r] = to_unorm8(v[0]);
    b[1] = to_unorm8(v[1]);
    b[blue] = to_unorm8(v[2]);
    b[3] = to_unorm8(v[3]);
#endif
}

// a + (b - a) t per channel.
inline float4 lerp4(const float4& a, const float4& b, float t) {
#if defined(__SSE2__)
    const __m128 va = _mm_loadu_ps(a.data());
    float4 out;
    _mm_storeu_ps(out.data(),
                  _mm_add_ps(va, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(b.data()), va), _mm_set1_ps(t))));
    return out;
#else
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t,
            a[3] + (b[3] - a[3]) * t};
#endif
}

inline float4 decode_half4(const std::byte* texel) {
    uint16_t h[4];
    std::memcpy(h, texel, sizeof h);
    return {half_to_float(h[0]), half_to_float(h[1]), half_to_float(h[2]), half_to_float(h[3])};
}

// Never null: formats without a fast path go through decode_texel / encode_texel of their format.
TexelDecoder texel_decoder(MTL::PixelFormat format);
TexelEncoder texel_encoder(MTL::PixelFormat format);

}  // namespace mtl_cpu
