// The colour-coding program's texel form, eight pixels at a time with the channels apart: integer
// unpacking and packing, the level and table position in float vectors, and the texel table where it
// decides a block's bytes without arithmetic. Every float step is the colour form's, in its order.
#include "remote/tintara_texels.h"

#include <MetalCPU/vector_clones.hpp>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qel::shaders {

namespace {

using v8f = float __attribute__((vector_size(32)));
using v8i = std::int32_t __attribute__((vector_size(32)));
using v8u = std::uint32_t __attribute__((vector_size(32)));
using v4f = float __attribute__((vector_size(16)));
constexpr int k_block = 8;

#define TEXELS_INLINE [[gnu::always_inline]] inline

TEXELS_INLINE v8f splat(float v) {
    return v8f{} + v;
}

// std::max and std::min, lane by lane.
TEXELS_INLINE v8f lane_max(v8f a, v8f b) {
    return a < b ? b : a;
}
TEXELS_INLINE v8f lane_min(v8f a, v8f b) {
    return b < a ? b : a;
}

// The program's level measures (tintara_level) of eight pixels.
TEXELS_INLINE v8f level_of(std::int32_t mode, v8f r, v8f g, v8f b) {
    if (mode != 2 && mode != 3) return 0.2126f * r + 0.7152f * g + 0.0722f * b;
    const v8f mx = lane_max(r, lane_max(g, b)), mn = lane_min(r, lane_min(g, b));
    const v8f d = mx - mn, s = mx + mn;
    v8f level;
    if (mode == 2) {
        level = s / 2.0f > splat(0.5f) ? d / s : d / (2.0f - mx - mn);
    } else {
        const v8f t = s - 1.0f;
        level = d / (1.0f - (t < splat(0.0f) ? -t : t));
    }
    return d == splat(0.0f) ? splat(0.0f) : level;
}

// unorm8_of, lane by lane: x - trunc(x) is exact, so comparing it with a half rounds as the double sum does.
TEXELS_INLINE v8i unorm8_lanes(v8f v) {
    v = v > splat(0.0f) ? v : splat(0.0f);
    v = v < splat(1.0f) ? v : splat(1.0f);
    const v8f x = v * 255.0f;
    const v8i whole = __builtin_convertvector(x, v8i);
    return whole - (x - __builtin_convertvector(whole, v8f) >= splat(0.5f));  // true is -1
}

TEXELS_INLINE v8u swap_red_blue(v8u w) {
    return (w & 0xff00ff00u) | ((w & 0xffu) << 16) | ((w >> 16) & 0xffu);
}

// The table at eight positions: entries e and e + 1 of each lane blended by its fraction, four channels at
// once, then turned into one vector per channel.
TEXELS_INLINE void lerp_entries(const float_table& table, v8i entry, v8f f, v8f* channels) {
    v4f p[k_block];
    for (int i = 0; i < k_block; ++i) {
        const float* e0 = table.rgba + std::size_t(entry[i]) * table.pitch;
        v4f a, b;
        std::memcpy(&a, e0, sizeof a);
        std::memcpy(&b, e0 + table.pitch, sizeof b);
        p[i] = a + (b - a) * f[i];
    }
    // Pixels i and i + 4 share a row; the transpose works within each half.
    v8f q[4];
    for (int i = 0; i < 4; ++i) q[i] = __builtin_shufflevector(p[i], p[i + 4], 0, 1, 2, 3, 4, 5, 6, 7);
    const v8f lo01 = __builtin_shufflevector(q[0], q[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const v8f hi01 = __builtin_shufflevector(q[0], q[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const v8f lo23 = __builtin_shufflevector(q[2], q[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const v8f hi23 = __builtin_shufflevector(q[2], q[3], 2, 10, 3, 11, 6, 14, 7, 15);
    channels[0] = __builtin_shufflevector(lo01, lo23, 0, 1, 8, 9, 4, 5, 12, 13);
    channels[1] = __builtin_shufflevector(lo01, lo23, 2, 3, 10, 11, 6, 7, 14, 15);
    channels[2] = __builtin_shufflevector(hi01, hi23, 0, 1, 8, 9, 4, 5, 12, 13);
    channels[3] = __builtin_shufflevector(hi01, hi23, 2, 3, 10, 11, 6, 7, 14, 15);
}

// The table words of eight entries, built in registers: lanes stored one by one and read back as a vector
// would stall on every block.
template <class V, class T>
TEXELS_INLINE V gather(const T* table, v8i e) {
    return V{table[e[0]], table[e[1]], table[e[2]], table[e[3]],
             table[e[4]], table[e[5]], table[e[6]], table[e[7]]};
}

struct coding {
    const float_table& table;
    const const_texel_tables& texels;
    std::int32_t mode;
    float opacity;
    bool bgra;
};

// Eight pixels at in to eight texels at out.
TEXELS_INLINE void code_block(const std::uint8_t* in, const coding& c, std::uint8_t* out) {
    v8u words;
    std::memcpy(&words, in, sizeof words);
    constexpr float k = 1.0f / 255.0f;
    const v8f r = __builtin_convertvector(v8i(words & 0xffu), v8f) * k;
    const v8f g = __builtin_convertvector(v8i((words >> 8) & 0xffu), v8f) * k;
    const v8f b = __builtin_convertvector(v8i((words >> 16) & 0xffu), v8f) * k;
    const v8f level = level_of(c.mode, r, g, b);

    // The table position: linear between entry centres, clamped at the ends (NaN takes the first).
    const int last = c.table.entries - 1;
    v8f x = level * float(c.table.entries) - 0.5f;
    x = x > splat(0.0f) ? x : splat(0.0f);
    x = x < splat(float(last)) ? x : splat(float(last));
    v8i entry = __builtin_convertvector(x, v8i);
    entry = entry < last - 1 ? entry : v8i{} + (last - 1);
    const v8f f = x - __builtin_convertvector(entry, v8f);

    const v8u low = gather<v8u>(c.texels.low, entry);
    v8u result;
    const v8i computed = low == k_texel_computed;
    std::uint64_t halves[4];  // the lanes' marks reduced without extracting them one by one
    std::memcpy(halves, &computed, sizeof halves);
    if ((halves[0] | halves[1] | halves[2] | halves[3]) == 0) {
        const v8u high = gather<v8u>(c.texels.high, entry);
        const v8f step[3] = {gather<v8f>(c.texels.step[0], entry), gather<v8f>(c.texels.step[1], entry),
                             gather<v8f>(c.texels.step[2], entry)};
        // Each channel's byte from high where the fraction has reached its step, from low before.
        const v8u from_high =
            (v8u(f >= step[0]) & 0xffu) | (v8u(f >= step[1]) & 0xff00u) | (v8u(f >= step[2]) & 0xff0000u);
        result = low == k_texel_unchanged ? words | 0xff000000u : (low & ~from_high) | (high & from_high);
    } else {
        v8f t[4];
        lerp_entries(c.table, entry, f, t);
        const v8f keep = 1.0f - t[3];
        const float rest = 1.0f - c.opacity;
        auto channel = [&](v8f coded_colour, v8f o) {
            const v8f coded = coded_colour * t[3] + o * keep;
            return v8u(unorm8_lanes(coded * c.opacity + o * rest));
        };
        result = channel(t[0], r) | channel(t[1], g) << 8 | channel(t[2], b) << 16 | 0xff000000u;
    }
    if (c.bgra) result = swap_red_blue(result);
    std::memcpy(out, &result, sizeof result);
}

// The channel byte of the sample between entries a and b at fraction f, as the float path stores it.
std::uint8_t sample_byte(float a, float b, float f) {
    return unorm8_of(a + (b - a) * f);
}

// The least fraction in [0, 1] at which the channel's byte becomes its value at fraction 1, found over the
// ordered bit patterns of the non-negative floats (the byte is monotonic in the fraction). 2 (never
// reached) when the byte does not change.
float step_of(float a, float b) {
    const std::uint8_t end = sample_byte(a, b, 1.0f);
    if (sample_byte(a, b, 0.0f) == end) return 2.0f;
    std::uint32_t lo = 0, hi = std::bit_cast<std::uint32_t>(1.0f);  // byte(lo) != end, byte(hi) == end
    while (hi - lo > 1) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        (sample_byte(a, b, std::bit_cast<float>(mid)) == end ? hi : lo) = mid;
    }
    return std::bit_cast<float>(hi);
}

}  // namespace

void make_texel_tables(const float* rgba, int entries, float opacity, const texel_tables& out) {
    for (int i = 0; i < entries; ++i) {
        out.low[i] = out.high[i] = k_texel_computed;
        for (float* step : out.step) step[i] = 2.0f;
        if (i + 1 >= entries || opacity != 1.0f) continue;
        const float* a = rgba + std::size_t(i) * 4;
        const float* b = a + 4;
        bool finite = true, equal = true;
        for (int ch = 0; ch < 4; ++ch) {
            finite = finite && std::isfinite(a[ch]) && std::isfinite(b[ch]);
            equal = equal && a[ch] == b[ch];
        }
        if (!finite) continue;
        // Alpha 0: c * 0 + o * 1, then o * 1 + o * 0, is o. Alpha 1: c * 1 + o * 0, then the same, is c.
        if (equal && a[3] == 0.0f) {
            out.low[i] = k_texel_unchanged;
            continue;
        }
        if (a[3] != 1.0f || b[3] != 1.0f) continue;
        std::uint32_t low = 0xff000000u, high = 0xff000000u;
        bool one_step = true;
        for (int ch = 0; ch < 3; ++ch) {
            const std::uint8_t first = sample_byte(a[ch], b[ch], 0.0f),
                               last = sample_byte(a[ch], b[ch], 1.0f);
            one_step = one_step && std::abs(int(last) - int(first)) <= 1;
            low |= std::uint32_t(first) << (8 * ch);
            high |= std::uint32_t(last) << (8 * ch);
        }
        if (!one_step) continue;
        out.low[i] = low;
        out.high[i] = high;
        for (int ch = 0; ch < 3; ++ch) out.step[ch][i] = step_of(a[ch], b[ch]);
    }
}

TINTARA_VECTOR_CLONES void code_texels(const std::uint8_t* pixels, int count, const float_table& table,
                                       const const_texel_tables& texels, std::int32_t processing_mode,
                                       float opacity, bool bgra, std::uint8_t* out) {
    const coding c{table, texels, processing_mode, opacity, bgra};
    int i = 0;
    for (; i + k_block <= count; i += k_block)
        code_block(pixels + std::size_t(i) * 4, c, out + std::size_t(i) * 4);
    if (i == count) return;
    // The last short block goes through a padded copy.
    std::uint8_t in[k_block * 4] = {}, coded[k_block * 4];
    const std::size_t bytes = std::size_t(count - i) * 4;
    std::memcpy(in, pixels + std::size_t(i) * 4, bytes);
    code_block(in, c, coded);
    std::memcpy(out + std::size_t(i) * 4, coded, bytes);
}

}  // namespace qel::shaders
