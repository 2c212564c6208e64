// What the rasteriser's per-fragment stage needs of one draw, and the span of fragments it shades at a time.
#pragma once

#include <array>
#include <cstdint>

#include <Metal/MTLRenderPipeline.hpp>
#include <MetalCPU/render.hpp>

#include "rasterizer.hpp"
#include "texel_codec.hpp"

namespace mtl_cpu {

// Depth and stencil bytes inside a depth or stencil texel.
struct DepthStencilLayout {
    int depth_offset = -1;    // float depth, -1 when the format has none
    int stencil_offset = -1;  // 8-bit stencil
};

DepthStencilLayout depth_stencil_layout(MTL::PixelFormat f);

struct Rect {
    int x0, y0, x1, y1;  // half-open
};

// Colour attachment layouts written inline; the others go through their format's encoder.
enum class ColorLayout { rgba8, bgra8, other };

struct Pipeline {
    const DrawState& draw;
    int varying_count;
    const FragmentFunction* fragment;
    StageArguments fragment_args;
    Rect clip;

    TextureView::Level color{};
    TexelDecoder decode = nullptr;
    TexelEncoder encode = nullptr;
    ColorLayout color_layout = ColorLayout::other;
    uint32_t color_bpp = 0;
    ColorAttachmentDescription blend{};

    TextureView::Level depth{}, stencil{};
    uint32_t depth_bpp = 0, stencil_bpp = 0;
    DepthStencilLayout depth_layout{}, stencil_layout{};
    bool depth_test = false;
    bool stencil_test = false;  // The fragment function writes the 8-bit colour texels itself where it can
                                // (see texel_writes), with this
    // form of it.
    bool texel_writes = false;
    const FragmentTexelBody* texel_form = nullptr;
    // Rows take one value of a varying without slope along x, and opaque colours go over 8-bit texels
    // unread; off for tests, which compare these shortcuts with the general paths.
    bool shortcuts = true;
};

// One band's working memory: the span being shaded and its per-pixel results.
struct SpanScratch {
    FragmentSpan span;
    // Per varying, how many leading values of the span hold one value (its bits) as a row fill left them;
    // any other write of the varying sets the count to 0.
    struct RowFill {
        uint32_t bits = 0;
        int count = 0;
    };
    std::array<RowFill, max_varyings> filled{};
    float4 color[max_span];
    uint8_t keep[max_span];
    uint8_t pass[max_span];     // passed the depth and stencil tests, then also not discarded
    uint8_t stencil[max_span];  // stencil value before the tests
};

// Whether the draw may hand spans to its fragment function's texel form: an 8-bit colour target replaced (or
// gone straight alpha over, where the over form or the texel form serves that) without depth or stencil tests
// or write masks, and the texel forms not turned off for tests. Sets the pipeline's texel_form to that form.
bool texel_writes(Pipeline& p);

// Hands span, whose varyings are filled in, to the fragment function's texel form of a draw with
// texel_writes; true when that wrote the span's texels, false when the span needs shade_span.
bool write_span_texels(const Pipeline& p, SpanScratch& scratch);

// Depth and stencil tests, the fragment function, blending and the colour writes of span's pixels, whose
// z, 1/w and varyings are filled in.
void shade_span(const Pipeline& p, SpanScratch& scratch);

}  // namespace mtl_cpu
