// The rasteriser's per-fragment stage over a span: depth and stencil tests, the fragment function, blending
// and colour writes, two pixels at a time on vector registers, with inline paths for 8-bit colour targets.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "raster_pipeline.hpp"

namespace mtl_cpu {

DepthStencilLayout depth_stencil_layout(MTL::PixelFormat f) {
    switch (f) {
        case MTL::PixelFormatDepth32Float:
            return {0, -1};
        case MTL::PixelFormatStencil8:
            return {-1, 0};
        case MTL::PixelFormatDepth32Float_Stencil8:
            return {0, 4};
        case MTL::PixelFormatX32_Stencil8:
            return {-1, 4};
        default:
            return {};
    }
}

namespace {

bool compare(MTL::CompareFunction f, float a, float b) {
    switch (f) {
        case MTL::CompareFunctionNever:
            return false;
        case MTL::CompareFunctionLess:
            return a < b;
        case MTL::CompareFunctionEqual:
            return a == b;
        case MTL::CompareFunctionLessEqual:
            return a <= b;
        case MTL::CompareFunctionGreater:
            return a > b;
        case MTL::CompareFunctionNotEqual:
            return a != b;
        case MTL::CompareFunctionGreaterEqual:
            return a >= b;
        default:
            return true;
    }
}

uint8_t stencil_op(MTL::StencilOperation op, uint8_t s, uint8_t ref) {
    switch (op) {
        case MTL::StencilOperationZero:
            return 0;
        case MTL::StencilOperationReplace:
            return ref;
        case MTL::StencilOperationIncrementClamp:
            return s == 255 ? 255 : s + 1;
        case MTL::StencilOperationDecrementClamp:
            return s == 0 ? 0 : s - 1;
        case MTL::StencilOperationInvert:
            return static_cast<uint8_t>(~s);
        case MTL::StencilOperationIncrementWrap:
            return static_cast<uint8_t>(s + 1);
        case MTL::StencilOperationDecrementWrap:
            return static_cast<uint8_t>(s - 1);
        default:
            return s;
    }
}

std::byte* at(const TextureView::Level& l, uint32_t bpp, int offset, int x, int y) {
    return l.data + static_cast<size_t>(y) * l.row_pitch + static_cast<size_t>(x) * bpp + offset;
}

// Depth and stencil tests of every pixel; failures write their stencil operation. True when any passed.
bool depth_stencil_tests(const Pipeline& p, SpanScratch& w) {
    const FragmentSpan& s = w.span;
    const DepthStencilDescription& ds = *p.draw.depth_stencil;
    const StencilFace& face = s.front_facing ? ds.front : ds.back;
    const uint8_t ref = static_cast<uint8_t>(p.draw.stencil_reference);
    bool any = false;
    for (int i = 0; i < s.count; ++i) {
        w.pass[i] = 0;
        const int x = s.x + i;
        std::byte* ss = nullptr;
        auto write_stencil = [&](MTL::StencilOperation op) {
            const uint8_t next = stencil_op(op, w.stencil[i], ref);
            *ss = static_cast<std::byte>((w.stencil[i] & ~face.write_mask) | (next & face.write_mask));
        };
        if (p.stencil_test) {
            ss = at(p.stencil, p.stencil_bpp, p.stencil_layout.stencil_offset, x, s.y);
            w.stencil[i] = static_cast<uint8_t>(*ss);
            if (!compare(face.compare, static_cast<float>(ref & face.read_mask),
                         static_cast<float>(w.stencil[i] & face.read_mask))) {
                write_stencil(face.stencil_failure);
                continue;
            }
        }
        if (p.depth_test) {
            float stored;
            std::memcpy(&stored, at(p.depth, p.depth_bpp, p.depth_layout.depth_offset, x, s.y), 4);
            if (!compare(ds.depth_compare, s.z[i], stored)) {
                if (p.stencil_test) write_stencil(face.depth_failure);
                continue;
            }
        }
        w.pass[i] = 1;
        any = true;
    }
    return any;
}

// Stencil pass operations and depth writes of the pixels that passed and were kept.
void depth_stencil_writes(const Pipeline& p, SpanScratch& w) {
    const FragmentSpan& s = w.span;
    const DepthStencilDescription& ds = *p.draw.depth_stencil;
    const StencilFace& face = s.front_facing ? ds.front : ds.back;
    const uint8_t ref = static_cast<uint8_t>(p.draw.stencil_reference);
    for (int i = 0; i < s.count; ++i) {
        if (!w.pass[i]) continue;
        const int x = s.x + i;
        if (p.stencil_test) {
            std::byte* ss = at(p.stencil, p.stencil_bpp, p.stencil_layout.stencil_offset, x, s.y);
            const uint8_t next = stencil_op(face.depth_stencil_pass, w.stencil[i], ref);
            *ss = static_cast<std::byte>((w.stencil[i] & ~face.write_mask) | (next & face.write_mask));
        }
        if (p.depth_test && ds.depth_write)
            std::memcpy(at(p.depth, p.depth_bpp, p.depth_layout.depth_offset, x, s.y), &s.z[i], 4);
    }
}

void run_fragment(const Pipeline& p, SpanScratch& w) {
    FragmentSpan& s = w.span;
    std::fill_n(w.keep, s.count, uint8_t{1});
    if (p.fragment->span_body) {
        p.fragment->span_body(s, w.color, w.keep);
        return;
    }
    FragmentIn in;
    Varyings varyings{};
    in.varyings = &varyings;
    in.front_facing = s.front_facing;
    in.arguments = s.arguments;
    for (int i = 0; i < s.count; ++i) {
        if (!w.pass[i]) continue;
        in.position = {static_cast<float>(s.x + i) + 0.5f, static_cast<float>(s.y) + 0.5f, s.z[i],
                       s.inv_w[i]};
        for (int k = 0; k < p.varying_count; ++k) varyings[k] = s.varyings[k][i];
        w.color[i] = {0.0f, 0.0f, 0.0f, 0.0f};
        w.keep[i] = p.fragment->body(in, w.color[i]) ? 1 : 0;
    }
}

// Two pixels' colours one after the other, red, green, blue, alpha each: blending and the 8-bit codec work on
// both at once.
using pair_colors = float __attribute__((vector_size(2 * sizeof(float4))));
using pair_lanes = int32_t __attribute__((vector_size(2 * sizeof(float4))));
using pair_bytes = uint8_t __attribute__((vector_size(2 * sizeof(float4))));
using pair_texels = uint8_t __attribute__((vector_size(8)));
// One pixel's colour and texel.
using quad_colors = float __attribute__((vector_size(sizeof(float4))));
using quad_bytes = uint8_t __attribute__((vector_size(4)));

const pair_lanes alpha_lanes{0, 0, 0, -1, 0, 0, 0, -1};

// n colours from c as a pair, the single one twice. Whole-register loads, so that nothing waits on a store.
[[gnu::always_inline]] inline pair_colors load_pair(const float4* c, int n) {
    if (n == 2) {
        pair_colors out;
        std::memcpy(&out, c, sizeof out);
        return out;
    }
    quad_colors q;
    std::memcpy(&q, c, sizeof q);
    return __builtin_shufflevector(q, q, 0, 1, 2, 3, 0, 1, 2, 3);
}

[[gnu::always_inline]] inline float4 pixel_of(const pair_colors& pair, int i) {
    float4 out;
    std::memcpy(out.data(), reinterpret_cast<const std::byte*>(&pair) + i * sizeof out, sizeof out);
    return out;
}

[[gnu::always_inline]] inline pair_colors alpha_of(const pair_colors& v) {
    return __builtin_shufflevector(v, v, 3, 3, 3, 3, 7, 7, 7, 7);
}

// A blend factor for all four channels of both pixels (alpha factors use the alpha lanes).
[[gnu::always_inline]] inline pair_colors blend_factor(MTL::BlendFactor f, const pair_colors& src,
                                                       const pair_colors& dst, const pair_colors& constant) {
    const pair_colors one = pair_colors{} + 1.0f;
    switch (f) {
        case MTL::BlendFactorZero:
            return pair_colors{};
        case MTL::BlendFactorOne:
            return one;
        case MTL::BlendFactorSourceColor:
            return src;
        case MTL::BlendFactorOneMinusSourceColor:
            return 1.0f - src;
        case MTL::BlendFactorSourceAlpha:
            return alpha_of(src);
        case MTL::BlendFactorOneMinusSourceAlpha:
            return 1.0f - alpha_of(src);
        case MTL::BlendFactorDestinationColor:
            return dst;
        case MTL::BlendFactorOneMinusDestinationColor:
            return 1.0f - dst;
        case MTL::BlendFactorDestinationAlpha:
            return alpha_of(dst);
        case MTL::BlendFactorOneMinusDestinationAlpha:
            return 1.0f - alpha_of(dst);
        case MTL::BlendFactorSourceAlphaSaturated: {
            const pair_colors a = alpha_of(src), b = 1.0f - alpha_of(dst);
            const pair_colors m = b < a ? b : a;  // std::min(a, b)
            return alpha_lanes ? one : m;
        }
        case MTL::BlendFactorBlendColor:
            return constant;
        case MTL::BlendFactorOneMinusBlendColor:
            return 1.0f - constant;
        case MTL::BlendFactorBlendAlpha:
            return alpha_of(constant);
        case MTL::BlendFactorOneMinusBlendAlpha:
            return 1.0f - alpha_of(constant);
        default:
            return one;
    }
}

[[gnu::always_inline]] inline pair_colors blend_op(MTL::BlendOperation op, const pair_colors& s,
                                                   const pair_colors& d, const pair_colors& sf,
                                                   const pair_colors& df) {
    switch (op) {
        case MTL::BlendOperationSubtract:
            return s * sf - d * df;
        case MTL::BlendOperationReverseSubtract:
            return d * df - s * sf;
        case MTL::BlendOperationMin:
            return d < s ? d : s;  // std::min(s, d)
        case MTL::BlendOperationMax:
            return s < d ? d : s;  // std::max(s, d)
        default:
            return s * sf + d * df;
    }
}

[[gnu::always_inline]] inline pair_colors blend(const Pipeline& p, const pair_colors& color,
                                                const pair_colors& dst) {
    const ColorAttachmentDescription& b = p.blend;
    pair_colors out = color;
    if (b.blending) {
        const pair_colors k = load_pair(&p.draw.blend_color, 1);
        pair_colors sf = blend_factor(b.source_rgb, color, dst, k),
                    df = blend_factor(b.destination_rgb, color, dst, k);
        if (b.source_alpha != b.source_rgb)
            sf = alpha_lanes ? blend_factor(b.source_alpha, color, dst, k) : sf;
        if (b.destination_alpha != b.destination_rgb)
            df = alpha_lanes ? blend_factor(b.destination_alpha, color, dst, k) : df;
        if (b.rgb_operation == MTL::BlendOperationAdd && b.alpha_operation == MTL::BlendOperationAdd) {
            out = color * sf + dst * df;
        } else {
            out = alpha_lanes ? blend_op(b.alpha_operation, color, dst, sf, df)
                              : blend_op(b.rgb_operation, color, dst, sf, df);
        }
    }
    auto lane = [&](MTL::ColorWriteMask m) { return (b.write_mask & m) ? -1 : 0; };
    const int r = lane(MTL::ColorWriteMaskRed), g = lane(MTL::ColorWriteMaskGreen),
              bl = lane(MTL::ColorWriteMaskBlue), a = lane(MTL::ColorWriteMaskAlpha);
    const pair_lanes written{r, g, bl, a, r, g, bl, a};
    return written ? out : dst;
}

// The n texels from texel as colours, the single one twice.
[[gnu::always_inline]] inline pair_colors read_pair(const Pipeline& p, const std::byte* texel, int n) {
    if (p.color_layout == ColorLayout::other) {
        float4 c[2];
        p.decode(texel, c[0]);
        if (n == 2) p.decode(texel + p.color_bpp, c[1]);
        return load_pair(c, n);
    }
    int32_t words[2];
    std::memcpy(words, texel, 4);
    if (n == 2) {
        std::memcpy(words + 1, texel + 4, 4);
    } else {
        words[1] = words[0];
    }
    // Each byte shifted down to a lane of its own: vector shifts, where converting the bytes as a vector
    // takes them out one at a time.
    const pair_lanes shifts{0, 8, 16, 24, 0, 8, 16, 24};
    const pair_lanes spread =
        pair_lanes{words[0], words[0], words[0], words[0], words[1], words[1], words[1], words[1]} >> shifts &
        0xff;
    const pair_colors c = __builtin_convertvector(spread, pair_colors) * inv255;
    return p.color_layout == ColorLayout::bgra8 ? __builtin_shufflevector(c, c, 2, 1, 0, 3, 6, 5, 4, 7) : c;
}

// Writes the first n colours of a pair. 8-bit texels round like encode_unorm8.
[[gnu::always_inline]] inline void write_pair(const Pipeline& p, const pair_colors& v, std::byte* texel,
                                              int n) {
    if (p.color_layout == ColorLayout::other) {
        for (int i = 0; i < n; ++i) p.encode(pixel_of(v, i), texel + i * p.color_bpp);
        return;
    }
    pair_lanes rounded;
    unorm8_lanes(v, rounded);
    // The low byte of each value, in texel order.
    const auto b = reinterpret_cast<const pair_bytes&>(rounded);
    const pair_texels bytes = p.color_layout == ColorLayout::bgra8
                                  ? __builtin_shufflevector(b, b, 8, 4, 0, 12, 24, 20, 16, 28)
                                  : __builtin_shufflevector(b, b, 0, 4, 8, 12, 16, 20, 24, 28);
    if (n == 2) {
        std::memcpy(texel, &bytes, sizeof bytes);
    } else {
        const quad_bytes first = __builtin_shufflevector(bytes, bytes, 0, 1, 2, 3);
        std::memcpy(texel, &first, sizeof first);
    }
}

// How colours meet the target: they replace it, go straight alpha over it (the interface's blend, the general
// blend's result without its switches), or blend in general.
enum class Combine { replace, alpha_over, blend };

Combine combine_of(const ColorAttachmentDescription& b) {
    if (!b.blending) return b.write_mask == MTL::ColorWriteMaskAll ? Combine::replace : Combine::blend;
    const bool over = b.source_rgb == MTL::BlendFactorSourceAlpha &&
                      b.destination_rgb == MTL::BlendFactorOneMinusSourceAlpha &&
                      b.source_alpha == MTL::BlendFactorOne &&
                      b.destination_alpha == MTL::BlendFactorOneMinusSourceAlpha &&
                      b.rgb_operation == MTL::BlendOperationAdd &&
                      b.alpha_operation == MTL::BlendOperationAdd && b.write_mask == MTL::ColorWriteMaskAll;
    return over ? Combine::alpha_over : Combine::blend;
}

// Blends and writes the colours of n (one or two) neighbouring pixels from pixel i of the span on.
[[gnu::always_inline]] inline void write_pixels(const Pipeline& p, const SpanScratch& w, Combine combine,
                                                int i, int n) {
    std::byte* texel = at(p.color, p.color_bpp, 0, w.span.x + i, w.span.y);
    const pair_colors color = load_pair(w.color + i, n);
    switch (combine) {
        case Combine::replace:
            write_pair(p, color, texel, n);
            break;
        case Combine::alpha_over: {
            const pair_colors a = alpha_of(color), one = pair_colors{} + 1.0f;
            // Alpha exactly 1 over a texel of an 8-bit target (finite, not negative) gives c * 1 + d * 0,
            // which stores as c does: the colours replace the texels unread.
            if (p.shortcuts && p.color_layout != ColorLayout::other && all_lanes(a == 1.0f)) {
                write_pair(p, color, texel, n);
                break;
            }
            write_pair(p, color * (alpha_lanes ? one : a) + read_pair(p, texel, n) * (1.0f - a), texel, n);
            break;
        }
        case Combine::blend:
            write_pair(p, blend(p, color, read_pair(p, texel, n)), texel, n);
            break;
    }
}

// One channel of eight pixels (one register where the processor has AVX2), in the lane order 0 2 4 6 1 3 5 7
// that transposing their colours by pairs leaves; and their texels as words.
using block_colors = float __attribute__((vector_size(8 * sizeof(float))));
using block_words = int32_t __attribute__((vector_size(8 * sizeof(float))));

// The four channels of eight colours, in block lane order.
[[gnu::always_inline]] inline void block_channels(const float4* c, block_colors out[4]) {
    block_colors v[4];  // pixels 0 and 1, 2 and 3, 4 and 5, 6 and 7
    for (int k = 0; k < 4; ++k) std::memcpy(&v[k], c + 2 * k, sizeof v[k]);
    const block_colors rg01 = __builtin_shufflevector(v[0], v[1], 0, 8, 1, 9, 4, 12, 5, 13),
                       ba01 = __builtin_shufflevector(v[0], v[1], 2, 10, 3, 11, 6, 14, 7, 15),
                       rg23 = __builtin_shufflevector(v[2], v[3], 0, 8, 1, 9, 4, 12, 5, 13),
                       ba23 = __builtin_shufflevector(v[2], v[3], 2, 10, 3, 11, 6, 14, 7, 15);
    out[0] = __builtin_shufflevector(rg01, rg23, 0, 1, 8, 9, 4, 5, 12, 13);
    out[1] = __builtin_shufflevector(rg01, rg23, 2, 3, 10, 11, 6, 7, 14, 15);
    out[2] = __builtin_shufflevector(ba01, ba23, 0, 1, 8, 9, 4, 5, 12, 13);
    out[3] = __builtin_shufflevector(ba01, ba23, 2, 3, 10, 11, 6, 7, 14, 15);
}

// Eight colours (or one for all eight), each channel times its factor where there are factors (eight of each
// channel at factors[0..3]), gone straight alpha over their eight 8-bit texels (words in pixel order, byte k
// of a texel at bits 8k), as words in pixel order: in every lane the operations of tinting and then of
// write_pixels in the same order, so the bytes are equal. Its shortcut for alpha exactly 1 needs no test
// here: c * 1 + d * 0 stores as c does.
[[gnu::always_inline]] inline void over_block(const float4* colours, bool one, const float* const* factors,
                                              const block_words& texels, bool bgra, block_words& out) {
    block_colors c[4];
    if (one) {
        for (int k = 0; k < 4; ++k) c[k] = block_colors{} + colours[0][k];
    } else {
        block_channels(colours, c);
    }
    for (int k = 0; factors && k < 4; ++k) {
        block_colors f;
        std::memcpy(&f, factors[k], sizeof f);
        c[k] *= __builtin_shufflevector(f, f, 0, 2, 4, 6, 1, 3, 5, 7);
    }
    const block_words d = __builtin_shufflevector(texels, texels, 0, 2, 4, 6, 1, 3, 5, 7);
    const block_colors a = c[3], rest = 1.0f - a;
    block_words word{};
    for (int k = 0; k < 4; ++k) {
        const int shift = 8 * (bgra && k != 1 && k != 3 ? 2 - k : k);
        const block_colors dk = __builtin_convertvector((d >> shift) & 0xff, block_colors) * inv255;
        const block_colors blended = k == 3 ? a * 1.0f + dk * rest : c[k] * a + dk * rest;
        block_words bytes;
        unorm8_lanes(blended, bytes);
        word |= bytes << shift;
    }
    out = __builtin_shufflevector(word, word, 0, 4, 1, 5, 2, 6, 3, 7);
}

// Spans shorter than this go over pixel by pixel: a block would be partly padding.
constexpr int short_span = 8;

// A colour, times the factors of pixel i where there are, straight alpha over one 8-bit texel, its four
// channels in one register: the operations of over_block.
[[gnu::always_inline]] inline void over_pixel(const float4* colour, const float* const* factors, int i,
                                              bool bgra, std::byte* texel) {
    using quad_lanes = int32_t __attribute__((vector_size(sizeof(float4))));
    quad_colors c;
    std::memcpy(&c, colour->data(), sizeof c);
    if (factors) c *= quad_colors{factors[0][i], factors[1][i], factors[2][i], factors[3][i]};
    int32_t word;
    std::memcpy(&word, texel, 4);
    const quad_lanes shifts = bgra ? quad_lanes{16, 8, 0, 24} : quad_lanes{0, 8, 16, 24};
    const quad_colors d =
        __builtin_convertvector((quad_lanes{} + word) >> shifts & 0xff, quad_colors) * inv255;
    const quad_colors a = __builtin_shufflevector(c, c, 3, 3, 3, 3), one = quad_colors{} + 1.0f;
    const quad_lanes alpha_lane{0, 0, 0, -1};
    quad_lanes bytes;
    unorm8_lanes(c * (alpha_lane ? one : a) + d * (1.0f - a), bytes);
    bytes <<= shifts;
    word = bytes[0] | bytes[1] | bytes[2] | bytes[3];
    std::memcpy(texel, &word, 4);
}

// count colours, or one colour for all where `one`, (times their factors where there are) straight alpha
// over count 8-bit texels, eight at a time (see blend_over_unorm8), or one at a time in spans shorter than a
// block and in last pieces shorter than half of one. A longer last piece is a block of copies of the last
// colour, factors and texel, of which only its own are stored.
TINTARA_VECTOR_CLONES void over_unorm8(const float4* colours, bool one, const float* const* factors,
                                       int count, bool bgra, std::byte* texels) {
    constexpr int block = 8;
    if (count < short_span) {
        for (int i = 0; i < count; ++i) over_pixel(colours + (one ? 0 : i), factors, i, bgra, texels + 4 * i);
        return;
    }
    int i = 0;
    for (; i + block <= count; i += block) {
        const float* const at_block[4] = {
            factors ? factors[0] + i : nullptr, factors ? factors[1] + i : nullptr,
            factors ? factors[2] + i : nullptr, factors ? factors[3] + i : nullptr};
        block_words words, out;
        std::memcpy(&words, texels + 4 * i, sizeof words);
        over_block(colours + (one ? 0 : i), one, factors ? at_block : nullptr, words, bgra, out);
        std::memcpy(texels + 4 * i, &out, sizeof out);
    }
    const int n = count - i;
    if (n < block / 2) {
        for (; i < count; ++i) over_pixel(colours + (one ? 0 : i), factors, i, bgra, texels + 4 * i);
        return;
    }
    float4 last[block];
    float last_factors[4][block];
    int32_t words[block];
    for (int k = 0; k < block; ++k) {
        const int from = i + std::min(k, n - 1);
        last[k] = colours[one ? 0 : from];
        for (int f = 0; factors && f < 4; ++f) last_factors[f][k] = factors[f][from];
        std::memcpy(&words[k], texels + 4 * from, 4);
    }
    const float* const padded[4] = {last_factors[0], last_factors[1], last_factors[2], last_factors[3]};
    block_words in, out;
    std::memcpy(&in, words, sizeof in);
    over_block(last, false, factors ? padded : nullptr, in, bgra, out);
    int32_t stored[block];
    std::memcpy(stored, &out, sizeof stored);
    for (int k = 0; k < n; ++k) std::memcpy(texels + 4 * (i + k), &stored[k], 4);
}

// Blends and writes the colours of the pixels that passed, two neighbours at a time (all eight channels in
// one register where the processor has AVX2), or as over_unorm8 blends where every pixel goes straight alpha
// over an 8-bit target.
TINTARA_VECTOR_CLONES void write_colors(const Pipeline& p, const SpanScratch& w) {
    const int count = w.span.count;
    const Combine combine = combine_of(p.blend);
    // Mostly every pixel passed, which a count without branches finds.
    int passed = 0;
    for (int i = 0; i < count; ++i) passed += w.pass[i];
    // Tests compare this with the pairs by switching the shortcuts off.
    if (combine == Combine::alpha_over && passed == count && p.shortcuts &&
        p.color_layout != ColorLayout::other) {
        over_unorm8(w.color, false, nullptr, count, p.color_layout == ColorLayout::bgra8,
                    at(p.color, p.color_bpp, 0, w.span.x, w.span.y));
        return;
    }
    for (int i = 0; i < count;) {
        if (!w.pass[i]) {
            ++i;
            continue;
        }
        int end = passed == count ? count : i + 1;  // a run of pixels that passed
        while (end < count && w.pass[end]) ++end;
        for (; i + 1 < end; i += 2) write_pixels(p, w, combine, i, 2);
        if (i < end) write_pixels(p, w, combine, i++, 1);
    }
}

// z[i] = std::clamp(z[i], 0.0f, 1.0f) for i < n. The SSE max and min return their second operand when
// either is NaN, so with these operand orders they give std::clamp's results, NaN and -0 included.
void clamp_depths(float* z, int n) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    for (; i + 4 <= n; i += 4) _mm_storeu_ps(z + i, _mm_min_ps(one, _mm_max_ps(zero, _mm_loadu_ps(z + i))));
#endif
    for (; i < n; ++i) z[i] = std::clamp(z[i], 0.0f, 1.0f);
}

}  // namespace

std::atomic<bool> g_texel_writes_enabled{true};
extern std::atomic<bool> g_raster_shortcuts_enabled;

bool raster_shortcuts() {
    return g_raster_shortcuts_enabled.load(std::memory_order_relaxed);
}

void blend_over_unorm8(const float4* colours, const float* const factors[4], int count, Unorm8Order order,
                       std::byte* texels) {
    if (count > 0) over_unorm8(colours, false, factors, count, order == Unorm8Order::bgra, texels);
}

void blend_over_unorm8(const float4& colour, int count, Unorm8Order order, std::byte* texels) {
    if (count > 0) over_unorm8(&colour, true, nullptr, count, order == Unorm8Order::bgra, texels);
}

// The over form where the draw goes straight alpha over, else the texel form; null for neither.
const FragmentTexelBody* texel_form(const Pipeline& p) {
    const Combine combine = combine_of(p.blend);
    if (combine == Combine::alpha_over && p.fragment->over_body) return &p.fragment->over_body;
    const bool served =
        combine == Combine::replace ||
        (combine == Combine::alpha_over && p.fragment->texel_draws == TexelDraws::replacing_or_opaque_over);
    return served && p.fragment->texel_body ? &p.fragment->texel_body : nullptr;
}

bool texel_writes(Pipeline& p) {
    p.texel_form = g_texel_writes_enabled.load(std::memory_order_relaxed) && p.fragment && p.color.data &&
                           p.color_layout != ColorLayout::other && !p.depth_test && !p.stencil_test
                       ? texel_form(p)
                       : nullptr;
    return p.texel_form != nullptr;
}

bool write_span_texels(const Pipeline& p, SpanScratch& w) {
    const Unorm8Order order = p.color_layout == ColorLayout::bgra8 ? Unorm8Order::bgra : Unorm8Order::rgba;
    return (*p.texel_form)(w.span, order, at(p.color, p.color_bpp, 0, w.span.x, w.span.y));
}

void shade_span(const Pipeline& p, SpanScratch& w) {
    FragmentSpan& s = w.span;
    clamp_depths(s.z, s.count);
    if (p.stencil_test || p.depth_test) {
        if (!depth_stencil_tests(p, w)) return;
    } else {
        std::fill_n(w.pass, s.count, uint8_t{1});
    }
    if (p.fragment) {
        run_fragment(p, w);
        for (int i = 0; i < s.count; ++i) w.pass[i] &= w.keep[i];
    }
    if (p.stencil_test || p.depth_test) depth_stencil_writes(p, w);
    if (p.color.data && p.fragment) write_colors(p, w);
}

}  // namespace mtl_cpu
