// Texture sampling of the Metal stand-in: nearest and linear filters over level 0 with the sampler's address
// modes; samples inside the texture read common layouts inline, runs over 8-bit textures eight at a time.
#include <MetalCPU/sampling.hpp>

#include <MetalCPU/render.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "texel_codec.hpp"

namespace mtl_cpu {

extern std::atomic<bool> g_raster_shortcuts_enabled;

namespace {

const SamplerDescription& default_sampler() {
    static const SamplerDescription d;
    return d;
}

float4 border_color(MTL::SamplerBorderColor border) {
    switch (border) {
        case MTL::SamplerBorderColorOpaqueBlack:
            return {0.0f, 0.0f, 0.0f, 1.0f};
        case MTL::SamplerBorderColorOpaqueWhite:
            return {1.0f, 1.0f, 1.0f, 1.0f};
        default:
            return {0.0f, 0.0f, 0.0f, 0.0f};
    }
}

// Maps an integer texel coordinate into [0, size) per the address mode; false: the border colour applies.
bool address(int& i, int size, MTL::SamplerAddressMode mode) {
    if (i >= 0 && i < size) return true;
    switch (mode) {
        case MTL::SamplerAddressModeRepeat:
            i = ((i % size) + size) % size;
            return true;
        case MTL::SamplerAddressModeMirrorRepeat: {
            const int period = 2 * size;
            int m = ((i % period) + period) % period;
            i = m < size ? m : period - 1 - m;
            return true;
        }
        case MTL::SamplerAddressModeMirrorClampToEdge: {
            const int m = i < 0 ? -1 - i : i;
            i = m < size ? m : size - 1;
            return true;
        }
        case MTL::SamplerAddressModeClampToZero:
        case MTL::SamplerAddressModeClampToBorderColor:
            return false;
        default:
            i = i < 0 ? 0 : size - 1;
            return true;
    }
}

struct Fetch {
    const SamplerDescription& s;
    TexelDecoder decode;
    const TextureView::Level& level;
    uint32_t bytes_per_pixel;

    float4 at(int x, int y, int z) const {
        if (!address(x, static_cast<int>(level.width), s.s) ||
            !address(y, static_cast<int>(level.height), s.t) ||
            !address(z, static_cast<int>(level.depth), s.r)) {
            return s.s == MTL::SamplerAddressModeClampToZero ? float4{0, 0, 0, 0} : border_color(s.border);
        }
        float4 out;
        decode(level.data + z * level.image_pitch + y * level.row_pitch +
                   static_cast<size_t>(x) * bytes_per_pixel,
               out);
        return out;
    }
};

// floor to int without a libm call, equal to static_cast<int>(std::floor(x)) for x within the int range.
inline int floor_int(float x) {
    const int i = static_cast<int>(x);
    return static_cast<float>(i) > x ? i - 1 : i;
}

// Texel-space coordinate of a sample position along one axis.
float texel_coordinate(float c, uint32_t size, bool normalized) {
    return normalized ? c * static_cast<float>(size) : c;
}

template <SampledLayout L>
float4 decode_inline(const std::byte* t, TexelReader decode) {
    using Layout = SampledLayout;
    if constexpr (L == Layout::rgba8 || L == Layout::bgra8) {
        return decode_unorm8<L == Layout::bgra8>(t);
    } else if constexpr (L == Layout::rgba16f) {
        return decode_half4(t);
    } else if constexpr (L == Layout::rgba32f) {
        float4 out;
        std::memcpy(out.data(), t, 16);
        return out;
    } else {
        float4 out;
        decode(t, out);
        return out;
    }
}

// A level of an 8-bit RGBA or BGRA texture as the block sampler reads it.
struct Unorm8Level {
    const std::byte* data;
    size_t row_pitch;
    float width, height;     // in texels
    int columns, rows;       // the same
    float scale_x, scale_y;  // the texture size for normalised coordinates, else 1
    bool linear;
    bool bgra;
};

Unorm8Level unorm8_level(const TextureView::Level& level, const SamplerDescription& sampler, bool bgra) {
    const float width = static_cast<float>(level.width), height = static_cast<float>(level.height);
    return {level.data,
            level.row_pitch,
            width,
            height,
            static_cast<int>(level.width),
            static_cast<int>(level.height),
            sampler.normalized ? width : 1.0f,
            sampler.normalized ? height : 1.0f,
            sampler.mag_filter != MTL::SamplerMinMagFilterNearest,
            bgra};
}

constexpr int sample_block = 8;
using block_float = float __attribute__((vector_size(4 * sample_block)));
using block_int = int32_t __attribute__((vector_size(4 * sample_block)));
using block_uint = uint32_t __attribute__((vector_size(4 * sample_block)));

// out lane i = lane idx[i] of the pair (lo, hi), idx in 0 .. 2 * sample_block - 1. GCC has a permute for
// it; clang (the sanitizer builds) takes the plain loop. Out by reference: no vector crosses a call.
[[gnu::always_inline]] inline void pick_lanes(const block_int& lo, const block_int& hi, const block_int& idx,
                                              block_int& out) {
#if defined(__clang__)
    for (int i = 0; i < sample_block; ++i) {
        const int k = idx[i];
        out[i] = k < sample_block ? lo[k] : hi[k - sample_block];
    }
#else
    out = __builtin_shuffle(lo, hi, idx);
#endif
}

// The texels of a block whose samples share a row and read within the 2 * sample_block texels that start
// left of the first sample's: two row loads and lane permutes instead of a load per texel. False when the
// block is not like that; full-target passes almost always are.
[[gnu::always_inline]] inline bool texels_from_row(const Unorm8Level& t, const block_int& x0,
                                                   const block_int& y0, block_int& tl, block_int& tr,
                                                   block_int& bl, block_int& br) {
    constexpr int window = 2 * sample_block;
    const int base = x0[0] - 1;
    const block_int offset = x0 - base;
    if (base < 0 || static_cast<float>(base + window) > t.width ||
        !all_lanes((y0 == y0[0]) & (offset >= 0) & (offset <= window - 2)))
        return false;
    const std::byte* row = t.data + static_cast<size_t>(y0[0]) * t.row_pitch + static_cast<size_t>(base) * 4;
    block_int lo, hi;
    std::memcpy(&lo, row, sizeof lo);
    std::memcpy(&hi, row + sizeof lo, sizeof hi);
    pick_lanes(lo, hi, offset, tl);
    if (!t.linear) {
        tr = bl = br = block_int{};
        return true;
    }
    pick_lanes(lo, hi, offset + 1, tr);
    std::memcpy(&lo, row + t.row_pitch, sizeof lo);
    std::memcpy(&hi, row + t.row_pitch + sizeof lo, sizeof hi);
    pick_lanes(lo, hi, offset, bl);
    pick_lanes(lo, hi, offset + 1, br);
    return true;
}

// The texels that sample_block samples of an 8-bit level read, lane i for sample i (eight lanes in one
// register where the processor has AVX2), and the samples' weights between them.
struct Unorm8Block {
    block_int tl, tr, bl, br;  // linear: left / right, top / bottom; nearest: tl only, the others 0
    block_float tx, ty;
};

// The texels of a block of samples at texels (x0[i], y0[i]), each loaded alone; all lie inside the level.
[[gnu::always_inline]] inline void lane_texels(const Unorm8Level& t, const block_int& x0, const block_int& y0,
                                               Unorm8Block& b) {
    uint32_t texels[4][sample_block] = {};  // tl, tr, bl, br
    for (int i = 0; i < sample_block; ++i) {
        const std::byte* p =
            t.data + static_cast<size_t>(y0[i]) * t.row_pitch + static_cast<size_t>(x0[i]) * 4;
        std::memcpy(&texels[0][i], p, 4);
        if (t.linear) {
            std::memcpy(&texels[1][i], p + 4, 4);
            std::memcpy(&texels[2][i], p + t.row_pitch, 4);
            std::memcpy(&texels[3][i], p + t.row_pitch + 4, 4);
        }
    }
    std::memcpy(&b.tl, texels[0], sizeof b.tl);
    std::memcpy(&b.tr, texels[1], sizeof b.tr);
    std::memcpy(&b.bl, texels[2], sizeof b.bl);
    std::memcpy(&b.br, texels[3], sizeof b.br);
}

// Fetches the texels of a block of samples; false, with b untouched, unless every sample reads texels inside
// the level, which also excludes non-finite coordinates. Every lane does the operations of
// Sampler2D::sample_as in the same order, here and in unorm8_channel, so the results are equal.
[[gnu::always_inline]] inline bool fetch_unorm8_block(const Unorm8Level& t, const float* u, const float* v,
                                                      Unorm8Block& b) {
    block_float us, vs;
    std::memcpy(&us, u, sizeof us);
    std::memcpy(&vs, v, sizeof vs);
    // Linear reads the texel left of / above the sample's centre and the next one, nearest the one under it.
    const float shift = t.linear ? 0.5f : 0.0f, reach = t.linear ? 1.0f : 0.0f;
    const block_float fx = us * t.scale_x - shift, fy = vs * t.scale_y - shift;
    if (!all_lanes((fx >= 0.0f) & (fx < t.width - reach) & (fy >= 0.0f) & (fy < t.height - reach)))
        return false;
    // Floors of non-negative coordinates.
    const block_int x0 = __builtin_convertvector(fx, block_int), y0 = __builtin_convertvector(fy, block_int);
    if (!texels_from_row(t, x0, y0, b.tl, b.tr, b.bl, b.br)) lane_texels(t, x0, y0, b);
    b.tx = fx - __builtin_convertvector(x0, block_float);
    b.ty = fy - __builtin_convertvector(y0, block_float);
    return true;
}

// One byte of each texel times inv255. Bytes 0 to 2 are converted where they lie (their value times 1, 256 or
// 65536, exact in a float) and multiplied by inv255 over that power of two: the same product, without a
// shift.
[[gnu::always_inline]] inline void unorm8_byte(const block_int& texels, int byte, block_float& out) {
    if (byte == 3) {
        out = __builtin_convertvector((texels >> 24) & 0xff, block_float) * inv255;
        return;
    }
    const int bits = 8 * byte;
    out = __builtin_convertvector(texels & (0xff << bits), block_float) *
          (inv255 / static_cast<float>(1 << bits));
}

// The samples' values of one byte of their texels.
[[gnu::always_inline]] inline void unorm8_channel(bool linear, const Unorm8Block& b, int byte,
                                                  block_float& out) {
    block_float a, c, d, e;
    unorm8_byte(b.tl, byte, a);
    if (!linear) {
        out = a;
        return;
    }
    unorm8_byte(b.tr, byte, c);
    unorm8_byte(b.bl, byte, d);
    unorm8_byte(b.br, byte, e);
    const block_float top = a + (c - a) * b.tx, bottom = d + (e - d) * b.tx;
    out = top + (bottom - top) * b.ty;
}

// sample_block samples of an 8-bit level as colours; false, with out untouched, where fetch_unorm8_block is.
TINTARA_VECTOR_CLONES bool sample_unorm8_block(const Unorm8Level& t, const float* u, const float* v,
                                               float4* out) {
    Unorm8Block b;
    if (!fetch_unorm8_block(t, u, v, b)) return false;
    block_float c[4];
    for (int byte = 0; byte < 4; ++byte) unorm8_channel(t.linear, b, byte, c[byte]);
    const int red = t.bgra ? 2 : 0, blue = t.bgra ? 0 : 2;
    for (int i = 0; i < sample_block; ++i) out[i] = {c[red][i], c[1][i], c[blue][i], c[3][i]};
    return true;
}

// A block of samples taken by the sampler, as the channels of the sampled texels' bytes 0 to 2 and alpha.
// Out of line: blocks reaching past the level are few.
[[gnu::noinline]] void sample_block_channels(const Sampler2D& sampler, const float* u, const float* v,
                                             const int channel_of[3], block_float value[3],
                                             block_float& alpha) {
    float4 colours[sample_block];
    sampler.sample(u, v, sample_block, colours);
    float lanes[4][sample_block];
    for (int k = 0; k < sample_block; ++k) {
        for (int byte = 0; byte < 3; ++byte) lanes[byte][k] = colours[k][channel_of[byte]];
        lanes[3][k] = colours[k][3];
    }
    for (int byte = 0; byte < 3; ++byte) std::memcpy(&value[byte], lanes[byte], sizeof value[byte]);
    std::memcpy(&alpha, lanes[3], sizeof alpha);
}

// The texels of a window of 2 * sample_block at `from` in one row: lane i the one offset[i] (below
// 2 * sample_block) into it, from the window's second half where upper is set. GCC permutes; clang (the
// sanitizer builds) takes the plain loop.
[[gnu::always_inline]] inline void window_texels(const std::byte* from, const block_uint& offset,
                                                 const block_int& upper, block_int& out) {
    block_int lo, hi;
    std::memcpy(&lo, from, sizeof lo);
    std::memcpy(&hi, from + sizeof lo, sizeof hi);
#if defined(__clang__)
    for (int i = 0; i < sample_block; ++i) out[i] = (upper[i] ? hi : lo)[offset[i] % sample_block];
#else
    const block_int index = reinterpret_cast<const block_int&>(offset);  // taken modulo sample_block
    out = upper ? __builtin_shuffle(hi, index) : __builtin_shuffle(lo, index);
#endif
}

// The texels of a block of samples offset[i] (below 2 * sample_block) texels into the window at `top`, and
// the next ones, and those one row below: the right texels from the windows one texel further on, so that
// all four take the same offsets. The windows end 2 * sample_block + 1 texels after `top`.
[[gnu::always_inline]] inline void window_pair_texels(const std::byte* top, size_t row_pitch,
                                                      const block_uint& offset, Unorm8Block& b) {
    // Set where the offset is sample_block or more: its bit 3 moved to the sign and spread.
    const block_int upper = (reinterpret_cast<const block_int&>(offset) << 28) >> 31;
    window_texels(top, offset, upper, b.tl);
    window_texels(top + 4, offset, upper, b.tr);
    window_texels(top + row_pitch, offset, upper, b.bl);
    window_texels(top + row_pitch + 4, offset, upper, b.br);
}

// Where byte `byte` (0 to 2) of a sampled texel goes in a stored one: the same place, or red and blue
// swapped (one texture of RGBA order, the other BGRA).
constexpr int stored_shift(bool swap, int byte) {
    return 8 * (swap ? 2 - byte : byte);
}

// A run of samples that share one v with every factor 1, linear: a picture drawn untinted along a row of the
// target. Its row pair and vertical weight, as Sampler2D::sample_as computes them, hold for every sample.
struct UntintedRow {
    const std::byte* texels;  // the upper row's
    block_float ty;
};

// Whether the count samples of the lanes (see opaque_unorm8_texels) are an untinted row whose two rows lie
// inside the level, and that row. Without branches in the loop, so that it vectorises.
[[gnu::always_inline]] inline bool untinted_row(const Unorm8Level& t, const float* const lanes[6], int count,
                                                UntintedRow& row) {
    if (!t.linear || t.columns <= 2 * sample_block + 1) return false;  // no room for a block's windows
    const float v = lanes[1][0];
    int differ = 0;
    for (int i = 0; i < count; ++i) {
        differ += (lanes[1][i] != v) | (lanes[2][i] != 1.0f) | (lanes[3][i] != 1.0f) | (lanes[4][i] != 1.0f) |
                  (lanes[5][i] != 1.0f);
    }
    const float fy = v * t.scale_y - 0.5f;
    if (differ != 0 || !(fy >= 0.0f && fy < t.height - 1.0f)) return false;  // also NaN
    const int y0 = static_cast<int>(fy);
    row.texels = t.data + static_cast<size_t>(y0) * t.row_pitch;
    row.ty = block_float{} + (fy - static_cast<float>(y0));
    return true;
}

// The texels this far ahead of an untinted row's block are asked for early: a picture drawn in a window was
// often just written by other cores (the viewer's coded frame), and the hardware's own prefetch starts afresh
// on each span's two rows.
constexpr uintptr_t prefetch_bytes = 512;

// Asks for the line prefetch_bytes after at (which may lie past the level: a prefetch never faults).
[[gnu::always_inline]] inline void prefetch_ahead(const std::byte* at) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(at) + prefetch_bytes));
}

// The texels and weights of a block of an untinted row, the samples from u on: false where a sample reads a
// texel of alpha below 255 or outside the 2 * sample_block from the first sample's (none do where a picture
// is drawn left to right at half its size or more, away from the texture's first and last columns). Every
// lane does the operations of Sampler2D::sample_as, as fetch_unorm8_block's do.
[[gnu::always_inline]] inline bool untinted_texels(const Unorm8Level& t, const UntintedRow& row,
                                                   const float* u, Unorm8Block& b) {
    constexpr int window = 2 * sample_block;
    block_float us;
    std::memcpy(&us, u, sizeof us);
    const block_float fx = us * t.scale_x - 0.5f;
    // Floors where the coordinates are not negative; NaN and values beyond the int range give INT_MIN.
    const block_int x0 = __builtin_convertvector(fx, block_int);
    // The windows start at the first sample's texel, from 1 on, and end inside the rows.
    const uint32_t base = static_cast<uint32_t>(x0[0]);
    if (base - 1 > static_cast<uint32_t>(t.columns - window - 2)) return false;
    // Every sample's texel and the next in the window. Samples left of the texture's first texel centre
    // (floors of -1 and below, or 0 truncated from above -1) lie left of the window too; NaN lies beyond.
    const block_uint offset = reinterpret_cast<const block_uint&>(x0) - base;
    const std::byte* top = row.texels + static_cast<size_t>(base) * 4;
    prefetch_ahead(top);
    prefetch_ahead(top + t.row_pitch);
    window_pair_texels(top, t.row_pitch, offset, b);
    // Alpha 255.
    if (!all_lanes((offset < window - 1) & (((b.tl & b.tr & b.bl & b.br) >> 24) == -1))) return false;
    b.tx = fx - __builtin_convertvector(x0, block_float);
    b.ty = row.ty;
    return true;
}

// A block of an untinted row as 8-bit texels from its texels and weights (see untinted_texels), Swap as in
// stored_shift. The products are the samples' values, whose bytes need no clamp (see rounded_unorm8_lanes):
// blends of values in [0, 1] stay within a rounding error of it.
template <bool Swap>
[[gnu::always_inline]] inline void untinted_words(const Unorm8Block& b, block_int& word) {
    word = block_int{} + static_cast<int32_t>(0xff000000u);
    for (int byte = 0; byte < 3; ++byte) {
        block_float value;
        unorm8_channel(true, b, byte, value);
        block_int bytes;
        rounded_unorm8_lanes(value, bytes);
        word |= bytes << stored_shift(Swap, byte);
    }
}

// Any block of samples of an 8-bit level times their factors as 8-bit texels (see opaque_unorm8_texels);
// false where a product's alpha is not 1. Blocks inside the level are blended here: a sample's alpha is
// exactly 1 where all the texels it reads have alpha 255 (255 / 255 is 1, and so is a blend of ones), and its
// product's too where the factor is 1; otherwise the products' alphas are computed, which are 1 also where a
// translucent texel has weight 0 (a flat fill sampling a white texel's centre). Blocks reaching past the
// level (the picture's edges) take the sampler's colours; there too the products' alphas must be 1. Out of
// line: the blocks untinted_texels leaves are few where a picture is drawn.
TINTARA_VECTOR_CLONES [[gnu::noinline]] bool tinted_block(const Sampler2D& sampler, const Unorm8Level& t,
                                                          const float* const lanes[6], int i,
                                                          const int channel_of[3], bool swap,
                                                          block_int& word) {
    block_float factor, value[3];  // value by byte of the sampled texel
    std::memcpy(&factor, lanes[5] + i, sizeof factor);
    Unorm8Block b;
    if (fetch_unorm8_block(t, lanes[0] + i, lanes[1] + i, b)) {
        const block_int alphas = t.linear ? b.tl & b.tr & b.bl & b.br : b.tl;
        if (!all_lanes((((alphas >> 24) & 0xff) == 0xff) & (factor == 1.0f))) {
            // Some texel is translucent or the factor not 1: the products' alphas decide.
            block_float alpha;
            unorm8_channel(t.linear, b, 3, alpha);
            if (!all_lanes(factor * alpha == 1.0f)) return false;
        }
        for (int byte = 0; byte < 3; ++byte) unorm8_channel(t.linear, b, byte, value[byte]);
    } else {
        block_float alpha;
        sample_block_channels(sampler, lanes[0] + i, lanes[1] + i, channel_of, value, alpha);
        if (!all_lanes(factor * alpha == 1.0f)) return false;
    }
    word = block_int{} + static_cast<int32_t>(0xff000000u);
    for (int byte = 0; byte < 3; ++byte) {
        std::memcpy(&factor, lanes[2 + byte] + i, sizeof factor);
        block_int bytes;
        unorm8_lanes(factor * value[byte], bytes);
        word |= bytes << stored_shift(swap, byte);
    }
    return true;
}

// The count samples of the lanes (coordinates u and v, the factors of the sampled texels' bytes 0 to 2 and
// alpha) as 8-bit texels at out, Swap as in stored_shift, block by block; the last short block repeats its
// last sample, and only its count texels are stored. An untinted row's texels are all loaded first, then
// blended: each load waits for its coordinates and each blend for its loads, and apart the processor overlaps
// many blocks of each instead of few of both. The other blocks are all made before any texel is written, so
// that a refused run leaves out untouched, and no call then interrupts the blends: their constants stay in
// registers.
template <bool Swap>
[[gnu::always_inline]] inline bool opaque_run(const Sampler2D& sampler, const Unorm8Level& t,
                                              const float* const lanes[6], int count, const int channel_of[3],
                                              std::byte* out) {
    constexpr int most = max_span / sample_block, block_bytes = sample_block * 4;
    const int full = count / sample_block, blocks = (count + sample_block - 1) / sample_block;
    float padded[6][sample_block];
    const float* tail[6];
    if (full < blocks) {
        const int from = full * sample_block, n = count - from;
        for (int k = 0; k < 6; ++k) {
            std::copy_n(lanes[k] + from, n, padded[k]);
            std::fill(padded[k] + n, padded[k] + sample_block, lanes[k][count - 1]);
            tail[k] = padded[k];
        }
    }
    UntintedRow row{};
    // Tests compare the untinted rows with the general blocks by switching the shortcuts off.
    const bool untinted =
        g_raster_shortcuts_enabled.load(std::memory_order_relaxed) && untinted_row(t, lanes, count, row);
    Unorm8Block texels[most];
    bool loaded[most];
    int general = 0;
    for (int j = 0; j < blocks; ++j) {
        loaded[j] =
            untinted && untinted_texels(t, row, j < full ? lanes[0] + j * sample_block : tail[0], texels[j]);
        general += !loaded[j];
    }
    block_int words[most];
    for (int j = 0; general > 0 && j < blocks; ++j) {
        if (!loaded[j] && !tinted_block(sampler, t, j < full ? lanes : tail, j < full ? j * sample_block : 0,
                                        channel_of, Swap, words[j]))
            return false;
    }
    for (int j = 0; j < blocks; ++j) {
        block_int word;
        if (loaded[j]) {
            untinted_words<Swap>(texels[j], word);
        } else {
            word = words[j];
        }
        if (j < full) {
            std::memcpy(out + j * block_bytes, &word, block_bytes);
        } else {
            std::memcpy(out + j * block_bytes, &word, static_cast<size_t>(count - j * sample_block) * 4);
        }
    }
    return true;
}

// The count samples of an 8-bit level times their factors as 8-bit texels (see Sampler2D::opaque_texels),
// written to out only when all succeed.
TINTARA_VECTOR_CLONES bool opaque_unorm8_texels(const Sampler2D& sampler, const Unorm8Level& t,
                                                const float* u, const float* v, int count,
                                                const float* const factors[4], bool bgra_out,
                                                std::byte* out) {
    // The channels of the sampled texels' bytes 0 to 2.
    const int channel_of[3] = {t.bgra ? 2 : 0, 1, t.bgra ? 0 : 2};
    const float* const lanes[6] = {u,         v, factors[channel_of[0]], factors[1], factors[channel_of[2]],
                                   factors[3]};
    return t.bgra != bgra_out ? opaque_run<true>(sampler, t, lanes, count, channel_of, out)
                              : opaque_run<false>(sampler, t, lanes, count, channel_of, out);
}

// Whether the count texels of a row from `from` on all have alpha 255; four blocks of texels at a time.
[[gnu::always_inline]] inline bool opaque_columns(const std::byte* from, int count) {
    block_int all[4] = {block_int{} - 1, block_int{} - 1, block_int{} - 1, block_int{} - 1};
    int i = 0;
    for (; i + 4 * sample_block <= count; i += 4 * sample_block) {
        for (int k = 0; k < 4; ++k) {
            block_int texels;
            std::memcpy(&texels, from + 4 * (i + k * sample_block), sizeof texels);
            all[k] &= texels;
        }
    }
    all[0] &= all[1] & all[2] & all[3];
    for (; i + sample_block <= count; i += sample_block) {
        block_int texels;
        std::memcpy(&texels, from + 4 * i, sizeof texels);
        all[0] &= texels;
    }
    uint32_t rest = ~0u;
    for (; i < count; ++i) {
        uint32_t texel;
        std::memcpy(&texel, from + 4 * i, 4);
        rest &= texel;
    }
    return all_lanes((all[0] >> 24) == -1) && rest >> 24 == 0xff;
}

// The samples at either end of a row (see untinted_line) this many at most may read texels outside the
// level: those of a picture drawn larger than it is, left of its first texel's centre and right of its last.
constexpr int most_edge_samples = 64;

// The count samples of the sampler from `from` on along the line u at v, each with factors 1, as 8-bit texels
// in BGRA order or RGBA at out; false unless all are opaque.
bool edge_texels(const Sampler2D& sampler, const RowLine& u, float v, int from, int count, bool bgra,
                 std::byte* out) {
    for (int i = 0; i < count; ++i) {
        const float4 c = sampler.sample(u.at(from + i), v);
        if (c[3] != 1.0f) return false;
        if (bgra) {
            encode_unorm8<true>(c, out + 4 * i);
        } else {
            encode_unorm8<false>(c, out + 4 * i);
        }
    }
    return true;
}

// Sample i's texel x coordinate (as Sampler2D::sample_as computes it) of a linear level along the line u.
float line_fx(const Unorm8Level& t, const RowLine& u, int i) {
    return u.at(i) * t.scale_x - 0.5f;
}

// The samples begin to end - 1 of a linear 8-bit level along a row of an untinted picture (see untinted_line)
// as 8-bit texels at out, Swap as in stored_shift, where they all read inside the level: u from the line in
// registers, with the same operations as the rasteriser, and one vertical coordinate fy. False, nothing
// written, unless every texel they read is opaque: the samples' texel coordinates grow along the row (every
// operation is monotonic), so the first and the last bound those texels, which are checked first. Blocks
// whose texels lie within 2 * sample_block of their first sample's (all but the last of a row where a
// picture is drawn at half its size or more) load two windows; the others each texel. Every lane does the
// operations of Sampler2D::sample_as, as fetch_unorm8_block's do.
template <bool Swap>
[[gnu::always_inline]] inline bool untinted_line_run(const Unorm8Level& t, const RowLine& u, float fy,
                                                     int begin, int end, std::byte* out) {
    constexpr int window = 2 * sample_block;
    const int y0 = static_cast<int>(fy), from = static_cast<int>(line_fx(t, u, begin)),
              to = static_cast<int>(line_fx(t, u, end - 1)) + 1;
    const std::byte* top = t.data + static_cast<size_t>(y0) * t.row_pitch;
    if (!opaque_columns(top + static_cast<size_t>(from) * 4, to - from + 1) ||
        !opaque_columns(top + t.row_pitch + static_cast<size_t>(from) * 4, to - from + 1))
        return false;
    const block_int row = block_int{} + y0;
    const block_float ty = block_float{} + (fy - static_cast<float>(y0));
    // In locals: the stores to out might otherwise change them for all the compiler knows.
    const float c = u.c, a = u.a, b_fy = u.b_fy, scale = t.scale_x;
    const int last_base = t.columns - window - 1;  // the windows' end inside the row
    const size_t pitch = t.row_pitch;
    // The 8-bit texels of the block of samples at fx.
    const auto block = [&](const block_float& fx, block_int& word) __attribute__((always_inline)) {
        const block_float us = c + a * fx + b_fy;
        const block_float fxs = us * scale - 0.5f;
        const block_int x0 = __builtin_convertvector(fxs, block_int);  // floors: not negative
        const int base = x0[0];
        Unorm8Block b;
        if (base <= last_base && x0[sample_block - 1] - base < window) {
            // A picture is drawn row after row down a band: the next row's texels are asked for early, the
            // two rows below these where it is drawn smaller (one of them otherwise).
            const std::byte* at = top + static_cast<size_t>(base) * 4;
            __builtin_prefetch(at + 2 * pitch);
            __builtin_prefetch(at + 3 * pitch);
            window_pair_texels(at, pitch,
                               reinterpret_cast<const block_uint&>(x0) - static_cast<uint32_t>(base), b);
        } else {
            lane_texels(t, x0, row, b);
        }
        b.tx = fxs - __builtin_convertvector(x0, block_float);
        b.ty = ty;
        untinted_words<Swap>(b, word);
    };
    // Every sum is some pixel's fx, exact.
    block_float fx = (u.fx0 + static_cast<float>(begin)) + block_float{0, 1, 2, 3, 4, 5, 6, 7};
    int i = begin;
    for (; i + sample_block <= end; i += sample_block, fx += static_cast<float>(sample_block)) {
        block_int word;
        block(fx, word);
        std::memcpy(out + 4 * i, &word, sizeof word);
    }
    if (i < end) {
        // The short last block repeats the last sample inside.
        const block_float stop = block_float{} + (u.fx0 + static_cast<float>(end - 1));
        block_int word;
        block(fx < stop ? fx : stop, word);
        std::memcpy(out + 4 * i, &word, static_cast<size_t>(end - i) * 4);
    }
    return true;
}

// See untinted_line_run.
TINTARA_VECTOR_CLONES bool untinted_line_texels(const Unorm8Level& t, const RowLine& u, float fy, int begin,
                                                int end, bool swap, std::byte* out) {
    return swap ? untinted_line_run<true>(t, u, fy, begin, end, out)
                : untinted_line_run<false>(t, u, fy, begin, end, out);
}

// The count samples (any number) of a linear 8-bit level along a row of an untinted picture, u along the line
// and one v, as 8-bit texels in BGRA order or RGBA at out. False, nothing written, unless u grows along the
// row and every sample is opaque. The few samples at the ends that read outside the level (see
// most_edge_samples) are sampled alone, before those between (see untinted_line_run).
bool untinted_line(const Sampler2D& sampler, const Unorm8Level& t, const RowLine& u, float v, int count,
                   bool bgra, std::byte* out) {
    const float fy = v * t.scale_y - 0.5f;
    if (!t.linear || !(u.a > 0.0f) || !(fy >= 0.0f && fy < t.height - 1.0f)) return false;  // also NaN
    // The samples before `begin` lie left of the first texel's centre, those from `end` on right of the
    // last's.
    int begin = 0, end = count;
    while (begin < count && begin < most_edge_samples && line_fx(t, u, begin) < 0.0f) ++begin;
    while (end > begin && count - end < most_edge_samples && line_fx(t, u, end - 1) >= t.width - 1.0f) --end;
    if (begin == end || !(line_fx(t, u, begin) >= 0.0f && line_fx(t, u, end - 1) < t.width - 1.0f))
        return false;  // also NaN
    std::byte edges[2 * most_edge_samples * 4];
    if (!edge_texels(sampler, u, v, 0, begin, bgra, edges) ||
        !edge_texels(sampler, u, v, end, count - end, bgra, edges + 4 * begin) ||
        !untinted_line_texels(t, u, fy, begin, end, t.bgra != bgra, out))
        return false;
    std::memcpy(out, edges, static_cast<size_t>(begin) * 4);
    std::memcpy(out + 4 * end, edges + 4 * begin, static_cast<size_t>(count - end) * 4);
    return true;
}

// Whether every value of a line is its first, which is not 0: without a slope c + a fx is c or a zero, and
// adding b_fy gives one value unless that is a zero too.
bool constant_line(const RowLine& line, float& value) {
    value = line.at(0);
    return line.a == 0.0f && value != 0.0f;
}

// How far from a texel's centre, in texels along each axis, a linear sample may lie and still store that
// texel's 8-bit value. Such a sample weights the texel by at least 1 - 2^-11 per axis and its neighbours
// (values in [0, 1], borders too) by the rest, so its value lies within 2^-10 of the texel's, plus float
// rounding far below that: under a quarter of the 1/255 step, which the store rounds away.
constexpr float centre_tolerance = 1.0f / 2048.0f;
constexpr float value_tolerance = 2 * centre_tolerance + 1.0f / (1 << 20);

// True when every 8-bit value decoded to float and moved by up to value_tolerance either way encodes to
// itself again, which copying texels instead of sampling and storing them relies on.
bool unorm8_copies_exact() {
    static const bool exact = [] {
        for (int b = 0; b < 256; ++b) {
            const std::byte texel[4] = {std::byte(b), std::byte(b), std::byte(b), std::byte(b)};
            const float4 value = decode_unorm8<false>(texel);
            for (float offset : {-value_tolerance, 0.0f, value_tolerance}) {
                std::byte back[4];
                encode_unorm8<false>({value[0] + offset, value[1], value[2], value[3]}, back);
                if (std::memcmp(texel, back, sizeof back) != 0) return false;
            }
        }
        return true;
    }();
    return exact;
}

// How many of the count samples do not store the value of texel (column + i, row): the texel coordinates as
// sample_as computes them, then for linear within centre_tolerance of the centre on both axes, for nearest
// anywhere inside the texel. Without branches, so that it vectorises.
TINTARA_VECTOR_CLONES int texel_run_misses(const float* u, const float* v, int count, float scale_x,
                                           float scale_y, bool linear, int column, int row) {
    const float y = static_cast<float>(row);
    int misses = 0;
    if (linear) {
        for (int i = 0; i < count; ++i) {
            const float dx = u[i] * scale_x - 0.5f - static_cast<float>(column + i);
            const float dy = v[i] * scale_y - 0.5f - y;
            // NaN misses too.
            misses += 1 - (int{std::fabs(dx) <= centre_tolerance} & int{std::fabs(dy) <= centre_tolerance});
        }
    } else {
        for (int i = 0; i < count; ++i) {
            const float fx = u[i] * scale_x, fy = v[i] * scale_y, x = static_cast<float>(column + i);
            misses += 1 - (int{fx >= x} & int{fx < x + 1.0f} & int{fy >= y} & int{fy < y + 1.0f});
        }
    }
    return misses;
}

// count 8-bit texels with their first and third bytes exchanged.
void copy_swapping_red_blue(const std::byte* from, int count, std::byte* to) {
    for (int i = 0; i < count; ++i) {
        uint32_t t;
        std::memcpy(&t, from + 4 * i, 4);
        t = (t & 0xff00ff00u) | ((t >> 16) & 0xffu) | ((t & 0xffu) << 16);
        std::memcpy(to + 4 * i, &t, 4);
    }
}

}  // namespace

Sampler2D::Sampler2D(const TextureView& texture, const SamplerDescription* sampler)
    : m_sampler(sampler ? sampler : &default_sampler()) {
    if (!texture.valid()) return;
    m_level = &texture.levels[0];
    m_decode = texel_decoder(texture.format);
    m_bytes_per_pixel = texture.bytes_per_pixel;
    m_width = static_cast<int>(m_level->width);
    m_height = static_cast<int>(m_level->height);
    switch (texture.format) {
        case MTL::PixelFormatRGBA8Unorm:
            m_layout = SampledLayout::rgba8;
            break;
        case MTL::PixelFormatBGRA8Unorm:
            m_layout = SampledLayout::bgra8;
            break;
        case MTL::PixelFormatRGBA16Float:
            m_layout = SampledLayout::rgba16f;
            break;
        case MTL::PixelFormatRGBA32Float:
            m_layout = SampledLayout::rgba32f;
            break;
        default:
            m_layout = SampledLayout::other;
            break;
    }
}

float4 Sampler2D::fetch(int x, int y) const {
    return Fetch{*m_sampler, m_decode, *m_level, m_bytes_per_pixel}.at(x, y, 0);
}

// Inlined into the loops over a span, where the sampler's fields stay in registers.
template <SampledLayout L>
[[gnu::always_inline]] inline float4 Sampler2D::sample_as(float u, float v) const {
    if (!m_level || !std::isfinite(u) || !std::isfinite(v)) return {0, 0, 0, 0};
    const SamplerDescription& s = *m_sampler;
    const float x = texel_coordinate(u, m_level->width, s.normalized);
    const float y = texel_coordinate(v, m_level->height, s.normalized);
    auto texel = [&](int tx, int ty) {
        return m_level->data + static_cast<size_t>(ty) * m_level->row_pitch +
               static_cast<size_t>(tx) * m_bytes_per_pixel;
    };
    if (s.mag_filter == MTL::SamplerMinMagFilterNearest) {
        const int xi = floor_int(x), yi = floor_int(y);
        if (xi >= 0 && xi < m_width && yi >= 0 && yi < m_height)
            return decode_inline<L>(texel(xi, yi), m_decode);
        return fetch(xi, yi);
    }
    const float fx = x - 0.5f, fy = y - 0.5f;
    const int x0 = floor_int(fx), y0 = floor_int(fy);
    const float tx = fx - static_cast<float>(x0), ty = fy - static_cast<float>(y0);
    if (x0 >= 0 && x0 + 1 < m_width && y0 >= 0 && y0 + 1 < m_height) {
        const std::byte* t = texel(x0, y0);
        const std::byte* b = t + m_level->row_pitch;
        return lerp4(
            lerp4(decode_inline<L>(t, m_decode), decode_inline<L>(t + m_bytes_per_pixel, m_decode), tx),
            lerp4(decode_inline<L>(b, m_decode), decode_inline<L>(b + m_bytes_per_pixel, m_decode), tx), ty);
    }
    return lerp4(lerp4(fetch(x0, y0), fetch(x0 + 1, y0), tx),
                 lerp4(fetch(x0, y0 + 1), fetch(x0 + 1, y0 + 1), tx), ty);
}

float4 Sampler2D::sample(float u, float v) const {
    float4 out;
    sample(&u, &v, 1, &out);
    return out;
}

bool Sampler2D::flat_run(const float* u, const float* v, int count) const {
    // Flat texture coordinates (solid fills read one texel) give one sample for the whole run, and so does a
    // run along u over a texture one texel wide (a table) whose address mode keeps every sample on that
    // texel: both taps read it, so u changes no result while it is small enough for exact texel arithmetic
    // (a weight in [0, 1)). The tests have no branches, so that they vectorise; the last sample's first
    // turns away most runs that are not flat (a picture's) before them.
    const bool one_column = m_width == 1 && m_sampler->s != MTL::SamplerAddressModeClampToZero &&
                            m_sampler->s != MTL::SamplerAddressModeClampToBorderColor;
    if (count < 2 || v[count - 1] != v[0] || (!one_column && u[count - 1] != u[0])) return false;
    int differ = 0;
    if (one_column) {
        for (int i = 0; i < count; ++i) differ += (v[i] != v[0]) | !(std::fabs(u[i]) <= 0x1p22f);
    } else {
        for (int i = 1; i < count; ++i) differ += (u[i] != u[0]) | (v[i] != v[0]);
    }
    return differ == 0;
}

void Sampler2D::sample(const float* u, const float* v, int count, float4* out) const {
    const bool flat = flat_run(u, v, count);
    const int samples = flat ? 1 : count;
    using L = SampledLayout;
    auto run = [&](auto layout) {
        constexpr L l = decltype(layout)::value;
        int i = 0;
        if constexpr (l == L::rgba8 || l == L::bgra8) {
            const Unorm8Level t = unorm8_level(*m_level, *m_sampler, l == L::bgra8);
            for (; i + sample_block <= samples; i += sample_block) {
                if (sample_unorm8_block(t, u + i, v + i, out + i)) continue;
                for (int k = i; k < i + sample_block; ++k) out[k] = sample_as<l>(u[k], v[k]);
            }
        }
        for (; i < samples; ++i) out[i] = sample_as<l>(u[i], v[i]);
    };
    switch (m_layout) {
        case L::rgba8:
            run(std::integral_constant<L, L::rgba8>{});
            break;
        case L::bgra8:
            run(std::integral_constant<L, L::bgra8>{});
            break;
        case L::rgba16f:
            run(std::integral_constant<L, L::rgba16f>{});
            break;
        case L::rgba32f:
            run(std::integral_constant<L, L::rgba32f>{});
            break;
        default:
            run(std::integral_constant<L, L::other>{});
            break;
    }
    if (flat) std::fill(out + 1, out + count, out[0]);
}

bool Sampler2D::copy_texels(const float* u, const float* v, int count, bool swap_red_blue, Unorm8Order order,
                            std::byte* out) const {
    const bool bgra = m_layout == SampledLayout::bgra8;
    if (count <= 0 || !m_level || (!bgra && m_layout != SampledLayout::rgba8) || !unorm8_copies_exact())
        return false;
    const bool linear = m_sampler->mag_filter != MTL::SamplerMinMagFilterNearest;
    const float scale_x = m_sampler->normalized ? static_cast<float>(m_width) : 1.0f;
    const float scale_y = m_sampler->normalized ? static_cast<float>(m_height) : 1.0f;
    // The first sample's texel: the one it lies in, whose centre is also the nearest; the run then checks
    // every sample.
    const float x0 = u[0] * scale_x, y0 = v[0] * scale_y;
    if (!(x0 >= 0.0f && y0 >= 0.0f && x0 < static_cast<float>(m_width) && y0 < static_cast<float>(m_height)))
        return false;  // also NaN
    const int column = static_cast<int>(x0), row = static_cast<int>(y0);
    if (count > m_width - column || texel_run_misses(u, v, count, scale_x, scale_y, linear, column, row) != 0)
        return false;
    const std::byte* texels =
        m_level->data + static_cast<size_t>(row) * m_level->row_pitch + static_cast<size_t>(column) * 4;
    // Each sample stores its texel's bytes, so only the channel order can change.
    if ((bgra != swap_red_blue) != (order == Unorm8Order::bgra)) {
        copy_swapping_red_blue(texels, count, out);
    } else {
        std::memcpy(out, texels, static_cast<size_t>(count) * 4);
    }
    return true;
}

bool Sampler2D::opaque_texels(const float* u, const float* v, int count, const float* const factors[4],
                              Unorm8Order order, std::byte* out) const {
    const bool bgra = m_layout == SampledLayout::bgra8;
    if (count <= 0 || count > max_span || !m_level) return false;
    if (bgra || m_layout == SampledLayout::rgba8) {
        return opaque_unorm8_texels(*this, unorm8_level(*m_level, *m_sampler, bgra), u, v, count, factors,
                                    order == Unorm8Order::bgra, out);
    }
    // Other layouts where one sample serves the run (a table's bar): its colour times each pixel's factors.
    if (count > 1 && !flat_run(u, v, count)) return false;
    const float4 colour = sample(u[0], v[0]);
    for (int i = 0; i < count; ++i) {
        if (factors[3][i] * colour[3] != 1.0f) return false;
    }
    // Channel by channel: to_unorm8 rounds as the 8-bit colour writes do.
    const int red = order == Unorm8Order::bgra ? 2 : 0, blue = 2 - red;
    for (int i = 0; i < count; ++i) {
        uint8_t texel[4];
        texel[red] = to_unorm8(factors[0][i] * colour[0]);
        texel[1] = to_unorm8(factors[1][i] * colour[1]);
        texel[blue] = to_unorm8(factors[2][i] * colour[2]);
        texel[3] = 255;
        std::memcpy(out + 4 * i, texel, 4);
    }
    return true;
}

bool Sampler2D::opaque_row_texels(const RowLine& u, const RowLine& v, const RowLine factors[4], int count,
                                  Unorm8Order order, std::byte* out) const {
    const bool bgra = m_layout == SampledLayout::bgra8;
    if (count <= 0 || !m_level || (!bgra && m_layout != SampledLayout::rgba8) ||
        !g_raster_shortcuts_enabled.load(std::memory_order_relaxed))
        return false;
    float row = 0.0f, factor = 0.0f;
    if (!constant_line(v, row)) return false;
    for (int c = 0; c < 4; ++c) {
        if (!constant_line(factors[c], factor) || factor != 1.0f) return false;
    }
    return untinted_line(*this, unorm8_level(*m_level, *m_sampler, bgra), u, row, count,
                         order == Unorm8Order::bgra, out);
}

float4 sample(const TextureView& texture, const SamplerDescription* sampler, float u, float v) {
    return Sampler2D(texture, sampler).sample(u, v);
}

float4 sample3d(const TextureView& texture, const SamplerDescription* sampler, float u, float v, float w) {
    if (!texture.valid() || !std::isfinite(u) || !std::isfinite(v) || !std::isfinite(w)) return {0, 0, 0, 0};
    const SamplerDescription& s = sampler ? *sampler : default_sampler();
    const Fetch fetch{s, texel_decoder(texture.format), texture.levels[0], texture.bytes_per_pixel};
    const float x = texel_coordinate(u, fetch.level.width, s.normalized);
    const float y = texel_coordinate(v, fetch.level.height, s.normalized);
    const float z = texel_coordinate(w, fetch.level.depth, s.normalized);
    if (s.mag_filter == MTL::SamplerMinMagFilterNearest) {
        return fetch.at(floor_int(x), floor_int(y), floor_int(z));
    }
    const float fx = x - 0.5f, fy = y - 0.5f, fz = z - 0.5f;
    const int x0 = floor_int(fx), y0 = floor_int(fy);
    const float tx = fx - static_cast<float>(x0), ty = fy - static_cast<float>(y0);
    auto bilinear = [&](int zi) {
        return lerp4(lerp4(fetch.at(x0, y0, zi), fetch.at(x0 + 1, y0, zi), tx),
                     lerp4(fetch.at(x0, y0 + 1, zi), fetch.at(x0 + 1, y0 + 1, zi), tx), ty);
    };
    const int z0 = floor_int(fz);
    return lerp4(bilinear(z0), bilinear(z0 + 1), fz - static_cast<float>(z0));
}

float4 read_clamped(const TextureView& texture, int x, int y, int z) {
    if (!texture.valid()) return {0, 0, 0, 0};
    const TextureView::Level& l = texture.levels[0];
    auto clamp = [](int i, uint32_t size) {
        return i < 0 ? 0u : (static_cast<uint32_t>(i) >= size ? size - 1 : static_cast<uint32_t>(i));
    };
    return texture.read(clamp(x, l.width), clamp(y, l.height), clamp(z, l.depth));
}

}  // namespace mtl_cpu
