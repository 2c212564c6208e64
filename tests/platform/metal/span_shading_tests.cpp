// Tests of the per-fragment stage: span and per-pixel fragment functions draw the same pixels, 8-bit colour
// writes round like the format codec, and blending follows its factor and operation definitions, also into
// 8-bit targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <vector>

#include <MetalCPU/sampling.hpp>
#include <MetalCPU/testing.hpp>

#include "render_test_support.h"

namespace {

using mtl_cpu::float4;

// Pixel-space vertices with a clip w, so that the varyings interpolate perspective-correctly.
struct WVertex {
    float x, y, w;
    float r, g, b, a;
};

constexpr int k_table_size = 64;

bool discarded(int x, int y) {
    return (x + 2 * y) % 5 == 0;
}

constexpr const char* k_source =
    "/* span test program: w_vertex, colour_pixel, colour_span, table_span, texture_span, "
    "opaque_texture_span, bounded_span, first_values_span, lined_span */";

// Spans that texture_span's texel form wrote.
std::atomic<int> g_texel_spans{0};

// What bounded_span saw: spans with and without statements about their varyings, values outside their
// statement's error, the largest error stated for varying 0, and spans with lines stated and values whose
// bits differ from their line's.
struct BoundsSeen {
    int stated = 0, unstated = 0, misses = 0;
    double largest_error = 0.0;
    int lined = 0, line_misses = 0;
};
std::mutex g_bounds_mutex;
BoundsSeen g_bounds;

// How many values of varyings 0 to 3 of a span with lines stated differ from their lines' in any bit.
int line_misses(const mtl_cpu::FragmentSpan& s) {
    int misses = 0;
    for (int k = 0; k < 4 && s.lines_stated; ++k) {
        for (int i = 0; i < s.count; ++i)
            misses += std::bit_cast<uint32_t>(s.varyings[k][i]) != std::bit_cast<uint32_t>(s.lines[k].at(i));
    }
    return misses;
}

// Colours from the varyings, each value checked against its statement and its line.
void bounded_colours(const mtl_cpu::FragmentSpan& s, float4* out, uint8_t*) {
    BoundsSeen seen;
    for (int k = 0; k < 4; ++k) {
        const mtl_cpu::VaryingBound& b = s.bounds[k];
        if (!(b.error >= 0.0)) continue;
        for (int i = 0; i < s.count; ++i)
            seen.misses += !(std::fabs(double(s.varyings[k][i]) - (b.start + b.step * i)) <= b.error);
        if (k == 0) seen.largest_error = b.error;
        seen.stated = 1;
    }
    seen.line_misses = line_misses(s);
    for (int i = 0; i < s.count; ++i) out[i] = {s.varyings[0][i], s.varyings[1][i], s.varyings[2][i], 1.0f};
    std::lock_guard lock(g_bounds_mutex);
    g_bounds.stated += seen.stated;
    g_bounds.unstated += 1 - seen.stated;
    g_bounds.misses += seen.misses;
    g_bounds.largest_error = std::max(g_bounds.largest_error, seen.largest_error);
    g_bounds.lined += s.lines_stated;
    g_bounds.line_misses += seen.line_misses;
}

// Writes a span's texels from varyings 0 to 2, opaque.
bool varying_texels(const mtl_cpu::FragmentSpan& s, mtl_cpu::Unorm8Order order, std::byte* texels) {
    const MTL::PixelFormat format =
        order == mtl_cpu::Unorm8Order::bgra ? MTL::PixelFormatBGRA8Unorm : MTL::PixelFormatRGBA8Unorm;
    for (int i = 0; i < s.count; ++i)
        mtl_cpu::encode_texel(format, {s.varyings[0][i], s.varyings[1][i], s.varyings[2][i], 1.0f},
                              texels + 4 * i);
    return true;
}

// Spans first_values_span's texel form was offered with first values only (and of those, longer than
// max_span), and first values that differed from those of the span it was offered next at the same pixel.
std::atomic<int> g_first_value_offers{0}, g_long_offers{0}, g_first_value_misses{0};
// Values of the spans offered next whose bits differ from their lines'.
std::atomic<int> g_line_misses{0};

// Declines spans of first values only (keeping those values to compare), and writes the others' texels from
// varyings 0 to 2.
bool first_values_texels(const mtl_cpu::FragmentSpan& s, mtl_cpu::Unorm8Order order, std::byte* texels) {
    thread_local int x = -1, y = -1;
    thread_local float first[3];
    if (s.first_values_only) {
        ++g_first_value_offers;
        g_long_offers += s.count > mtl_cpu::max_span;
        x = s.x, y = s.y;
        for (int k = 0; k < 3; ++k) first[k] = s.varyings[k][0];
        return false;
    }
    for (int k = 0; k < 3 && s.x == x && s.y == y; ++k)
        g_first_value_misses +=
            std::bit_cast<uint32_t>(first[k]) != std::bit_cast<uint32_t>(s.varyings[k][0]);
    g_line_misses += line_misses(s);
    return varying_texels(s, order, texels);
}

// What lined_span's texel form saw: rows offered with first values only, offers without lines, first values
// or later spans' values whose bits differ from the offered lines', and later spans with statements or lines.
std::atomic<int> g_lined_offers{0}, g_unlined_offers{0}, g_lined_misses{0}, g_lined_statements{0};
// Counts the draws, so that rows offered in an earlier one are not compared.
std::atomic<int> g_lined_draw{0};

// Declines rows offered with first values only (keeping their lines to compare with the spans of every value
// that follow on the row's pixels), and writes the others' texels from varyings 0 to 2.
bool lined_texels(const mtl_cpu::FragmentSpan& s, mtl_cpu::Unorm8Order order, std::byte* texels) {
    thread_local int x = -1, y = -1, end = -1, draw = -1;
    thread_local std::array<mtl_cpu::RowLine, 4> lines;
    if (s.first_values_only) {
        ++g_lined_offers;
        g_unlined_offers += !s.lines_stated;
        x = s.x, y = s.y, end = s.x + s.count, draw = g_lined_draw;
        for (int k = 0; k < 4; ++k) {
            lines[k] = s.lines[k];
            g_lined_misses +=
                std::bit_cast<uint32_t>(s.varyings[k][0]) != std::bit_cast<uint32_t>(lines[k].at(0));
        }
        return false;
    }
    g_lined_statements += s.lines_stated || s.bounds[0].error >= 0.0;
    const bool offered = draw == g_lined_draw && s.y == y && s.x >= x && s.x + s.count <= end;
    for (int k = 0; k < 4 && offered; ++k) {
        for (int i = 0; i < s.count; ++i)
            g_lined_misses += std::bit_cast<uint32_t>(s.varyings[k][i]) !=
                              std::bit_cast<uint32_t>(lines[k].at(s.x - x + i));
    }
    return varying_texels(s, order, texels);
}

// Texture 0 through sampler 0 at varyings 0 and 1.
void texture_colours(const mtl_cpu::FragmentSpan& s, float4* out, uint8_t*) {
    mtl_cpu::Sampler2D(s.arguments->textures[0], s.arguments->samplers[0])
        .sample(s.varyings[0], s.varyings[1], s.count, out);
}

const mtl_cpu::LibraryRegistration& registration() {
    static const mtl_cpu::LibraryRegistration r{
        k_source,
        {mtl_cpu::vertex(
             "w_vertex",
             [](const mtl_cpu::VertexIn& in, mtl_cpu::VertexOut& out) {
                 const WVertex& v = in.arguments->buffers[0].as<const WVertex>()[in.vertex_id];
                 const float* size = in.arguments->buffers[1].as<const float>().data();
                 out.position = {(2.0f * v.x / size[0] - 1.0f) * v.w, (1.0f - 2.0f * v.y / size[1]) * v.w,
                                 0.0f, v.w};
                 out.varyings[0] = v.r, out.varyings[1] = v.g, out.varyings[2] = v.b, out.varyings[3] = v.a;
             },
             4),
         mtl_cpu::fragment("colour_pixel",
                           [](const mtl_cpu::FragmentIn& in, float4& colour) {
                               const auto& v = *in.varyings;
                               colour = {v[0], v[1], v[2], v[3]};
                               return !discarded(static_cast<int>(in.position[0]),
                                                 static_cast<int>(in.position[1]));
                           }),
         mtl_cpu::fragment_span(
             "colour_span",
             [](const mtl_cpu::FragmentSpan& s, float4* out, uint8_t* keep) {
                 EXPECT_LE(s.count, mtl_cpu::max_span);
                 for (int i = 0; i < s.count; ++i) {
                     out[i] = {s.varyings[0][i], s.varyings[1][i], s.varyings[2][i], s.varyings[3][i]};
                     if (discarded(s.x + i, s.y)) keep[i] = 0;
                 }
             }),
         // Fragment buffer 0: k_table_size colours; buffer 1: the target width. Pixel n takes colour n mod
         // size.
         mtl_cpu::fragment_span(
             "table_span",
             [](const mtl_cpu::FragmentSpan& s, float4* out, uint8_t*) {
                 const auto table = s.arguments->buffers[0].as<const float4>();
                 const int width = static_cast<int>(s.arguments->buffers[1].as<const float>()[0]);
                 for (int i = 0; i < s.count; ++i)
                     out[i] = table[static_cast<size_t>((s.y * width + s.x + i) % k_table_size)];
             }),
         // Texture colours, also as texels where they are copies.
         mtl_cpu::fragment_span(
             "texture_span", texture_colours,
             [](const mtl_cpu::FragmentSpan& s, mtl_cpu::Unorm8Order order, std::byte* texels) {
                 const bool copied =
                     mtl_cpu::Sampler2D(s.arguments->textures[0], s.arguments->samplers[0])
                         .copy_texels(s.varyings[0], s.varyings[1], s.count, false, order, texels);
                 g_texel_spans += copied;
                 return copied;
             }),
         // The same samples, also as texels where they are opaque (factors of 1), for draws that replace the
         // target or go straight alpha over it.
         mtl_cpu::fragment_span(
             "opaque_texture_span", texture_colours,
             [](const mtl_cpu::FragmentSpan& s, mtl_cpu::Unorm8Order order, std::byte* texels) {
                 static const std::vector<float> ones(mtl_cpu::max_span, 1.0f);
                 const float* const factors[4] = {ones.data(), ones.data(), ones.data(), ones.data()};
                 const bool written =
                     mtl_cpu::Sampler2D(s.arguments->textures[0], s.arguments->samplers[0])
                         .opaque_texels(s.varyings[0], s.varyings[1], s.count, factors, order, texels);
                 g_texel_spans += written;
                 return written;
             },
             mtl_cpu::TexelDraws::replacing_or_opaque_over),
         mtl_cpu::fragment_span("bounded_span", bounded_colours, {}, mtl_cpu::TexelDraws::replacing,
                                mtl_cpu::SpanBounds::stated),
         mtl_cpu::fragment_span("first_values_span", bounded_colours, first_values_texels,
                                mtl_cpu::TexelDraws::replacing, mtl_cpu::SpanBounds::stated),
         mtl_cpu::fragment_span("lined_span", bounded_colours, lined_texels, mtl_cpu::TexelDraws::replacing,
                                mtl_cpu::SpanBounds::lines)}};
    return r;
}

Ref<MTL::RenderPipelineState> make_pipeline(MTL::Device* device, const char* fragment,
                                            MTL::PixelFormat format,
                                            const mtl_cpu::ColorAttachmentDescription& blend = {}) {
    registration();
    NS::Error* error = nullptr;
    Ref<MTL::Library> library(device->newLibrary(ns(k_source), nullptr, &error));
    Ref<MTL::Function> vf(library->newFunction(ns("w_vertex")));
    Ref<MTL::Function> ff(library->newFunction(ns(fragment)));
    Ref<MTL::RenderPipelineDescriptor> d(MTL::RenderPipelineDescriptor::alloc()->init());
    d->setVertexFunction(vf.get());
    d->setFragmentFunction(ff.get());
    auto* c = d->colorAttachments()->object(0);
    c->setPixelFormat(format);
    c->setBlendingEnabled(blend.blending);
    c->setSourceRGBBlendFactor(blend.source_rgb);
    c->setDestinationRGBBlendFactor(blend.destination_rgb);
    c->setSourceAlphaBlendFactor(blend.source_alpha);
    c->setDestinationAlphaBlendFactor(blend.destination_alpha);
    c->setRgbBlendOperation(blend.rgb_operation);
    c->setAlphaBlendOperation(blend.alpha_operation);
    c->setWriteMask(blend.write_mask);
    return Ref<MTL::RenderPipelineState>(device->newRenderPipelineState(d.get(), &error));
}

std::vector<float4> read_rgba32f(MTL::Texture* t) {
    std::vector<float4> out(t->width() * t->height());
    t->getBytes(out.data(), t->width() * 16, MTL::Region(0, 0, t->width(), t->height()), 0);
    return out;
}

// Two triangles across a 300 x 7 target, sharing an edge, with vertices between pixels.
const std::vector<WVertex> k_wide_triangles = {
    {0.3f, 0.2f, 1, 0.1f, 0.9f, -0.0f, 1}, {299.6f, 1.1f, 1, 0.8f, 0.3f, 0.0f, 1},
    {12.7f, 6.9f, 1, 0.4f, 0.4f, 1, 1},    {299.6f, 1.1f, 1, 0.2f, 0.2f, 0.2f, 1},
    {12.7f, 6.9f, 1, 0.9f, 0.9f, 0.9f, 1}, {300, 7, 1, 0.5f, 0.0f, 0.7f, 1}};

class SpanShading : public ::testing::Test {
protected:
    PoolScope pool;
    Ref<MTL::Device> device{MTL::CreateSystemDefaultDevice()};

    // The bytes of a 300 x 7 RGBA8 target after the triangles are drawn with the fragment function, the
    // rasteriser's shortcuts on or off.
    std::vector<uint8_t> drawn_rgba8(const char* fragment, const std::vector<WVertex>& triangles,
                                     bool shortcuts) {
        constexpr int w = 300, h = 7;
        auto target = render_test::make_target(device.get(), w, h, MTL::PixelFormatRGBA8Unorm);
        mtl_cpu::testing::set_raster_shortcuts(shortcuts);
        draw(target.get(), make_pipeline(device.get(), fragment, MTL::PixelFormatRGBA8Unorm).get(),
             triangles);
        mtl_cpu::testing::set_raster_shortcuts(true);
        std::vector<uint8_t> stored(w * h * 4);
        target->getBytes(stored.data(), w * 4, MTL::Region(0, 0, w, h), 0);
        return stored;
    }

    void draw(MTL::Texture* target, MTL::RenderPipelineState* pipeline, const std::vector<WVertex>& vertices,
              MTL::PrimitiveType type = MTL::PrimitiveTypeTriangle, bool load = false,
              const std::vector<float4>& table = {}) {
        render_test::Pass pass(device.get(), target, {0.25, 0.5, 0.75, 1.0}, load);
        pass.encoder->setRenderPipelineState(pipeline);
        pass.encoder->setBlendColor(0.3f, 0.6f, 0.9f, 0.45f);
        if (!table.empty()) {
            pass.encoder->setFragmentBytes(table.data(), table.size() * sizeof(float4), 0);
            const float width = static_cast<float>(target->width());
            pass.encoder->setFragmentBytes(&width, sizeof width, 1);
        }
        Ref<MTL::Buffer> buffer(device->newBuffer(vertices.data(), vertices.size() * sizeof(WVertex),
                                                  MTL::ResourceStorageModeShared));
        pass.encoder->setVertexBuffer(buffer.get(), 0, 0);
        pass.encoder->drawPrimitives(type, NS::UInteger(0), vertices.size());
        pass.finish();
        ASSERT_EQ(pass.buffer->status(), MTL::CommandBufferStatusCompleted);
    }

    // A quad over the whole target whose pixels take the table's colours.
    std::vector<WVertex> full_quad(MTL::Texture* target) {
        const float w = static_cast<float>(target->width()), h = static_cast<float>(target->height());
        return {{0, 0, 1, 0, 0, 0, 0}, {w, 0, 1, 0, 0, 0, 0}, {0, h, 1, 0, 0, 0, 0}, {w, h, 1, 0, 0, 0, 0}};
    }
};

TEST_F(SpanShading, SpanAndPerPixelFragmentFunctionsDrawTheSamePixels) {
    // Wider than several spans, with perspective, a sliver, a triangle hanging off the target and two that
    // are clipped (beyond the guard band, and behind the eye).
    const std::vector<WVertex> triangles = {
        {3, 2, 1, 1, 0, 0, 1},           {147, 9, 4, 0, 1, 0, 0.5f},        {20, 38, 2, 0, 0, 1, 1},
        {60, 5, 1, 0.2f, 0.9f, 0.1f, 1}, {200, 30, 1, 0.8f, 0.1f, 0.6f, 1}, {61, 6, 3, 0.5f, 0.5f, 0.5f, 1},
        {-30, 20, 2, 1, 1, 0, 1},        {90, -10, 1, 0, 1, 1, 0.2f},       {130, 45, 1, 1, 0, 1, 0.7f},
        {-5000, 10, 1, 1, 0, 0, 1},      {75, 35, 1, 0, 1, 0, 1},           {75, 2, 1, 0, 0, 1, 1},
        {100, 20, -1, 1, 1, 1, 1},       {140, 3, 1, 0, 0, 0, 1},           {145, 37, 2, 1, 0, 0, 1},
    };
    auto per_pixel = render_test::make_target(device.get(), 150, 40, MTL::PixelFormatRGBA32Float);
    auto span = render_test::make_target(device.get(), 150, 40, MTL::PixelFormatRGBA32Float);
    draw(per_pixel.get(), make_pipeline(device.get(), "colour_pixel", MTL::PixelFormatRGBA32Float).get(),
         triangles);
    draw(span.get(), make_pipeline(device.get(), "colour_span", MTL::PixelFormatRGBA32Float).get(),
         triangles);
    const auto a = read_rgba32f(per_pixel.get()), b = read_rgba32f(span.get());
    ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float4)), 0);
    int drawn = 0, kept_clear = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 150; ++x) {
            const float4& p = b[y * 150 + x];
            const bool clear = p == float4{0.25f, 0.5f, 0.75f, 1.0f};
            drawn += clear ? 0 : 1;
            if (discarded(x, y)) kept_clear += clear ? 1 : 0;
            if (discarded(x, y)) {
                EXPECT_TRUE(clear) << "discarded pixel " << x << "," << y;
            }
        }
    }
    EXPECT_GT(drawn, 1000);
    EXPECT_GT(kept_clear, 200);
}

// Rows of varyings without a slope along x take one value for the whole row, kept from span to span while it
// holds: the same bits as each pixel's plane evaluation, for flat colours (also 0, -0, NaN and infinite),
// colours changing down the triangle only (from 0 and -0, with a vertex on a row of pixel centres), slanted
// gradients, and a flat colour drawn again after a gradient.
TEST_F(SpanShading, RowShortcutsDrawTheBitsOfTheGeneralPath) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<WVertex> triangles = {
        // Down the quad only: red from 0, green -0 throughout, blue flat, alpha rising.
        {2, 2.5f, 1, 0, -0.0f, 1, 0.25f},
        {90, 2.5f, 1, 0, -0.0f, 1, 0.25f},
        {2, 30, 1, 0.5f, -0.0f, 1, 0.75f},
        {90, 2.5f, 1, 0, -0.0f, 1, 0.25f},
        {90, 30, 1, 0.5f, -0.0f, 1, 0.75f},
        {2, 30, 1, 0.5f, -0.0f, 1, 0.75f},
        // Flat, with non-finite channels.
        {95, 1, 1, nan, inf, -inf, 0.3f},
        {148, 20, 1, nan, inf, -inf, 0.3f},
        {100, 38, 1, nan, inf, -inf, 0.3f},
        // Slanted gradients, and a flat zero.
        {10, 31, 1, 0.1f, 0.0f, 0.9f, 1},
        {140, 33, 1, 0.8f, 0.0f, -0.2f, 0},
        {60, 39, 1, -0.4f, 0.0f, 2.0f, 0.5f},
    };
    // Zeros flat and growing from a vertex, in every vertex order: the planes' zero slopes take both signs.
    std::vector<WVertex> zeros = triangles;
    const float corners[3][2] = {{8, 24}, {40, 4}, {30, 39}};
    int orders[3] = {0, 1, 2};
    int n = 0;
    do {
        for (int k = 0; k < 3; ++k) {
            const float* c = corners[orders[k]];
            const float rise = orders[k] == 2 ? 0.5f : 0.0f;
            zeros.push_back({c[0] + 18.0f * n, c[1], 1, -0.0f, 0.0f, rise, -rise});
        }
        ++n;
    } while (std::next_permutation(orders, orders + 3));
    // A flat colour, a slanted gradient over the same rows, then the flat colour again: a row's values left
    // by a fill do not outlast the gradient's.
    for (const WVertex& v : std::vector<WVertex>{{100, 5, 1, 0.3f, 0.6f, 0.9f, 1},
                                                 {145, 6, 1, 0.3f, 0.6f, 0.9f, 1},
                                                 {110, 36, 1, 0.3f, 0.6f, 0.9f, 1},
                                                 {100, 5, 1, 0.1f, 0.2f, 0.3f, 0.4f},
                                                 {145, 6, 1, 0.9f, 0.8f, 0.7f, 0.6f},
                                                 {110, 36, 1, 0.5f, 0.5f, 0.5f, 0.5f},
                                                 {100, 5, 1, 0.3f, 0.6f, 0.9f, 1},
                                                 {145, 6, 1, 0.3f, 0.6f, 0.9f, 1},
                                                 {110, 36, 1, 0.3f, 0.6f, 0.9f, 1}})
        zeros.push_back(v);
    std::vector<float4> stored[2];
    for (bool shortcuts : {false, true}) {
        auto target = render_test::make_target(device.get(), 150, 40, MTL::PixelFormatRGBA32Float);
        mtl_cpu::testing::set_raster_shortcuts(shortcuts);
        draw(target.get(), make_pipeline(device.get(), "colour_span", MTL::PixelFormatRGBA32Float).get(),
             zeros);
        mtl_cpu::testing::set_raster_shortcuts(true);
        stored[shortcuts] = read_rgba32f(target.get());
    }
    ASSERT_EQ(std::memcmp(stored[0].data(), stored[1].data(), stored[0].size() * sizeof(float4)), 0);
    // The quad's rows are drawn (a pixel not discarded), green 0 and blue 1.
    const float4& inside = stored[1][10 * 150 + 41];
    EXPECT_EQ(inside[1], 0.0f);
    EXPECT_EQ(inside[2], 1.0f);
}

// Spans of linear triangles state their varyings to functions that ask: every value lies within the stated
// error of the stated line, for texture coordinates of a picture at its own size (whose error stays a few
// ulps), values far from 0 with small slopes, tiny and huge values, and vertices between pixels;
// perspective-correct triangles, lines and points state nothing, nor does anything with the shortcuts off.
// Where the triangles' pixels' offsets are exact, their spans state lines too, which give every value's bits.
TEST_F(SpanShading, LinearSpansStateBoundsOfTheirVaryings) {
    constexpr float w = 3840, h = 3;
    auto quad = [](float x0, float y0, float x1, float y1, float depth, float4 a, float4 b, float4 c,
                   float4 d) {
        return std::vector<WVertex>{{x0, y0, 1, a[0], a[1], a[2], a[3]},
                                    {x1, y0, 1, b[0], b[1], b[2], b[3]},
                                    {x0, y1, depth, c[0], c[1], c[2], c[3]},
                                    {x1, y1, depth, d[0], d[1], d[2], d[3]}};
    };
    struct Case {
        const char* what;
        std::vector<WVertex> vertices;
        MTL::PrimitiveType type;
        bool stated;
    };
    const Case cases[] = {
        {"a picture at its own size",
         quad(0, 0, w, h, 1, {0, 0, -0.0f, 1}, {1, 0, -0.0f, 1}, {0, 1, -0.0f, 1}, {1, 1, -0.0f, 1}),
         MTL::PrimitiveTypeTriangleStrip, true},
        {"far from 0, small slopes",
         quad(0, 0, w, h, 1, {1e6f, -7, 3e30f, 1}, {1e6f + 3, 5, -3e30f, 1}, {1e6f, -7.5f, 3e30f, 1},
              {1e6f + 3, 6, -2e30f, 1}),
         MTL::PrimitiveTypeTriangleStrip, true},
        {"tiny values",
         quad(0, 0, w, h, 1, {1e-40f, 0, 0, 1}, {3e-40f, 1e-30f, 0, 1}, {0, 0, 0, 1}, {1e-40f, 0, 0, 1}),
         MTL::PrimitiveTypeTriangleStrip, true},
        {"vertices between pixels",
         {{0.3f, 0.6f, 1, 0.1f, 0.2f, 0.3f, 1},
          {3001.7f, 1.2f, 1, 0.9f, 0.4f, 0.7f, 1},
          {17.2f, 2.9f, 1, 0.5f, 1, 0, 1}},
         MTL::PrimitiveTypeTriangle,
         true},
        {"perspective", quad(0, 0, w, h, 3, {0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}),
         MTL::PrimitiveTypeTriangleStrip, false},
        {"lines",
         {{0.5f, 0.5f, 1, 0, 0, 0, 1}, {900.5f, 2.5f, 1, 1, 1, 1, 1}},
         MTL::PrimitiveTypeLine,
         false},
        {"points",
         {{10.5f, 1.5f, 1, 0, 0, 0, 1}, {20.5f, 1.5f, 1, 1, 1, 1, 1}},
         MTL::PrimitiveTypePoint,
         false},
    };
    for (bool shortcuts : {true, false}) {
        for (const Case& c : cases) {
            g_bounds = {};
            auto target = render_test::make_target(device.get(), w, h, MTL::PixelFormatRGBA32Float);
            mtl_cpu::testing::set_raster_shortcuts(shortcuts);
            draw(target.get(), make_pipeline(device.get(), "bounded_span", MTL::PixelFormatRGBA32Float).get(),
                 c.vertices, c.type);
            mtl_cpu::testing::set_raster_shortcuts(true);
            const bool stated = shortcuts && c.stated;
            EXPECT_EQ(g_bounds.misses, 0) << c.what;
            EXPECT_EQ(g_bounds.line_misses, 0) << c.what;
            EXPECT_EQ(g_bounds.lined > 0, stated) << c.what << ", shortcuts " << shortcuts;
            EXPECT_GT(stated ? g_bounds.stated : g_bounds.unstated, 0)
                << c.what << ", shortcuts " << shortcuts;
            EXPECT_EQ(stated ? g_bounds.unstated : g_bounds.stated, 0)
                << c.what << ", shortcuts " << shortcuts;
            // Within an ulp of 1: few enough that a 3840-wide picture's spans prove their texel centres.
            if (stated && &c == cases) {
                EXPECT_LE(g_bounds.largest_error, 0x1p-23);
            }
        }
    }
}

// A texel form that reads first values only is offered the rest of each row with those, exactly as the
// general path computes them; declined, the row goes on in spans of every value, the general path's bits: its
// texels are those of the draw with the shortcuts off, where no span is offered first values only.
TEST_F(SpanShading, DeclinedFirstValuesAreOfferedAgainWithEveryValue) {
    std::vector<uint8_t> stored[2];
    for (bool shortcuts : {false, true}) {
        g_first_value_offers = 0;
        g_long_offers = 0;
        g_first_value_misses = 0;
        g_line_misses = 0;
        stored[shortcuts] = drawn_rgba8("first_values_span", k_wide_triangles, shortcuts);
        if (shortcuts) {
            EXPECT_GT(g_first_value_offers, 10);
            EXPECT_GT(g_long_offers, 0);
        } else {
            EXPECT_EQ(g_first_value_offers, 0);
        }
        EXPECT_EQ(g_first_value_misses, 0);
        EXPECT_EQ(g_line_misses, 0);
    }
    EXPECT_EQ(stored[0], stored[1]);
}

// A texel form that asks for lines alone is offered the rows of wide triangles with first values only and the
// lines that give every value the general path computes, and nothing else: no statements, no lines on the
// spans of every value that follow a declined row, no offers of narrow triangles' rows; the texels are those
// of the draw with the shortcuts off.
TEST_F(SpanShading, RowsOfWideTrianglesAreOfferedWithTheirLines) {
    const std::vector<WVertex>& wide = k_wide_triangles;
    const std::vector<WVertex> narrow = {{100.3f, 0.2f, 1, 0.1f, 0.9f, 0.3f, 1},
                                         {160.1f, 3.1f, 1, 0.8f, 0.3f, 0.0f, 1},
                                         {101.7f, 6.9f, 1, 0.4f, 0.4f, 1, 1}};
    for (const auto* triangles : {&wide, &narrow}) {
        std::vector<uint8_t> stored[2];
        for (bool shortcuts : {false, true}) {
            g_lined_offers = 0;
            g_unlined_offers = 0;
            g_lined_misses = 0;
            g_lined_statements = 0;
            ++g_lined_draw;
            stored[shortcuts] = drawn_rgba8("lined_span", *triangles, shortcuts);
            const bool offered = shortcuts && triangles == &wide;
            EXPECT_EQ(g_lined_offers > 0, offered) << "shortcuts " << shortcuts;
            EXPECT_EQ(g_unlined_offers, 0);
            EXPECT_EQ(g_lined_misses, 0);
            EXPECT_EQ(g_lined_statements, 0);
        }
        EXPECT_EQ(stored[0], stored[1]);
    }
}

TEST_F(SpanShading, EightBitColourWritesRoundLikeTheFormatCodec) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float edge[] = {nan,
                          -inf,
                          -1.0f,
                          -0.0f,
                          0.0f,
                          0.5f / 255,
                          1.5f / 255,
                          127.5f / 255,
                          254.5f / 255,
                          std::nextafter(0.5f / 255, 0.0f),
                          0.49999997f / 255,
                          0.999f,
                          1.0f,
                          1.0001f,
                          2.0f,
                          inf};
    std::vector<float4> table(k_table_size);
    for (int i = 0; i < k_table_size; ++i) {
        const auto pick = [&](int k) { return edge[(i * 7 + k * 3) % std::size(edge)]; };
        table[i] = {pick(0), pick(1), pick(2), pick(3)};
    }
    for (MTL::PixelFormat format :
         {MTL::PixelFormatRGBA8Unorm, MTL::PixelFormatBGRA8Unorm, MTL::PixelFormatRGBA16Float}) {
        auto target = render_test::make_target(device.get(), 16, 8, format);
        draw(target.get(), make_pipeline(device.get(), "table_span", format).get(), full_quad(target.get()),
             MTL::PrimitiveTypeTriangleStrip, false, table);
        const uint32_t bpp = mtl_cpu::pixel_format_info(format).bytes_per_pixel;
        std::vector<uint8_t> bytes(16 * 8 * bpp);
        target->getBytes(bytes.data(), 16 * bpp, MTL::Region(0, 0, 16, 8), 0);
        for (int n = 0; n < 16 * 8; ++n) {
            uint8_t expected[8] = {};
            mtl_cpu::encode_texel(format, table[n % k_table_size], expected);
            EXPECT_EQ(std::memcmp(bytes.data() + n * bpp, expected, bpp), 0)
                << "format " << format << " pixel " << n;
        }
    }
}

using F = MTL::BlendFactor;
using O = MTL::BlendOperation;

struct BlendCase {
    F src_rgb, dst_rgb, src_a, dst_a;
    O op_rgb, op_a;
    MTL::ColorWriteMask mask;
};

const BlendCase blend_cases[] = {
    {MTL::BlendFactorSourceAlpha, MTL::BlendFactorOneMinusSourceAlpha, MTL::BlendFactorOne,
     MTL::BlendFactorOneMinusSourceAlpha, MTL::BlendOperationAdd, MTL::BlendOperationAdd,
     MTL::ColorWriteMaskAll},
    {MTL::BlendFactorSourceColor, MTL::BlendFactorOneMinusDestinationColor, MTL::BlendFactorDestinationAlpha,
     MTL::BlendFactorZero, MTL::BlendOperationSubtract, MTL::BlendOperationReverseSubtract,
     MTL::ColorWriteMaskAll},
    {MTL::BlendFactorSourceAlphaSaturated, MTL::BlendFactorBlendColor, MTL::BlendFactorSourceAlphaSaturated,
     MTL::BlendFactorOneMinusBlendAlpha, MTL::BlendOperationAdd, MTL::BlendOperationMax,
     MTL::ColorWriteMaskAll},
    {MTL::BlendFactorOneMinusSourceColor, MTL::BlendFactorDestinationColor, MTL::BlendFactorBlendAlpha,
     MTL::BlendFactorOneMinusDestinationAlpha, MTL::BlendOperationMin, MTL::BlendOperationAdd,
     static_cast<MTL::ColorWriteMask>(MTL::ColorWriteMaskRed | MTL::ColorWriteMaskAlpha)},
    {MTL::BlendFactorOneMinusBlendColor, MTL::BlendFactorOne, MTL::BlendFactorOneMinusSourceAlpha,
     MTL::BlendFactorOneMinusBlendAlpha, MTL::BlendOperationReverseSubtract, MTL::BlendOperationSubtract,
     MTL::ColorWriteMaskAll},
};

// The blend colour the fixture's passes set.
const float4 blend_constant{0.3f, 0.6f, 0.9f, 0.45f};

mtl_cpu::ColorAttachmentDescription blend_of(const BlendCase& c) {
    mtl_cpu::ColorAttachmentDescription blend;
    blend.blending = true;
    blend.source_rgb = c.src_rgb, blend.destination_rgb = c.dst_rgb;
    blend.source_alpha = c.src_a, blend.destination_alpha = c.dst_a;
    blend.rgb_operation = c.op_rgb, blend.alpha_operation = c.op_a;
    blend.write_mask = c.mask;
    return blend;
}

// Channel ch of a blended pixel from the factor and operation definitions.
float reference_blend(const BlendCase& c, int ch, const float4& src, const float4& d) {
    const float4& k = blend_constant;
    auto factor = [&](F f) {
        switch (f) {
            case MTL::BlendFactorZero:
                return 0.0f;
            case MTL::BlendFactorOne:
                return 1.0f;
            case MTL::BlendFactorSourceColor:
                return src[ch];
            case MTL::BlendFactorOneMinusSourceColor:
                return 1.0f - src[ch];
            case MTL::BlendFactorSourceAlpha:
                return src[3];
            case MTL::BlendFactorOneMinusSourceAlpha:
                return 1.0f - src[3];
            case MTL::BlendFactorDestinationColor:
                return d[ch];
            case MTL::BlendFactorOneMinusDestinationColor:
                return 1.0f - d[ch];
            case MTL::BlendFactorDestinationAlpha:
                return d[3];
            case MTL::BlendFactorOneMinusDestinationAlpha:
                return 1.0f - d[3];
            case MTL::BlendFactorSourceAlphaSaturated:
                return ch == 3 ? 1.0f : std::min(src[3], 1.0f - d[3]);
            case MTL::BlendFactorBlendColor:
                return k[ch];
            case MTL::BlendFactorOneMinusBlendColor:
                return 1.0f - k[ch];
            case MTL::BlendFactorBlendAlpha:
                return k[3];
            default:
                return 1.0f - k[3];
        }
    };
    const MTL::ColorWriteMask channel_bits[] = {MTL::ColorWriteMaskRed, MTL::ColorWriteMaskGreen,
                                                MTL::ColorWriteMaskBlue, MTL::ColorWriteMaskAlpha};
    if (!(c.mask & channel_bits[ch])) return d[ch];
    const bool alpha = ch == 3;
    const float s = src[ch], sf = factor(alpha ? c.src_a : c.src_rgb),
                df = factor(alpha ? c.dst_a : c.dst_rgb);
    switch (alpha ? c.op_a : c.op_rgb) {
        case MTL::BlendOperationSubtract:
            return s * sf - d[ch] * df;
        case MTL::BlendOperationReverseSubtract:
            return d[ch] * df - s * sf;
        case MTL::BlendOperationMin:
            return std::min(s, d[ch]);
        case MTL::BlendOperationMax:
            return std::max(s, d[ch]);
        default:
            return s * sf + d[ch] * df;
    }
}

TEST_F(SpanShading, BlendingFollowsItsFactorsOperationsAndWriteMask) {
    const float4 src{0.6f, 0.3f, 0.9f, 0.25f};
    constexpr int w = 8, h = 4;
    std::vector<float4> destination(w * h);
    for (int i = 0; i < w * h; ++i)
        destination[i] = {0.1f * (i % 7), 0.05f * (i % 11), 1.0f - 0.03f * i, 0.02f * i};
    const std::vector<float4> table(k_table_size, src);
    for (const BlendCase& c : blend_cases) {
        auto target = render_test::make_target(device.get(), w, h, MTL::PixelFormatRGBA32Float);
        target->replaceRegion(MTL::Region(0, 0, w, h), 0, destination.data(), w * sizeof(float4));
        draw(target.get(),
             make_pipeline(device.get(), "table_span", MTL::PixelFormatRGBA32Float, blend_of(c)).get(),
             full_quad(target.get()), MTL::PrimitiveTypeTriangleStrip, true, table);
        const auto out = read_rgba32f(target.get());
        for (int i = 0; i < w * h; ++i) {
            for (int ch = 0; ch < 4; ++ch) {
                EXPECT_FLOAT_EQ(out[i][ch], reference_blend(c, ch, src, destination[i]))
                    << "case " << (&c - blend_cases) << " pixel " << i << " channel " << ch;
            }
        }
    }
}

// 8-bit targets blend neighbouring pixels together: every pixel, also the last one of an odd row, in either
// byte order, blends its own colour with its own destination texel.
TEST_F(SpanShading, EightBitTargetsBlendEveryPixelWithItsOwnTexel) {
    constexpr int w = 7, h = 3;
    std::vector<float4> table(k_table_size);
    for (int i = 0; i < k_table_size; ++i)
        table[i] = {0.013f * i, 1.0f - 0.011f * i, 0.5f + 0.007f * (i % 9), 0.015f * i};
    std::vector<uint8_t> destination(w * h * 4);
    for (size_t i = 0; i < destination.size(); ++i) destination[i] = static_cast<uint8_t>(i * 37 + 11);
    for (MTL::PixelFormat format : {MTL::PixelFormatRGBA8Unorm, MTL::PixelFormatBGRA8Unorm}) {
        const bool bgra = format == MTL::PixelFormatBGRA8Unorm;
        for (const BlendCase& c : blend_cases) {
            auto target = render_test::make_target(device.get(), w, h, format);
            target->replaceRegion(MTL::Region(0, 0, w, h), 0, destination.data(), w * 4);
            draw(target.get(), make_pipeline(device.get(), "table_span", format, blend_of(c)).get(),
                 full_quad(target.get()), MTL::PrimitiveTypeTriangleStrip, true, table);
            std::vector<uint8_t> out(w * h * 4);
            target->getBytes(out.data(), w * 4, MTL::Region(0, 0, w, h), 0);
            for (int i = 0; i < w * h; ++i) {
                const uint8_t* d8 = destination.data() + 4 * i;
                const int byte_of[4] = {bgra ? 2 : 0, 1, bgra ? 0 : 2, 3};
                float4 d;
                for (int ch = 0; ch < 4; ++ch) d[ch] = d8[byte_of[ch]] / 255.0f;
                for (int ch = 0; ch < 4; ++ch) {
                    const float expected =
                        std::clamp(reference_blend(c, ch, table[i % k_table_size], d), 0.0f, 1.0f);
                    EXPECT_NEAR(out[4 * i + byte_of[ch]], expected * 255.0f, 0.5f + 1e-3f)
                        << "format " << format << " case " << (&c - blend_cases) << " pixel " << i
                        << " channel " << ch;
                }
            }
        }
    }
}

// Straight alpha over 8-bit targets stores exactly the blend's bytes, c * a + d * (1 - a) per colour channel
// and a + d * (1 - a) for alpha, encoded, and the same with the opaque shortcut as without: also for opaque
// colours (alpha exactly 1, which replace the texel unread), next to alphas just below 1, 0 and between, with
// colour channels 0, -0, negative, beyond 1, NaN and infinite, in pairs and in odd spans, in both byte
// orders.
TEST_F(SpanShading, StraightAlphaOverEightBitTargetsStoresTheBlendExactly) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float colours[] = {0.0f, -0.0f, 0.3f, -0.5f, 1.0f, 1.7f, nan, inf, -inf, 254.5f / 255};
    const float alphas[] = {1.0f, 1.0f, std::nextafter(1.0f, 0.0f), 0.0f, 0.6f, 1.0f, 1.0f, nan, 1.0f};
    std::vector<float4> table(k_table_size);
    for (int i = 0; i < k_table_size; ++i) {
        const auto pick = [&](int k) { return colours[(i * 3 + k * 7) % std::size(colours)]; };
        table[i] = {pick(0), pick(1), pick(2), alphas[i % std::size(alphas)]};
    }
    constexpr int w = 13, h = 5;
    std::vector<uint8_t> destination(w * h * 4);
    for (size_t i = 0; i < destination.size(); ++i) destination[i] = static_cast<uint8_t>(i * 53 + 7);
    for (MTL::PixelFormat format : {MTL::PixelFormatRGBA8Unorm, MTL::PixelFormatBGRA8Unorm}) {
        std::vector<uint8_t> stored[2];
        for (bool shortcuts : {false, true}) {
            auto target = render_test::make_target(device.get(), w, h, format);
            target->replaceRegion(MTL::Region(0, 0, w, h), 0, destination.data(), w * 4);
            mtl_cpu::testing::set_raster_shortcuts(shortcuts);
            draw(target.get(),
                 make_pipeline(device.get(), "table_span", format, blend_of(blend_cases[0])).get(),
                 full_quad(target.get()), MTL::PrimitiveTypeTriangleStrip, true, table);
            mtl_cpu::testing::set_raster_shortcuts(true);
            stored[shortcuts].resize(w * h * 4);
            target->getBytes(stored[shortcuts].data(), w * 4, MTL::Region(0, 0, w, h), 0);
        }
        EXPECT_EQ(stored[0], stored[1])
            << "format " << format << ": the opaque shortcut and the general path";
        const std::vector<uint8_t>& out = stored[1];
        for (int i = 0; i < w * h; ++i) {
            float4 d;
            mtl_cpu::decode_texel(format, destination.data() + 4 * i, d);
            const float4& c = table[i % k_table_size];
            const float a = c[3];
            float4 blended;
            for (int ch = 0; ch < 3; ++ch) blended[ch] = c[ch] * a + d[ch] * (1.0f - a);
            blended[3] = a * 1.0f + d[3] * (1.0f - a);
            uint8_t expected[4];
            mtl_cpu::encode_texel(format, blended, expected);
            EXPECT_EQ(std::memcmp(out.data() + 4 * i, expected, 4), 0)
                << "format " << format << " pixel " << i;
        }
    }
}

// Spans going straight alpha over 8-bit targets eight pixels at a time store the bytes of the pairs: spans of
// every length from 1 up (a triangle's rows), starting anywhere in a block, ending inside the row and at its
// last texel, with alphas 0, 1/255, just below 1, exactly 1 and NaN, colours beyond [0, 1], in both byte
// orders; other blends are untouched.
TEST_F(SpanShading, StraightAlphaOverInBlocksStoresTheBytesOfThePairs) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float alphas[] = {0.0f, 1.0f / 255, 0.5f, std::nextafter(1.0f, 0.0f), 1.0f, 1.0f, nan, 0.25f, 1.0f};
    std::vector<float4> table(k_table_size);
    for (int i = 0; i < k_table_size; ++i)
        table[i] = {0.017f * i - 0.1f, 1.0f - 0.013f * i, (i % 5) * 0.3f, alphas[i % std::size(alphas)]};
    constexpr int w = 61, h = 23;
    std::vector<uint8_t> destination(w * h * 4);
    for (size_t i = 0; i < destination.size(); ++i) destination[i] = static_cast<uint8_t>(i * 29 + 3);
    // A triangle whose rows grow from one pixel to the whole width, and one ending inside the rows.
    const std::vector<WVertex> triangles = {{0, 0, 1, 0, 0, 0, 0},     {w, h, 1, 0, 0, 0, 0},
                                            {0, h, 1, 0, 0, 0, 0},     {3.5f, 0, 1, 0, 0, 0, 0},
                                            {40.2f, 0, 1, 0, 0, 0, 0}, {40.2f, 9.7f, 1, 0, 0, 0, 0}};
    for (MTL::PixelFormat format : {MTL::PixelFormatRGBA8Unorm, MTL::PixelFormatBGRA8Unorm}) {
        for (const BlendCase& c : blend_cases) {
            std::vector<uint8_t> stored[2];
            for (bool shortcuts : {false, true}) {
                auto target = render_test::make_target(device.get(), w, h, format);
                target->replaceRegion(MTL::Region(0, 0, w, h), 0, destination.data(), w * 4);
                mtl_cpu::testing::set_raster_shortcuts(shortcuts);
                draw(target.get(), make_pipeline(device.get(), "table_span", format, blend_of(c)).get(),
                     triangles, MTL::PrimitiveTypeTriangle, true, table);
                mtl_cpu::testing::set_raster_shortcuts(true);
                stored[shortcuts].resize(w * h * 4);
                target->getBytes(stored[shortcuts].data(), w * 4, MTL::Region(0, 0, w, h), 0);
            }
            EXPECT_EQ(stored[0], stored[1]) << "format " << format << " case " << (&c - blend_cases);
            EXPECT_NE(stored[1], destination) << "format " << format << " case " << (&c - blend_cases);
        }
    }
}

// Colours blended over 8-bit texels outside a draw (a fragment function's over form) store the bytes of the
// blend's definition: c * a + d * (1 - a) per colour channel and a + d * (1 - a) for alpha, encoded, also
// with the colours first times factors and for one colour over all texels: runs of every length up to a few
// blocks, alphas 0, 1/255, just below 1, 1 and NaN, colours beyond [0, 1], in both byte orders.
TEST(BlendOverUnorm8, StoresTheBlendOfItsDefinition) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float alphas[] = {0.0f, 1.0f / 255, 0.5f, std::nextafter(1.0f, 0.0f), 1.0f, nan, 0.8f};
    constexpr int most = 37;
    std::vector<float4> colours(most);
    std::vector<float> factors[4];
    for (int i = 0; i < most; ++i) {
        colours[i] = {0.031f * i - 0.2f, 1.0f - 0.027f * i, (i % 4) * 0.4f, alphas[i % std::size(alphas)]};
        for (int k = 0; k < 4; ++k)
            factors[k].push_back(k == 3 ? (i % 3 == 0 ? 1.0f : 0.7f) : 0.1f * (i % 11));
    }
    const float* const tint[4] = {factors[0].data(), factors[1].data(), factors[2].data(), factors[3].data()};
    std::vector<uint8_t> destination(most * 4);
    for (size_t i = 0; i < destination.size(); ++i) destination[i] = static_cast<uint8_t>(i * 71 + 5);
    for (const mtl_cpu::Unorm8Order order : {mtl_cpu::Unorm8Order::rgba, mtl_cpu::Unorm8Order::bgra}) {
        const MTL::PixelFormat format =
            order == mtl_cpu::Unorm8Order::bgra ? MTL::PixelFormatBGRA8Unorm : MTL::PixelFormatRGBA8Unorm;
        for (int count = 1; count <= most; ++count) {
            for (int form = 0; form < 3; ++form) {  // colours, colours times factors, one colour
                std::vector<uint8_t> texels = destination;
                auto* at = reinterpret_cast<std::byte*>(texels.data());
                if (form == 2) {
                    mtl_cpu::blend_over_unorm8(colours[count - 1], count, order, at);
                } else {
                    mtl_cpu::blend_over_unorm8(colours.data(), form == 1 ? tint : nullptr, count, order, at);
                }
                for (int i = 0; i < most; ++i) {
                    uint8_t expected[4];
                    std::memcpy(expected, destination.data() + 4 * i, 4);
                    if (i < count) {
                        float4 c = colours[form == 2 ? count - 1 : i], d;
                        for (int k = 0; form == 1 && k < 4; ++k) c[k] = factors[k][i] * c[k];
                        mtl_cpu::decode_texel(format, destination.data() + 4 * i, d);
                        const float a = c[3];
                        float4 blended;
                        for (int k = 0; k < 3; ++k) blended[k] = c[k] * a + d[k] * (1.0f - a);
                        blended[3] = a * 1.0f + d[3] * (1.0f - a);
                        mtl_cpu::encode_texel(format, blended, expected);
                    }
                    ASSERT_EQ(std::memcmp(texels.data() + 4 * i, expected, 4), 0)
                        << "order " << static_cast<int>(order) << " count " << count << " form " << form
                        << " texel " << i;
                }
            }
        }
    }
}

// A fragment function with a texel form writes texels only into 8-bit targets it replaces (not when blending,
// masking channels or into other formats), or also goes straight alpha over where its texel form writes only
// opaque spans; every draw stores the same bytes with texel forms as without: a texture drawn at its own
// size (copied texels) and scaled (opaque texels, with translucent rows the colour form blends), with both
// filters, into both byte orders.
TEST_F(SpanShading, TexelFormsWriteOnlyWhereTheDrawReplacesAnEightBitTarget) {
    constexpr int w = 37, h = 9;
    auto source = render_test::make_target(device.get(), w, h, MTL::PixelFormatRGBA8Unorm);
    std::vector<uint8_t> texels(w * h * 4);
    // Opaque in the top six rows.
    for (size_t i = 0; i < texels.size(); ++i) {
        texels[i] =
            i % 4 == 3 && i / 4 < 6 * w ? 255 : static_cast<uint8_t>(((i / 4) * 5 + (i % 4) * 67) % 256);
    }
    source->replaceRegion(MTL::Region(0, 0, w, h), 0, texels.data(), w * 4);
    const std::vector<WVertex> quad = {
        {0, 0, 1, 0, 0, 0, 0}, {w, 0, 1, 1, 0, 0, 0}, {0, h, 1, 0, 1, 0, 0}, {w, h, 1, 1, 1, 0, 0}};
    // The texture over a part of the target two thirds its size: scaled samples.
    const std::vector<WVertex> scaled = {{3, 1, 1, 0, 0, 0, 0},
                                         {3 + w * 2 / 3.0f, 1, 1, 1, 0, 0, 0},
                                         {3, 1 + h * 2 / 3.0f, 1, 0, 1, 0, 0},
                                         {3 + w * 2 / 3.0f, 1 + h * 2 / 3.0f, 1, 1, 1, 0, 0}};
    mtl_cpu::ColorAttachmentDescription masked;
    masked.write_mask = static_cast<MTL::ColorWriteMask>(MTL::ColorWriteMaskRed | MTL::ColorWriteMaskGreen);
    const mtl_cpu::ColorAttachmentDescription over = blend_of(blend_cases[0]),
                                              other = blend_of(blend_cases[1]);
    struct Case {
        const char* what;
        const char* fragment;
        const std::vector<WVertex>& vertices;
        MTL::PixelFormat format;
        mtl_cpu::ColorAttachmentDescription blend;
        bool texels;
    };
    const Case cases[] = {
        {"RGBA8 replaced", "texture_span", quad, MTL::PixelFormatRGBA8Unorm, {}, true},
        {"BGRA8 replaced", "texture_span", quad, MTL::PixelFormatBGRA8Unorm, {}, true},
        {"blended", "texture_span", quad, MTL::PixelFormatRGBA8Unorm, over, false},
        {"channels masked", "texture_span", quad, MTL::PixelFormatBGRA8Unorm, masked, false},
        {"float target", "texture_span", quad, MTL::PixelFormatRGBA16Float, {}, false},
        {"opaque, RGBA8 replaced", "opaque_texture_span", scaled, MTL::PixelFormatRGBA8Unorm, {}, true},
        {"opaque, RGBA8 alpha over", "opaque_texture_span", scaled, MTL::PixelFormatRGBA8Unorm, over, true},
        {"opaque, BGRA8 alpha over", "opaque_texture_span", scaled, MTL::PixelFormatBGRA8Unorm, over, true},
        {"opaque, other blend", "opaque_texture_span", scaled, MTL::PixelFormatBGRA8Unorm, other, false},
        {"opaque, channels masked", "opaque_texture_span", scaled, MTL::PixelFormatRGBA8Unorm, masked, false},
        {"opaque, float target", "opaque_texture_span", scaled, MTL::PixelFormatRGBA16Float, over, false},
    };
    for (auto filter : {MTL::SamplerMinMagFilterNearest, MTL::SamplerMinMagFilterLinear}) {
        Ref<MTL::SamplerDescriptor> sd(MTL::SamplerDescriptor::alloc()->init());
        sd->setMinFilter(filter);
        sd->setMagFilter(filter);
        Ref<MTL::SamplerState> sampler(device->newSamplerState(sd.get()));
        for (const Case& c : cases) {
            const auto pipeline = make_pipeline(device.get(), c.fragment, c.format, c.blend);
            const size_t bpp = mtl_cpu::pixel_format_info(c.format).bytes_per_pixel;
            std::vector<uint8_t> stored[2];
            for (bool texel_forms : {false, true}) {
                auto target = render_test::make_target(device.get(), w, h, c.format);
                mtl_cpu::testing::set_fragment_texel_writes(texel_forms);
                g_texel_spans = 0;
                render_test::Pass pass(device.get(), target.get(), {0.25, 0.5, 0.75, 1.0});
                pass.encoder->setRenderPipelineState(pipeline.get());
                pass.encoder->setFragmentTexture(source.get(), 0);
                pass.encoder->setFragmentSamplerState(sampler.get(), 0);
                Ref<MTL::Buffer> buffer(device->newBuffer(
                    c.vertices.data(), c.vertices.size() * sizeof(WVertex), MTL::ResourceStorageModeShared));
                pass.encoder->setVertexBuffer(buffer.get(), 0, 0);
                pass.encoder->drawPrimitives(MTL::PrimitiveTypeTriangleStrip, NS::UInteger(0),
                                             c.vertices.size());
                pass.finish();
                mtl_cpu::testing::set_fragment_texel_writes(true);
                ASSERT_EQ(pass.buffer->status(), MTL::CommandBufferStatusCompleted) << c.what;
                EXPECT_EQ(g_texel_spans > 0, texel_forms && c.texels) << c.what << " filter " << filter;
                stored[texel_forms].resize(w * h * bpp);
                target->getBytes(stored[texel_forms].data(), w * bpp, MTL::Region(0, 0, w, h), 0);
            }
            EXPECT_EQ(stored[0], stored[1]) << c.what << " filter " << filter;
        }
    }
}

}  // namespace
