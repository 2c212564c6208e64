// The rasteriser's per-fragment stage over a span: depth and stencil tests, the fragment function, blending
// and colour writes, with inline paths for 8-bit colour targets.
#include <algorithm>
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

// A blend factor for all four channels (alpha factors use its last lane).
[[gnu::always_inline]] inline float4 blend_factor(MTL::BlendFactor f, const float4& src, const float4& dst,
                                                  const float4& constant) {
    auto all = [](float x) { return float4{x, x, x, x}; };
    auto one_minus = [](const float4& v) {
        return float4{1.0f - v[0], 1.0f - v[1], 1.0f - v[2], 1.0f - v[3]};
    };
    switch (f) {
        case MTL::BlendFactorZero:
            return all(0.0f);
        case MTL::BlendFactorOne:
            return all(1.0f);
        case MTL::BlendFactorSourceColor:
            return src;
        case MTL::BlendFactorOneMinusSourceColor:
            return one_minus(src);
        case MTL::BlendFactorSourceAlpha:
            return all(src[3]);
        case MTL::BlendFactorOneMinusSourceAlpha:
            return all(1.0f - src[3]);
        case MTL::BlendFactorDestinationColor:
            return dst;
        case MTL::BlendFactorOneMinusDestinationColor:
            return one_minus(dst);
        case MTL::BlendFactorDestinationAlpha:
            return all(dst[3]);
        case MTL::BlendFactorOneMinusDestinationAlpha:
            return all(1.0f - dst[3]);
        case MTL::BlendFactorSourceAlphaSaturated: {
            const float m = std::min(src[3], 1.0f - dst[3]);
            return {m, m, m, 1.0f};
        }
        case MTL::BlendFactorBlendColor:
            return constant;
        case MTL::BlendFactorOneMinusBlendColor:
            return one_minus(constant);
        case MTL::BlendFactorBlendAlpha:
            return all(constant[3]);
        case MTL::BlendFactorOneMinusBlendAlpha:
            return all(1.0f - constant[3]);
        default:
            return all(1.0f);
    }
}

float blend_op(MTL::BlendOperation op, float s, float d, float sf, float df) {
    switch (op) {
        case MTL::BlendOperationSubtract:
            return s * sf - d * df;
        case MTL::BlendOperationReverseSubtract:
            return d * df - s * sf;
        case MTL::BlendOperationMin:
            return std::min(s, d);
        case MTL::BlendOperationMax:
            return std::max(s, d);
        default:
            return s * sf + d * df;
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

template <ColorLayout L>
void encode_inline(const float4& c, std::byte* texel, TexelEncoder encode) {
    if constexpr (L == ColorLayout::other) {
        encode(c, texel);
    } else {
        encode_unorm8<L == ColorLayout::bgra8>(c, texel);
    }
}

template <ColorLayout L>
float4 decode_inline(const std::byte* texel, TexelDecoder decode) {
    if constexpr (L == ColorLayout::other) {
        float4 out;
        decode(texel, out);
        return out;
    } else {
        return decode_unorm8<L == ColorLayout::bgra8>(texel);
    }
}

[[gnu::always_inline]] inline float4 blend(const Pipeline& p, const float4& color, const float4& dst) {
    const ColorAttachmentDescription& b = p.blend;
    float4 out = color;
    if (b.blending) {
        const float4& k = p.draw.blend_color;
        float4 sf = blend_factor(b.source_rgb, color, dst, k),
               df = blend_factor(b.destination_rgb, color, dst, k);
        sf[3] = b.source_alpha == b.source_rgb ? sf[3] : blend_factor(b.source_alpha, color, dst, k)[3];
        df[3] = b.destination_alpha == b.destination_rgb
                    ? df[3]
                    : blend_factor(b.destination_alpha, color, dst, k)[3];
        if (b.rgb_operation == MTL::BlendOperationAdd && b.alpha_operation == MTL::BlendOperationAdd) {
            for (int ch = 0; ch < 4; ++ch) out[ch] = color[ch] * sf[ch] + dst[ch] * df[ch];
        } else {
            for (int ch = 0; ch < 4; ++ch) {
                out[ch] = blend_op(ch < 3 ? b.rgb_operation : b.alpha_operation, color[ch], dst[ch], sf[ch],
                                   df[ch]);
            }
        }
    }
    if (!(b.write_mask & MTL::ColorWriteMaskRed)) out[0] = dst[0];
    if (!(b.write_mask & MTL::ColorWriteMaskGreen)) out[1] = dst[1];
    if (!(b.write_mask & MTL::ColorWriteMaskBlue)) out[2] = dst[2];
    if (!(b.write_mask & MTL::ColorWriteMaskAlpha)) out[3] = dst[3];
    return out;
}

constexpr int color_block = 8;  // pixels
// Two colours one after the other, red, green, blue, alpha each, and their 8-bit values.
using pair_colors = float __attribute__((vector_size(2 * sizeof(float4))));
using pair_ints = int32_t __attribute__((vector_size(2 * sizeof(float4))));
using pair_bytes = uint8_t __attribute__((vector_size(2 * sizeof(float4))));
using pair_texels = uint8_t __attribute__((vector_size(8)));

// Writes color_block colours as 8-bit texels in RGBA or BGRA order, rounded like encode_unorm8: the clamped
// value times 255 rounded half up, here as its whole part plus one where the exact fraction is at least a
// half. Two pixels a step, all eight channels in one register where the processor has AVX2.
TINTARA_VECTOR_CLONES void encode_unorm8_block(const float4* colors, std::byte* texels, bool bgra) {
    const pair_colors zero{}, one = zero + 1.0f;
    for (int k = 0; k < color_block; k += 2) {
        pair_colors v;
        std::memcpy(&v, colors + k, sizeof v);
        const pair_colors x = (v > 0.0f ? (v < 1.0f ? v : one) : zero) * 255.0f;  // NaN gives 0
        const pair_ints whole = __builtin_convertvector(x, pair_ints);
        const pair_ints rounded = whole - (x - __builtin_convertvector(whole, pair_colors) >= 0.5f);
        // The low byte of each value, in texel order.
        const auto b = reinterpret_cast<const pair_bytes&>(rounded);
        const pair_texels bytes = bgra ? __builtin_shufflevector(b, b, 8, 4, 0, 12, 24, 20, 16, 28)
                                       : __builtin_shufflevector(b, b, 0, 4, 8, 12, 16, 20, 24, 28);
        std::memcpy(texels + 4 * k, &bytes, sizeof bytes);
    }
}

bool all_pass(const uint8_t* pass) {
    uint64_t lanes;
    static_assert(sizeof lanes == color_block);
    std::memcpy(&lanes, pass, sizeof lanes);
    return lanes == 0x0101010101010101u;
}

template <ColorLayout L>
void write_colors_as(const Pipeline& p, const SpanScratch& w) {
    const FragmentSpan& s = w.span;
    std::byte* texel = at(p.color, p.color_bpp, 0, s.x, s.y);
    const bool replace = !p.blend.blending && p.blend.write_mask == MTL::ColorWriteMaskAll;
    for (int i = 0; i < s.count;) {
        if (L != ColorLayout::other && replace && i + color_block <= s.count && all_pass(w.pass + i)) {
            encode_unorm8_block(w.color + i, texel, L == ColorLayout::bgra8);
            i += color_block, texel += color_block * p.color_bpp;
            continue;
        }
        if (w.pass[i]) {
            if (replace) {
                encode_inline<L>(w.color[i], texel, p.encode);
            } else {
                encode_inline<L>(blend(p, w.color[i], decode_inline<L>(texel, p.decode)), texel, p.encode);
            }
        }
        ++i, texel += p.color_bpp;
    }
}

void write_colors(const Pipeline& p, const SpanScratch& w) {
    switch (p.color_layout) {
        case ColorLayout::rgba8:
            write_colors_as<ColorLayout::rgba8>(p, w);
            break;
        case ColorLayout::bgra8:
            write_colors_as<ColorLayout::bgra8>(p, w);
            break;
        default:
            write_colors_as<ColorLayout::other>(p, w);
            break;
    }
}

}  // namespace

void shade_span(const Pipeline& p, SpanScratch& w) {
    FragmentSpan& s = w.span;
    for (int i = 0; i < s.count; ++i) s.z[i] = std::clamp(s.z[i], 0.0f, 1.0f);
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
