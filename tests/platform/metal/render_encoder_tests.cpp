// Tests of the stand-in's render encoder and rasteriser: coverage rule, lines and points, blending,
// depth and stencil, scissor, viewport, fill mode and load actions.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "render_test_support.h"

namespace {

using render_test::Pass;
using render_test::Vertex;

// Builds a vertex with point size 1. Depth is the last parameter here although z is the third
// field of Vertex, so that calls which don't care about depth can leave it out.
Vertex v(float x, float y, float r = 1, float g = 1, float b = 1, float a = 1, float z = 0) {
    return {x, y, z, 1.0f, r, g, b, a};
}

// Additive blending: every covered pixel adds the vertex colour once.
render_test::PipelineOptions additive() {
    // With both factors at one, the target sums what is drawn. A vertex red of 1/255 then turns
    // the red channel into a count of how often the pixel was covered.
    render_test::PipelineOptions o;
    o.blending = true;
    o.source = MTL::BlendFactorOne;
    o.destination = MTL::BlendFactorOne;
    return o;
}

// The pool is declared before the device, so it is built first and destroyed last, and it stays in
// place for the whole test body. Tests read results through red(), whose index is y * width + x.
class RenderEncoderTest : public ::testing::Test {
protected:
    PoolScope pool;
    Ref<MTL::Device> device{MTL::CreateSystemDefaultDevice()};

    // Red channel of every pixel of an RGBA8 target.
    static std::vector<int> red(MTL::Texture* t) {
        const auto px = render_test::read_rgba8(t);
        std::vector<int> out(t->width() * t->height());
        for (size_t i = 0; i < out.size(); ++i) out[i] = px[i * 4];
        return out;
    }
};

TEST_F(RenderEncoderTest, TopLeftRuleTakesPixelCentresOnTopAndLeftEdgesOnly) {
    auto target = render_test::make_target(device.get(), 10, 8);
    auto pipeline = render_test::make_pipeline(device.get());
    Pass pass(device.get(), target.get());
    pass.encoder->setRenderPipelineState(pipeline.get());
    // A rectangle whose edges pass exactly through pixel centres: x 2.5..6.5, y 1.5..4.5.
    pass.draw(MTL::PrimitiveTypeTriangleStrip, {v(2.5f, 1.5f), v(6.5f, 1.5f), v(2.5f, 4.5f), v(6.5f, 4.5f)});
    pass.finish();
    const auto r = red(target.get());
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 10; ++x) {
            // Pixel 2 has its centre at 2.5, exactly on the left edge, and counts as covered;
            // pixel 6 has its centre at 6.5 on the right edge and doesn't. In the same way row 1
            // is drawn and row 4 is not, which leaves 4 by 3 pixels.
            const bool inside = x >= 2 && x <= 5 && y >= 1 && y <= 3;
            EXPECT_EQ(r[y * 10 + x], inside ? 255 : 0) << x << "," << y;
        }
    }
}

TEST_F(RenderEncoderTest, SharedEdgesOfAFanCoverEveryPixelExactlyOnce) {
    constexpr int size = 48;
    auto target = render_test::make_target(device.get(), size, size);
    auto pipeline = render_test::make_pipeline(device.get(), additive());
    // A 20-gon around an off-grid centre, cut into a fan, drawn as separate triangles in both windings.
    std::mt19937 rng(7);
    // The jitter makes the edge slopes irregular, and the fixed seed keeps the polygon the same
    // between runs.
    std::uniform_real_distribution<float> jitter(-0.3f, 0.3f);
    const float cx = 23.37f, cy = 24.81f;
    std::vector<std::pair<float, float>> ring;
    for (int i = 0; i < 20; ++i) {
        const float a = 2.0f * 3.14159265f * i / 20;
        ring.push_back({cx + 19.0f * std::cos(a) + jitter(rng), cy + 19.0f * std::sin(a) + jitter(rng)});
    }
    const float unit = 1.0f / 255.0f;
    std::vector<Vertex> tris;
    for (int i = 0; i < 20; ++i) {
        const auto [ax, ay] = ring[i];
        // The modulo joins the last ring point to the first, which closes the fan.
        const auto [bx, by] = ring[(i + 1) % 20];
        // Odd and even triangles swap their last two points. Neighbours therefore have opposite
        // windings, and the rule for a shared edge must not depend on the direction in which it is
        // walked.
        if (i % 2) {
            tris.insert(tris.end(), {v(cx, cy, unit), v(ax, ay, unit), v(bx, by, unit)});
        } else {
            tris.insert(tris.end(), {v(cx, cy, unit), v(bx, by, unit), v(ax, ay, unit)});
        }
    }
    Pass pass(device.get(), target.get());
    pass.encoder->setRenderPipelineState(pipeline.get());
    pass.draw(MTL::PrimitiveTypeTriangle, tris);
    pass.finish();
    const auto r = red(target.get());
    int covered = 0;
    for (int value : r) {
        // This catches overlaps alone, since a missed pixel reads 0 and passes. Missed pixels
        // lower the sum, which is compared with the area below.
        EXPECT_LE(value, 1) << "a pixel was drawn by two triangles";
        covered += value;
    }
    // The polygon's area is about 1117 pixels; a gap or overlap along 20 shared edges would show above.
    EXPECT_NEAR(covered, 20 * 0.5 * 19 * 19 * std::sin(2 * 3.14159265 / 20), 40);
}

TEST_F(RenderEncoderTest, LineStripOutlineDrawsEachPixelOnceAndClosesTheLoop) {
    auto target = render_test::make_target(device.get(), 16, 12);
    auto pipeline = render_test::make_pipeline(device.get(), additive());
    Pass pass(device.get(), target.get());
    pass.encoder->setRenderPipelineState(pipeline.get());
    // A pixel drawn once reads 100, one drawn twice 200 and a missed one 0, so each kind of
    // mistake shows its own value.
    const float u = 100.0f / 255.0f;
    // The first and last vertices are the same point. Each segment must leave one of its end
    // pixels to its neighbour: if both ends were drawn, the corners would read 200, and if neither
    // were, they would read 0.
    pass.draw(MTL::PrimitiveTypeLineStrip,
              {v(2.5f, 2.5f, u), v(12.5f, 2.5f, u), v(12.5f, 9.5f, u), v(2.5f, 9.5f, u), v(2.5f, 2.5f, u)});
    pass.finish();
    const auto r = red(target.get());
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool on =
                ((y == 2 || y == 9) && x >= 2 && x <= 12) || ((x == 2 || x == 12) && y >= 2 && y <= 9);
            EXPECT_EQ(r[y * 16 + x], on ? 100 : 0) << x << "," << y;
        }
    }
}

TEST_F(RenderEncoderTest, PointsCoverTheirSquare) {
    auto target = render_test::make_target(device.get(), 8, 8);
    auto pipeline = render_test::make_pipeline(device.get());
    Pass pass(device.get(), target.get());
    pass.encoder->setRenderPipelineState(pipeline.get());
    Vertex big = v(4.0f, 4.0f);
    // A square of side 2 centred on (4, 4) spans 3 to 5, which holds the pixel centres 3.5 and 4.5
    // on each axis. The other point keeps size 1 and fills just pixel (0, 0).
    big.point_size = 2.0f;
    pass.draw(MTL::PrimitiveTypePoint, {v(0.5f, 0.5f), big});
    pass.finish();
    const auto r = red(target.get());
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool on = (x == 0 && y == 0) || (x >= 3 && x <= 4 && y >= 3 && y <= 4);
            EXPECT_EQ(r[y * 8 + x], on ? 255 : 0) << x << "," << y;
        }
    }
}

TEST_F(RenderEncoderTest, SourceAlphaBlendingOverTheClearColour) {
    auto target = render_test::make_target(device.get(), 4, 4);
    render_test::PipelineOptions o;
    o.blending = true;
    // make_pipeline uses the same factors for alpha as for colour, so source alpha is multiplied
    // by itself. The result is 0.0625 + 0.75 = 0.8125, or about 207 of 255.
    o.source = MTL::BlendFactorSourceAlpha;
    o.destination = MTL::BlendFactorOneMinusSourceAlpha;
    auto pipeline = render_test::make_pipeline(device.get(), o);
    Pass pass(device.get(), target.get(), MTL::ClearColor(0, 0, 1, 1));
    pass.encoder->setRenderPipelineState(pipeline.get());
    pass.draw(MTL::PrimitiveTypeTriangleStrip, {v(0, 0, 1, 0, 0, 0.25f), v(4, 0, 1, 0, 0, 0.25f),
                                                v(0, 4, 1, 0, 0, 0.25f), v(4, 4, 1, 0, 0, 0.25f)});
    pass.finish();
    const auto px = render_test::read_rgba8(target.get());
    // Colour 0.25 red + 0.75 blue; alpha 0.25 * 0.25 + 1 * 0.75.
    EXPECT_NEAR(px[0], 64, 1);
    EXPECT_EQ(px[1], 0);
    EXPECT_NEAR(px[2], 191, 1);
    EXPECT_NEAR(px[3], 207, 1);
}

TEST_F(RenderEncoderTest, ScissorAndViewportLimitTheDrawnPixels) {
    auto target = render_test::make_target(device.get(), 12, 10);
    auto pipeline = render_test::make_pipeline(device.get());
    Pass pass(device.get(), target.get());
    pass.encoder->setRenderPipelineState(pipeline.get());
    // The rectangle is x, y, width, height, so drawing is limited to columns 2 to 5 and rows 3 to
    // 7 although the quad fills the target.
    pass.encoder->setScissorRect(MTL::ScissorRect{2, 3, 4, 5});
    pass.draw(MTL::PrimitiveTypeTriangleStrip,
              {v(0, 0, 1, 0, 0), v(12, 0, 1, 0, 0), v(0, 10, 1, 0, 0), v(12, 10, 1, 0, 0)});
    // A second quad through a viewport of the right half: the whole target squeezed into x 6..12.
    pass.encoder->setScissorRect(MTL::ScissorRect{0, 0, 12, 10});
    // pixel_vertex still scales by the full target size, so x from 0 to 12 fills clip space and
    // the viewport maps that onto columns 6 to 11. The height is unchanged, so the quad stays in
    // rows 8 and 9. The new state affects the draws that follow, not the one already encoded.
    pass.encoder->setViewport(MTL::Viewport{6, 0, 6, 10, 0, 1});
    pass.draw(MTL::PrimitiveTypeTriangleStrip,
              {v(0, 8, 0, 1), v(12, 8, 0, 1), v(0, 10, 0, 1), v(12, 10, 0, 1)});
    pass.finish();
    const auto px = render_test::read_rgba8(target.get());
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 12; ++x) {
            const uint8_t* p = &px[(y * 12 + x) * 4];
            const bool scissored = x >= 2 && x < 6 && y >= 3 && y < 8;
            const bool viewport = x >= 6 && y >= 8;
            EXPECT_EQ(p[0], scissored && !viewport ? 255 : 0) << x << "," << y;
            EXPECT_EQ(p[1], viewport ? 255 : 0) << x << "," << y;
        }
    }
}

TEST_F(RenderEncoderTest, ScissorOutsideTheTargetIsRefused) {
    auto target = render_test::make_target(device.get(), 4, 4);
    Pass pass(device.get(), target.get());
    // The rectangle reaches 2 + 4 = 6 on a target of 4. The setter returns no error, so the
    // refusal shows up in the status of the command buffer once it has finished.
    pass.encoder->setScissorRect(MTL::ScissorRect{2, 2, 4, 4});
    pass.finish();
    EXPECT_EQ(pass.buffer->status(), MTL::CommandBufferStatusError);
}

// Adds a small colour target, a matching depth and stencil texture, and a builder for
// depth-stencil states. The member initialisers use the device of the base fixture, which is
// already constructed when they run.
class StencilTest : public RenderEncoderTest {
protected:
    Ref<MTL::Texture> target = render_test::make_target(device.get(), 6, 6);
    Ref<MTL::Texture> depth =
        render_test::make_target(device.get(), 6, 6, MTL::PixelFormatDepth32Float_Stencil8);

    // With `stencil` false no stencil descriptor is attached, so just the depth settings are in
    // force.
    Ref<MTL::DepthStencilState> state(MTL::CompareFunction depth_compare, bool depth_write, bool stencil) {
        Ref<MTL::DepthStencilDescriptor> d(MTL::DepthStencilDescriptor::alloc()->init());
        d->setDepthCompareFunction(depth_compare);
        d->setDepthWriteEnabled(depth_write);
        if (stencil) {
            Ref<MTL::StencilDescriptor> s(MTL::StencilDescriptor::alloc()->init());
            // The test passes while the reference is greater than the stored value. With reference
            // 3 it passes at 0, 1 and 2, and fails once the pixel holds 3.
            s->setStencilCompareFunction(MTL::CompareFunctionGreater);
            s->setStencilFailureOperation(MTL::StencilOperationKeep);
            // Counts fragments that fail the depth test too. With a depth comparison of Always
            // this case doesn't arise.
            s->setDepthFailureOperation(MTL::StencilOperationIncrementClamp);
            s->setDepthStencilPassOperation(MTL::StencilOperationIncrementClamp);
            // Both faces share one descriptor, so the winding of a triangle makes no difference to
            // the count.
            d->setFrontFaceStencil(s.get());
            d->setBackFaceStencil(s.get());
        }
        return Ref<MTL::DepthStencilState>(device->newDepthStencilState(d.get()));
    }
};

TEST_F(StencilTest, StencilCountingDrawsEachPixelAtMostReferenceTimes) {
    auto o = additive();
    o.depth_stencil = MTL::PixelFormatDepth32Float_Stencil8;
    auto pipeline = render_test::make_pipeline(device.get(), o);
    auto ds = state(MTL::CompareFunctionAlways, false, true);
    Pass pass(device.get(), target.get(), {0, 0, 0, 0}, false, depth.get());
    pass.encoder->setRenderPipelineState(pipeline.get());
    pass.encoder->setDepthStencilState(ds.get());
    pass.encoder->setStencilReferenceValue(3);
    const float u = 10.0f / 255.0f;
    std::vector<Vertex> quads;
    // All five layers go into one draw call, so stencil updates must take effect from one triangle
    // to the next within the draw and not just between draws.
    for (int i = 0; i < 5; ++i) {
        quads.insert(quads.end(), {v(0, 0, u), v(6, 0, u), v(0, 6, u), v(0, 6, u), v(6, 0, u), v(6, 6, u)});
    }
    pass.draw(MTL::PrimitiveTypeTriangle, quads);
    pass.finish();
    // Three of the five layers pass, and 3 * 10 = 30. Without the stencil test the sum would be
    // 50.
    for (int value : red(target.get())) EXPECT_EQ(value, 30);
    std::vector<uint8_t> texels(6 * 6 * 8);
    depth->getBytes(texels.data(), 6 * 8, MTL::Region(0, 0, 6, 6), 0);
    // A texel is 8 bytes, with the depth float in bytes 0 to 3 and the stencil value in byte 4.
    // The count stops at 3 because failing fragments keep the stored value.
    for (int i = 0; i < 36; ++i) EXPECT_EQ(texels[i * 8 + 4], 3) << "stencil count of pixel " << i;
}

TEST_F(StencilTest, DepthLessKeepsTheNearerSurfaceWhateverTheOrder) {
    render_test::PipelineOptions o;
    o.depth_stencil = MTL::PixelFormatDepth32Float_Stencil8;
    auto pipeline = render_test::make_pipeline(device.get(), o);
    // Depth writing must be on: the near quad has to leave its 0.25 behind for the far one to be
    // compared with.
    auto ds = state(MTL::CompareFunctionLess, true, false);
    Pass pass(device.get(), target.get(), {0, 0, 0, 0}, false, depth.get());
    pass.encoder->setRenderPipelineState(pipeline.get());
    pass.encoder->setDepthStencilState(ds.get());
    auto quad = [](float x0, float x1, float z, float r, float g) {
        return std::vector<Vertex>{v(x0, 0, r, g, 0, 1, z), v(x1, 0, r, g, 0, 1, z), v(x0, 6, r, g, 0, 1, z),
                                   v(x1, 6, r, g, 0, 1, z)};
    };
    pass.draw(MTL::PrimitiveTypeTriangleStrip, quad(0, 4, 0.25f, 1, 0));  // near, red, drawn first
    pass.draw(MTL::PrimitiveTypeTriangleStrip, quad(2, 6, 0.75f, 0, 1));  // far, green
    pass.finish();
    const auto px = render_test::read_rgba8(target.get());
    for (int x = 0; x < 6; ++x) {
        // Row 3 stands for all rows, as the quads span the full height. They overlap in columns 2
        // and 3, where 0.75 is not less than the stored 0.25, so red stays. Columns 4 and 5 are
        // reached by the green quad alone.
        EXPECT_EQ(px[(3 * 6 + x) * 4 + 0], x < 4 ? 255 : 0) << x;
        EXPECT_EQ(px[(3 * 6 + x) * 4 + 1], x >= 4 ? 255 : 0) << x;
    }
}

TEST_F(RenderEncoderTest, FillModeLinesDrawsTriangleEdgesOnly) {
    auto target = render_test::make_target(device.get(), 12, 12);
    auto pipeline = render_test::make_pipeline(device.get());
    Pass pass(device.get(), target.get());
    pass.encoder->setRenderPipelineState(pipeline.get());
    pass.encoder->setTriangleFillMode(MTL::TriangleFillModeLines);
    // The strip forms triangles from vertices 0, 1, 2 and 1, 2, 3. Their common edge runs from
    // (10.5, 1.5) to (1.5, 10.5), where x + y is 12.
    pass.draw(MTL::PrimitiveTypeTriangleStrip,
              {v(1.5f, 1.5f), v(10.5f, 1.5f), v(1.5f, 10.5f), v(10.5f, 10.5f)});
    pass.finish();
    const auto r = red(target.get());
    EXPECT_EQ(r[1 * 12 + 5], 255);  // top edge
    EXPECT_EQ(r[5 * 12 + 1], 255);  // left edge
    EXPECT_EQ(r[6 * 12 + 5], 255);  // the shared diagonal
    // The centre (7.5, 3.5) adds up to 11, just above the diagonal, and (4.5, 8.5) below adds up
    // to 13, just under it. Both lie close to an edge, so lines drawn too thick would show here.
    EXPECT_EQ(r[3 * 12 + 7], 0);    // inside the upper triangle
    EXPECT_EQ(r[8 * 12 + 4], 0);    // inside the lower triangle
}

TEST_F(RenderEncoderTest, LoadActionLoadKeepsAndClearReplacesTheContent) {
    auto target = render_test::make_target(device.get(), 4, 4);
    auto pipeline = render_test::make_pipeline(device.get());
    {
        // This pass has no draw call, so the clear must happen as part of the pass itself.
        Pass pass(device.get(), target.get(), {0, 1, 0, 1});
        pass.finish();
    }
    {
        // With `load` set the clear colour is ignored. The quad covers columns 0 and 1, so column
        // 3 must still show the green of the first pass.
        Pass pass(device.get(), target.get(), {0, 0, 0, 0}, true);
        pass.encoder->setRenderPipelineState(pipeline.get());
        pass.draw(MTL::PrimitiveTypeTriangleStrip, {v(0, 0), v(2, 0), v(0, 4), v(2, 4)});
        pass.finish();
    }
    const auto px = render_test::read_rgba8(target.get());
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[(0 * 4 + 3) * 4 + 0], 0);
    EXPECT_EQ(px[(0 * 4 + 3) * 4 + 1], 255);  // kept from the first pass
}

TEST_F(RenderEncoderTest, DrawWithoutPipelineOrWithAMismatchedFormatFailsTheBuffer) {
    auto target = render_test::make_target(device.get(), 4, 4, MTL::PixelFormatBGRA8Unorm);
    auto pipeline = render_test::make_pipeline(device.get());  // RGBA8
    // The first round draws with no pipeline, the second with an RGBA8 pipeline on a BGRA8 target.
    // Each round makes its own Pass because a command buffer can be committed just once.
    for (bool set_pipeline : {false, true}) {
        Pass pass(device.get(), target.get());
        if (set_pipeline) pass.encoder->setRenderPipelineState(pipeline.get());
        pass.draw(MTL::PrimitiveTypeTriangle, {v(0, 0), v(4, 0), v(0, 4)});
        pass.finish();
        EXPECT_EQ(pass.buffer->status(), MTL::CommandBufferStatusError) << set_pipeline;
    }
}

TEST_F(RenderEncoderTest, LargeTriangleSpreadOverBandsMatchesTheCoverageRule) {
    // Big enough to be rasterised in parallel bands; the diagonal split must still cover once.
    constexpr int w = 301, h = 203;
    auto target = render_test::make_target(device.get(), w, h);
    auto pipeline = render_test::make_pipeline(device.get(), additive());
    Pass pass(device.get(), target.get());
    pass.encoder->setRenderPipelineState(pipeline.get());
    const float u = 1.0f / 255.0f;
    // The corners lie at uneven offsets within a pixel of the target's corners, so the two
    // triangles nearly fill it and their shared diagonal crosses pixels at varying positions.
    pass.draw(MTL::PrimitiveTypeTriangleStrip,
              {v(0.3f, 0.7f, u), v(w - 0.2f, 0.1f, u), v(0.9f, h - 0.4f, u), v(w - 0.6f, h - 0.3f, u)});
    pass.finish();
    const auto r = red(target.get());
    int ones = 0;
    for (int value : r) {
        EXPECT_LE(value, 1);
        ones += value;
    }
    // The full target has 301 * 203 = 61103 pixels. The margin, 2 * (301 + 203) = 1008, is about
    // one ring of border pixels, which the slightly inset edges may miss.
    EXPECT_NEAR(ones, w * h, 2 * (w + h));
}

}  // namespace
