// Tests of the render system's built-in passes against small CPU references, the geometry pass, the pass
// slot ring, the shader cache and the GPU buffer pool.
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <MetalCPU/testing.hpp>

#include "kwel/system/geometry_builder.h"
#include "kwel/system/gfx_buffer_pool.h"
#include "kwel/system/metal/metal_pass_state.h"
#include "kwel/system/render_pass.h"
#include "tests/support/backend_fixture.h"

namespace {

using namespace kwel::system;

// Four packed floats match one RGBA32Float texel byte for byte; make() and read() copy whole
// arrays on that basis, so adding or reordering a field breaks every test here.
struct rgba {
    float r, g, b, a;
};

// Tests create textures with make(), encode passes inside frame() and compare what read() returns
// with a reference computed on the CPU.
class RenderPasses : public MetalBackend {
protected:
    // The base fixture goes first because m_render comes from it.
    void SetUp() override {
        MetalBackend::SetUp();
        m_render->init();
    }
    void TearDown() override {
        // Runs the delayed releases of intermediates, then gives back what the test made.
        m_resources->process_delete_queue(m_render->frame + resource_system::delete_delay_frames);
        // Handles go back before the render system and the base fixture are torn down, since
        // releasing them still needs m_resources.
        for (texture t : m_made) m_resources->release(t);
        m_render->release();
        MetalBackend::TearDown();
    }

    // Without pixels the texture gets no initial data. With pixels the vector must hold w * h
    // entries, because the descriptor carries only a pointer and a byte count. The one filter
    // value serves both minification and magnification.
    texture make(int w, int h, const std::vector<rgba>* pixels, bool target, int filter = 0) {
        texture_desc d;
        d.width = w;
        d.height = h;
        d.pixel_format = texture::RGBA32Float;
        d.render_target = target;
        d.min_filter = d.mag_filter = filter;
        d.double_buffered = false;
        if (pixels) d.data = pixels->data(), d.data_size = pixels->size() * sizeof(rgba);
        // emplace_back returns the stored element, so the handle is recorded for TearDown and
        // returned in one step.
        return m_made.emplace_back(m_resources->new_texture(d));
    }

    std::vector<texture> m_made;

    // Runs the encoding inside one frame command buffer and waits for it.
    void frame(const std::function<void()>& encode) {
        PoolScope pool;
        m_render->command_buffer = m_queue->commandBuffer();
        encode();
        // Waiting here lets a test call read() straight after frame() and see finished pixels. The
        // status check keeps a failed buffer from being mistaken for a wrong image.
        m_render->command_buffer->commit();
        m_render->command_buffer->waitUntilCompleted();
        EXPECT_EQ(m_render->command_buffer->status(), MTL::CommandBufferStatusCompleted);
        // Cleared while the pool is still open, so no later pass can encode into a buffer that has
        // already run.
        m_render->command_buffer = nullptr;
    }

    // Texels come back row by row, so callers index them as y * width + x. The count follows from
    // the byte size, and an empty download gives an empty vector.
    std::vector<rgba> read(texture t) {
        const auto bytes = download(m_resources->get_texture_handle(t), sizeof(rgba));
        std::vector<rgba> out(bytes.size() / sizeof(rgba));
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }

    // Red grows with x and green with y, so no two texels are equal and a fetch from the wrong
    // place shows up. Blue jumps between five levels to exercise filtering: at x = 1, y = 0 it is
    // 7 % 5 / 4 = 0.5.
    static std::vector<rgba> pattern(int w, int h) {
        std::vector<rgba> p(w * h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                p[y * w + x] = {float(x) / w, float(y) / h, float((x * 7 + y * 3) % 5) / 4, 1.0f};
            }
        }
        return p;
    }

    // Each channel is checked on its own, so a failure names the channel and the pixel. A
    // tolerance of 0 demands exact equality.
    static void expect_near(const rgba& a, const rgba& b, float tolerance, const char* what, int x, int y) {
        EXPECT_NEAR(a.r, b.r, tolerance) << what << " at " << x << "," << y;
        EXPECT_NEAR(a.g, b.g, tolerance) << what << " at " << x << "," << y;
        EXPECT_NEAR(a.b, b.b, tolerance) << what << " at " << x << "," << y;
        EXPECT_NEAR(a.a, b.a, tolerance) << what << " at " << x << "," << y;
    }
};

// The source is 4 by 3 rather than square, so mixing up width and height gives a wrong picture.
// The rotated target therefore swaps the sizes to 3 by 4.
TEST_F(RenderPasses, ConvertFlipsRotatesAndSwapsChannels) {
    const auto src = pattern(4, 3);
    const texture source = make(4, 3, &src, false);
    const texture flipped = make(4, 3, nullptr, true);
    const texture rotated = make(3, 4, nullptr, true);
    frame([&] {
        convert_pass_desc d;
        d.source = source;
        d.destination = flipped;
        d.flip_y = true;
        d.flip_rgb = true;
        m_render->convert_pass(d);
        convert_pass_desc r;
        r.source = source;
        r.destination = rotated;
        r.rotation = convert_pass_desc::rotate_cw;
        m_render->convert_pass(r);
    });
    const auto f = read(flipped);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Row 0 of the result comes from row 2 of the source, and red and blue change places
            // while green and alpha stay.
            const rgba s = src[(2 - y) * 4 + x];
            expect_near(f[y * 4 + x], {s.b, s.g, s.r, s.a}, 1e-6f, "flip", x, y);
        }
    }
    // Clockwise: (u, v) becomes (v, 1 - u); the pass takes the source's height as its width.
    const auto r = read(rotated);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 3; ++x) {
            // For the top left pixel u is 1/6 and v is 1/8, which gives sx = int(0.5) = 0 and sy =
            // int(2.5) = 2: the bottom left source texel moves to the top left, as a clockwise
            // turn requires.
            const float u = (x + 0.5f) / 3, v = (y + 0.5f) / 4;
            const int sx = int(v * 4), sy = int((1 - u) * 3);
            expect_near(r[y * 3 + x], src[sy * 4 + sx], 1e-6f, "rotate", x, y);
        }
    }
}

// A plain white source makes the bars the only thing that can differ, so the test checks where
// they lie and that they are opaque black.
TEST_F(RenderPasses, ConvertLetterboxesAWideImageInANarrowTarget) {
    const std::vector<rgba> white(16 * 9, rgba{1, 1, 1, 1});
    const texture source = make(16, 9, &white, false);
    const texture target = make(8, 6, nullptr, true);
    frame([&] {
        convert_pass_desc d;
        d.source = source;
        d.destination = target;
        d.width = 8;
        d.height = 6;
        d.image_aspect_ratio[0] = 16, d.image_aspect_ratio[1] = 9;
        d.render_aspect_ratio[0] = 4, d.render_aspect_ratio[1] = 3;
        m_render->convert_pass(d);
    });
    const auto out = read(target);
    for (int y = 0; y < 6; ++y) {
        // v is stretched about 0.5 by (16/9)/(4/3): rows whose centre maps outside 0..1 are black.
        const float v = ((y + 0.5f) / 6 - 0.5f) * (16.0f / 9) / (4.0f / 3) + 0.5f;
        const float expected = (v < 0 || v > 1) ? 0.0f : 1.0f;
        for (int x = 0; x < 8; ++x)
            expect_near(out[y * 8 + x], {expected, expected, expected, 1}, 1e-6f, "letterbox", x, y);
    }
}

// Convert passes into 8-bit targets copy texels where each pixel stores its texel's bytes; every pass stores
// the same bytes with those copies as without: a target the size of the source (several spans and bands,
// odd sizes, a partial viewport), scaled 2:1 and 1:2, nearest and linear, both byte orders, flips, channel
// swap, clamping, range scaling, rotation and letterboxing. The sources hold every byte value in every
// channel.
TEST_F(RenderPasses, ConvertStoresTheSameBytesWithAndWithoutTexelCopies) {
    // One conversion to run twice. The set function receives a descriptor that already has its
    // textures and sizes, so a case states only what is special about it.
    struct Case {
        const char* what;
        int source_w, source_h, target_w, target_h;
        texture::pixel_format from, to;
        int filter;
        std::function<void(convert_pass_desc&)> set;
    };
    const auto none = [](convert_pass_desc&) {};
    const auto swap = [](convert_pass_desc& d) { d.flip_rgb = true; };
    constexpr auto rgba8 = texture::RGBA8Unorm, bgra8 = texture::BGRA8Unorm;
    const Case cases[] = {
        {"same size, swapped into BGRA", 37, 9, 37, 9, rgba8, bgra8, filter_linear, swap},
        {"same size and order", 37, 9, 37, 9, rgba8, rgba8, filter_linear, none},
        {"same size, nearest, from BGRA", 37, 9, 37, 9, bgra8, rgba8, filter_nearest, swap},
        {"several spans and bands", 301, 67, 301, 67, rgba8, bgra8, filter_linear, swap},
        {"flipped vertically", 37, 9, 37, 9, rgba8, bgra8, filter_linear,
         [](convert_pass_desc& d) { d.flip_y = true; }},
        {"flipped horizontally", 37, 9, 37, 9, rgba8, rgba8, filter_linear,
         [](convert_pass_desc& d) { d.flip_x = true; }},
        {"clamped", 37, 9, 37, 9, rgba8, bgra8, filter_linear,
         [](convert_pass_desc& d) { d.clamp_rgb = d.flip_rgb = true; }},
        {"scaled to a range", 37, 9, 37, 9, rgba8, rgba8, filter_linear,
         [](convert_pass_desc& d) {
             d.scale_to_range = true;
             d.clamp_range[0] = 0.0625f, d.clamp_range[1] = 0.875f;
         }},
        {"rotated", 37, 9, 9, 37, rgba8, bgra8, filter_linear,
         [](convert_pass_desc& d) { d.rotation = convert_pass_desc::rotate_cw; }},
        {"letterboxed", 37, 9, 37, 9, rgba8, bgra8, filter_linear,
         [](convert_pass_desc& d) {
             d.image_aspect_ratio[0] = 16, d.image_aspect_ratio[1] = 9;
             d.render_aspect_ratio[0] = 4, d.render_aspect_ratio[1] = 3;
         }},
        {"halved", 74, 18, 37, 9, rgba8, bgra8, filter_linear, swap},
        {"doubled", 37, 9, 74, 18, rgba8, bgra8, filter_linear, swap},
        {"doubled, nearest", 37, 9, 74, 18, rgba8, rgba8, filter_nearest, none},
        {"a partial viewport", 21, 13, 37, 19, rgba8, bgra8, filter_linear,
         [](convert_pass_desc& d) {
             // The viewport starts at 3, 5 and is 21 by 13, exactly the source size, so texels map
             // one to one although the target is larger.
             d.viewport[0] = 3, d.viewport[1] = 5, d.viewport[2] = 21, d.viewport[3] = 13;
         }},
    };
    // A texture with bytes is a source and one without is a render target. Both are recorded in
    // m_made, so TearDown releases them.
    auto make8 = [&](int w, int h, texture::pixel_format format, const std::vector<uint8_t>* bytes,
                     int filter) {
        texture_desc d;
        d.width = w;
        d.height = h;
        d.pixel_format = format;
        d.render_target = bytes == nullptr;
        d.min_filter = d.mag_filter = filter;
        d.double_buffered = false;
        if (bytes) d.data = bytes->data(), d.data_size = bytes->size();
        return m_made.emplace_back(m_resources->new_texture(d));
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(size_t(c.source_w) * c.source_h * 4);
        // Texel 1, channel 2 gets 5 + 134 = 139. Since 5 is odd, a channel runs through all 256
        // values in 256 texels; the smallest source has 21 * 13 = 273, so keep new sources at 256
        // texels or more.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(((i / 4) * 5 + (i % 4) * 67) % 256);
        const texture source = make8(c.source_w, c.source_h, c.from, &bytes, c.filter);
        // Indexed by the copies flag: entry 0 holds the bytes stored without texel copies, entry 1
        // those stored with them.
        std::vector<uint8_t> stored[2];
        for (bool copies : {true, false}) {
            // Each run gets a fresh target, so bytes left by the first run cannot make the second
            // look right.
            const texture target = make8(c.target_w, c.target_h, c.to, nullptr, c.filter);
            // The switch must be set before frame(), because the pass both encodes and runs in
            // there.
            mtl_cpu::testing::set_fragment_texel_writes(copies);
            frame([&] {
                convert_pass_desc d;
                d.source = source;
                d.destination = target;
                d.width = c.target_w;
                d.height = c.target_h;
                c.set(d);
                m_render->convert_pass(d);
            });
            // The setting outlives this pass, so it is turned back on at once and later tests run
            // with copies enabled.
            mtl_cpu::testing::set_fragment_texel_writes(true);
            stored[copies] = download(m_resources->get_texture_handle(target), 4);
        }
        // Checking the size first keeps two empty downloads from comparing as equal.
        ASSERT_EQ(stored[0].size(), size_t(c.target_w) * c.target_h * 4) << c.what;
        EXPECT_EQ(stored[0], stored[1]) << c.what;
    }
}

// The third value in the pass descriptor picks the method: 0 is nearest and 1 bilinear here, and
// the Lanczos test uses 3. The nearest source is 9 wide so that its ratio to the target is exactly
// 3 on both axes.
TEST_F(RenderPasses, DownsampleNearestAndBilinearMatchTheirReferences) {
    const auto src = pattern(8, 6);
    const auto src9 = pattern(9, 6);
    const texture nearest_src = make(9, 6, &src9, false, 0);
    const texture linear_src = make(8, 6, &src, false, 1);
    const texture nearest = make(3, 2, nullptr, true);
    const texture bilinear = make(3, 2, nullptr, true);
    frame([&] {
        m_render->downsample_pass({nearest_src, nearest, 0, 0, 0});
        m_render->downsample_pass({linear_src, bilinear, 1, 0, 0});
    });
    const auto n = read(nearest);
    // The texel under each destination pixel centre: a third of the way in, never on a texel edge.
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x)
            expect_near(n[y * 3 + x], src9[(3 * y + 1) * 9 + 3 * x + 1], 1e-6f, "nearest", x, y);
    }
    // Bilinear: one filtered sample at the destination pixel centre, clamped at the edges; alpha 1.
    auto texel = [&](int x, int y) { return src[std::clamp(y, 0, 5) * 8 + std::clamp(x, 0, 7)]; };
    const auto b = read(bilinear);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // Subtracting 0.5 turns a position into texel centre units. For x = 0 this gives 0.5 /
            // 3 * 8 - 0.5 = 0.833, so texel 0 weighs 0.167 and texel 1 weighs 0.833. For y = 0 it
            // gives exactly 1, so row 1 is used alone.
            const float px = (x + 0.5f) / 3 * 8 - 0.5f, py = (y + 0.5f) / 2 * 6 - 0.5f;
            const int x0 = int(std::floor(px)), y0 = int(std::floor(py));
            const float tx = px - x0, ty = py - y0;
            auto lerp = [](rgba a, rgba c, float t) {
                return rgba{a.r + (c.r - a.r) * t, a.g + (c.g - a.g) * t, a.b + (c.b - a.b) * t, 1};
            };
            const rgba e = lerp(lerp(texel(x0, y0), texel(x0 + 1, y0), tx),
                                lerp(texel(x0, y0 + 1), texel(x0 + 1, y0 + 1), tx), ty);
            expect_near(b[y * 3 + x], e, 1e-5f, "bilinear", x, y);
        }
    }
}

// The reference repeats the two steps on the CPU: 20 columns shrink to 4 with all 15 rows kept,
// then those 15 rows shrink to 3.
TEST_F(RenderPasses, LanczosDownsampleOfMoreThanTwiceRunsTwoSeparablePasses) {
    const auto src = pattern(20, 15);
    const texture source = make(20, 15, &src, false);
    const texture target = make(4, 3, nullptr, true);
    frame([&] { m_render->downsample_pass({source, target, 3, 0, 0}); });
    // Reference: per axis, radius ceil(3 ratio), weights w(d / ratio, r) over the pixels inside the source.
    auto w = [](double x, double a) {
        if (x == 0) return 1.0;
        if (std::abs(x) >= a) return 0.0;
        const double px = 3.14159 * x;
        return a * std::sin(px) * std::sin(px / a) / (px * px);
    };
    auto axis = [&](auto fetch, float centre, float ratio, int size) {
        const int r = int(std::ceil(3 * ratio));
        double sum[3] = {0, 0, 0}, wsum = 0;
        for (int d = -r; d <= r; ++d) {
            // Truncation picks the texel under the centre: for x = 0 the centre is 2.5, so p runs
            // from 2 - 15 to 2 + 15 and only 0 to 17 take part.
            const int p = int(centre) + d;
            // Outside pixels are left out instead of repeating the edge. Dividing by the sum of
            // the weights actually used keeps the brightness right near the borders.
            if (p < 0 || p >= size) continue;
            const double k = w(double(d) / ratio, double(r));
            const rgba s = fetch(p);
            sum[0] += k * s.r, sum[1] += k * s.g, sum[2] += k * s.b;
            wsum += k;
        }
        return rgba{float(sum[0] / wsum), float(sum[1] / wsum), float(sum[2] / wsum), 1};
    };
    // Ratio 5 on both axes keeps every mapped pixel centre off a texel edge.
    std::vector<rgba> mid(4 * 15);
    for (int y = 0; y < 15; ++y) {
        for (int x = 0; x < 4; ++x) {
            mid[y * 4 + x] = axis([&](int p) { return src[y * 20 + p]; }, (x + 0.5f) / 4 * 20, 5.0f, 20);
        }
    }
    const auto out = read(target);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            // This step reads columns of mid, not of the source, so it must follow the complete
            // horizontal step.
            const rgba e = axis([&](int p) { return mid[p * 4 + x]; }, (y + 0.5f) / 3 * 15, 5.0f, 15);
            expect_near(out[y * 4 + x], e, 1e-4f, "lanczos", x, y);
        }
    }
}

// The descriptor asks for radius 2 and sigma 1.5, and the reference hard-codes both, so they have
// to change together.
TEST_F(RenderPasses, GaussianBlurMatchesTheSeparableReference) {
    const auto src = pattern(9, 7);
    const texture source = make(9, 7, &src, false, 1);
    const texture target = make(9, 7, nullptr, true);
    frame([&] { m_render->gaussian_blur_pass({source, target, 2, 1.5f, 0, 0, nullptr}); });
    // The weights are left unnormalised: 1 at the centre, about 0.801 at distance 1 and 0.411 at
    // distance 2, which sum to about 3.424 over the five taps.
    auto g = [](int i) { return std::exp(-float(i * i) / (2 * 1.5f * 1.5f)); };
    auto blur = [&](auto fetch, int c, int size) {
        rgba sum = fetch(c);
        float wsum = 1;
        for (int i = 1; i <= 2; ++i) {
            // Past the border the edge pixel is repeated, so each position divides by the same
            // weight sum. At c = 0 both left taps read pixel 0.
            const rgba a = fetch(std::min(c + i, size - 1)), b = fetch(std::max(c - i, 0));
            sum.r += g(i) * (a.r + b.r), sum.g += g(i) * (a.g + b.g), sum.b += g(i) * (a.b + b.b);
            wsum += 2 * g(i);
        }
        return rgba{sum.r / wsum, sum.g / wsum, sum.b / wsum, 1};
    };
    std::vector<rgba> mid(9 * 7);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 9; ++x) mid[y * 9 + x] = blur([&](int p) { return src[y * 9 + p]; }, x, 9);
    }
    const auto out = read(target);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 9; ++x) {
            expect_near(out[y * 9 + x], blur([&](int p) { return mid[p * 9 + x]; }, y, 7), 1e-4f, "gaussian",
                        x, y);
        }
    }
}

TEST_F(RenderPasses, OneDimensionalLutLooksUpLumaAndBypassGivesGrey) {
    const auto src = pattern(4, 4);
    std::vector<rgba> ramp(256);
    // Red falls while green rises along the ramp, so a reversed lookup is noticed, and the
    // constant blue shows that the colour comes from the table and not from the source.
    for (int i = 0; i < 256; ++i) ramp[i] = {1.0f - i / 255.0f, i / 255.0f, 0.5f, 1};
    const texture source = make(4, 4, &src, false, 0);
    const texture lut = make(256, 1, &ramp, false, 1);
    const texture target = make(4, 4, nullptr, true);
    frame([&] {
        render_lut_pass_desc d;
        d.lut_texture = lut;
        d.source = source;
        d.destination = target;
        m_render->render_lut_pass(d);
    });
    const auto out = read(target);
    for (int i = 0; i < 16; ++i) {
        const float luma = 0.299f * src[i].r + 0.587f * src[i].g + 0.114f * src[i].b;
        // Linear sample of the 256-entry ramp at luma (texel centres at (k + 0.5) / 256).
        const float p = std::clamp(luma * 256 - 0.5f, 0.0f, 255.0f);
        // Green at entry k is k / 255, so interpolating between entries equals dividing the
        // fractional position by 255. A luma of 0.5 gives p = 127.5 and green 0.5.
        const float g = p / 255.0f;
        expect_near(out[i], {1 - g, g, 0.5f, 1}, 1e-4f, "1D LUT", i % 4, i / 4);
    }
}

TEST_F(RenderPasses, GeometryPassDrawsBuilderCommandsInPixelSpace) {
    const texture target = make(10, 8, nullptr, true);
    geometry_builder builder;
    builder.add_rect_filled({2, 2}, {6, 5}, {1, 0, 0, 1});
    builder.add_line({0.3f, 7.5f}, {9.7f, 7.5f}, {0, 1, 0, 1});
    frame([&] {
        render_pass_geom_desc d;
        d.target = target;
        // Only alpha is set, so pixels that no shape covers are expected as opaque black.
        d.clear_color[3] = 1;
        m_render->render_pass_geometry(d, builder);
    });
    const auto out = read(target);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 10; ++x) {
            // A pixel is covered when its centre lies inside the shape: column 5 has its centre at
            // 5.5 and is red, column 6 at 6.5 is not. That makes the upper bounds exclusive.
            const bool rect = x >= 2 && x < 6 && y >= 2 && y < 5;
            // The line runs through the centres of row 7, and its ends lie within the first and
            // last pixel, so all ten columns are green.
            const bool line = y == 7;
            expect_near(out[y * 10 + x], {rect ? 1.0f : 0.0f, line ? 1.0f : 0.0f, 0, 1}, 1e-6f, "geometry", x,
                        y);
        }
    }
}

TEST_F(RenderPasses, GeometryCommandOutsideTheVertexArrayIsSkipped) {
    const texture target = make(4, 4, nullptr, true);
    geometry_builder builder;
    builder.add_rect_filled({0, 0}, {4, 4}, {1, 1, 1, 1});
    // Read with three-float positions, the 32 floats of the rectangle hold only 3 vertices of 9 floats.
    frame([&] {
        render_pass_geom_desc d;
        d.target = target;
        // One extra position component raises the vertex from 8 to 9 floats while the builder's
        // data stays as it was, and 32 / 9 leaves 3 whole vertices for a command that needs 4.
        d.extra_position_components = 1;
        m_render->render_pass_geometry(d, builder);
    });
    const auto out = read(target);
    for (int i = 0; i < 16; ++i) expect_near(out[i], {0, 0, 0, 0}, 0, "skipped command", i % 4, i / 4);
    // The message proves that the command was rejected by the range check and did not merely draw
    // nothing visible.
    EXPECT_TRUE(m_log->contains("render_pass_geometry_backend: command 0 draws vertices 0..4 of 3"));
}

TEST_F(RenderPasses, MoreThanAThousandPassesInFlightNeverShareASlot) {
    const texture target = make(2, 2, nullptr, true);
    std::vector<texture> sources;
    for (int i = 0; i < 3; ++i) {
        // The sources have red 0, 0.5 and 1, so consecutive passes always store different values.
        const std::vector<rgba> c(4, rgba{float(i) / 2, 0, 0, 1});
        sources.push_back(make(2, 2, &c, false));
    }
    // 1030 passes in one frame: the delete queue never runs, so the last ones find no free slot.
    frame([&] {
        for (int i = 0; i < 1030; ++i) {
            convert_pass_desc d;
            d.source = sources[i % 3];
            d.destination = target;
            m_render->convert_pass(d);
        }
    });
    // Passes run in order and the last one wins. Its index 1029 is divisible by 3, so red must be
    // 0, whereas the pass before it stored 1.
    EXPECT_EQ(read(target)[0].r, float(1029 % 3) / 2);
    EXPECT_TRUE(m_log->contains("pass slots are in flight"));
}

TEST_F(RenderPasses, PassIntoItsOwnCommandBufferGivesItsSlotBackWhenThatBufferHasRun) {
    const texture target = make(2, 2, nullptr, true);
    const std::vector<rgba> red(4, rgba{1, 0, 0, 1});
    const texture source = make(2, 2, &red, false);
    // The counts are unsigned, so their difference is still the number of free slots after either
    // wraps around. The lock keeps the two reads consistent with each other.
    auto free_slots = [] {
        metal_pass_state& s = pass_state();
        std::lock_guard lock(s.pass_slot_lock);
        return s.pass_slot_push_count - s.pass_slot_pop_count;
    };
    const uint32_t before = free_slots();
    {
        PoolScope pool;
        MTL::CommandBuffer* own = m_queue->commandBuffer();
        convert_pass_desc d;
        d.source = source;
        d.destination = target;
        // This test does not go through frame(), so the pass has to encode into the buffer named
        // here.
        d.command_buffer = own;
        m_render->convert_pass(d);
        EXPECT_EQ(free_slots(), before - 1) << "the slot stays taken while the buffer may still read it";
        own->commit();
        own->waitUntilCompleted();
    }
    // The slot may return slightly after the wait ends, so this polls for up to 2000 times 5 ms,
    // about ten seconds, and the check below decides.
    for (int i = 0; i < 2000 && free_slots() != before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(free_slots(), before);
    EXPECT_EQ(read(target)[0].r, 1.0f);
}

TEST(RenderPassBits, BitsNeededAndPipelineKeys) {
    // Zero still takes one bit. Otherwise the result is the position of the highest set bit: 4 is
    // binary 100 and needs 3.
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {255, 8}};
    for (auto [n, bits] : cases) EXPECT_EQ(bitsNeeded(n), bits) << n;
    render_pass_geom_desc g;
    g.blend = true;
    g.blend_mode = 1;
    g.depth_test = true;
    // The sum is 85, with bits 0, 2, 4 and 6 set. Fields not assigned above keep their defaults,
    // which also feed the key, so a changed default can alter this number.
    EXPECT_EQ(render_pass_bits(g), 1u + 4 + 16 + 64);
}

// The cache goes by the address of the record, not by its content, so a record passed in must keep
// its address for its program to be found again.
TEST_F(RenderPasses, ShaderCacheSharesOneProgramPerRecord) {
    shader_desc d;
    d.label = "copy";
    d.sg_desc = &builtin::shader_desc(builtin::convert);
    const shader a = m_resources->new_shader(d);
    const shader b = m_resources->new_shader(d);
    EXPECT_EQ(a, m_render->shaders[builtin::convert]) << "the render system made the same record first";
    EXPECT_EQ(a, b);
    sg_shader_desc copy = builtin::shader_desc(builtin::convert);
    d.sg_desc = &copy;
    const shader c = m_resources->new_shader(d);
    EXPECT_FALSE(c == a) << "same content at another address is another program";
    // The program now has three holders: a, b and the render system. After two releases the render
    // system's handle must still find its data, while c has one holder and goes with its single
    // release.
    m_resources->release(b);
    m_resources->release(a);
    EXPECT_NE(m_resources->get_shader_data(m_render->shaders[builtin::convert]), nullptr);
    m_resources->release(c);
    EXPECT_EQ(m_resources->get_shader_data(c), nullptr);
    // Without a record there is nothing to build, so the result is the null handle.
    d.sg_desc = nullptr;
    EXPECT_TRUE(m_resources->new_shader(d).is_null());
    EXPECT_TRUE(m_resources->wait_fence(m_resources->new_fence()));
}

// Buffer sizes are whole multiples of 8294400 bytes: a request for 1 byte gets one unit, and
// 8294401 bytes get two, which is 16588800.
TEST_F(RenderPasses, BufferPoolServesBySizeClass) {
    gfx_buffer_pool::init();
    const gfx_buffer small = gfx_buffer_pool::get_buffer({1, 0});
    ASSERT_NE(m_resources->get_gfx_buffer_data(small), nullptr);
    EXPECT_EQ(m_resources->get_gfx_buffer_data(small)->size, 8294400u);
    gfx_buffer_pool::release(small);
    // A request of exactly one unit still belongs to the first class, so the buffer just given
    // back is served again under the same handle.
    EXPECT_EQ(gfx_buffer_pool::get_buffer({8294400, 0}), small);
    const gfx_buffer big = gfx_buffer_pool::get_buffer({8294401, 0});
    EXPECT_EQ(m_resources->get_gfx_buffer_data(big)->size, 16588800u);
    // At this point small and big are both handed out, so once this three-unit buffer is released
    // it is the only free one for the next request.
    const gfx_buffer large = gfx_buffer_pool::get_buffer({3 * 8294400, 0});
    gfx_buffer_pool::release(large);
    EXPECT_EQ(gfx_buffer_pool::get_buffer({1, 0}), large)
        << "a class 3 buffer serves class 1 when nothing smaller is free";
    gfx_buffer_pool::release();
    for (gfx_buffer b : {small, big, large}) m_resources->release(b);  // the pool drops handles, not buffers
}

}  // namespace
