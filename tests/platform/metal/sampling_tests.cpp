// Tests of texture sampling against a reference written from the filter and address-mode rules: every
// inline texel layout and a generic one, nearest and linear, the address modes, pixel coordinates, runs
// of samples (also the grouped path of 8-bit textures), non-finite coordinates, and runs copied or stored
// tinted as texels (also untinted rows against the general blocks, and what refused spans leave).
#include <gtest/gtest.h>

#include <MetalCPU/render.hpp>
#include <MetalCPU/sampling.hpp>
#include <MetalCPU/testing.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using mtl_cpu::float4;
using mtl_cpu::SamplerDescription;
using mtl_cpu::TextureView;

struct Image {
    std::vector<std::byte> bytes;
    TextureView view;
};

// The filler of the buffers that copies and stores write into, so that bytes left unwritten show.
constexpr std::byte k_unwritten{0x5a};

// True when bytes [from, to) of out still hold the filler.
bool unwritten(const std::vector<std::byte>& out, size_t from, size_t to) {
    return std::all_of(out.begin() + static_cast<std::ptrdiff_t>(from),
                       out.begin() + static_cast<std::ptrdiff_t>(to),
                       [](std::byte b) { return b == k_unwritten; });
}
bool unwritten(const std::vector<std::byte>& out) {
    return unwritten(out, 0, out.size());
}

// Calls f with a description for each filter, nearest and linear, and each kind of coordinates,
// normalised and in texels (with that filter and kind).
template <class F>
void for_each_filter(F&& f) {
    for (auto filter : {MTL::SamplerMinMagFilterNearest, MTL::SamplerMinMagFilterLinear}) {
        for (bool normalized : {true, false}) {
            SamplerDescription s;
            s.mag_filter = s.min_filter = filter;
            s.normalized = normalized;
            f(s, filter, normalized);
        }
    }
}

// A linear filter's description, in normalised or texel coordinates.
SamplerDescription linear_sampler(bool normalized) {
    SamplerDescription s;
    s.mag_filter = s.min_filter = MTL::SamplerMinMagFilterLinear;
    s.normalized = normalized;
    return s;
}

Image make_image(MTL::PixelFormat format, uint32_t w, uint32_t h, uint32_t seed) {
    Image image;
    const uint32_t bpp = mtl_cpu::pixel_format_info(format).bytes_per_pixel;
    image.bytes.resize(size_t{w} * h * bpp);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (uint32_t i = 0; i < w * h; ++i) {
        mtl_cpu::encode_texel(format, {value(random), value(random), value(random), value(random)},
                              image.bytes.data() + size_t{i} * bpp);
    }
    image.view.format = format;
    image.view.bytes_per_pixel = bpp;
    image.view.levels.push_back({image.bytes.data(), w, h, 1, size_t{w} * bpp, size_t{w} * h * bpp});
    return image;
}

// The texel at integer coordinates after the address modes, or the border.
float4 reference_texel(const TextureView& t, const SamplerDescription& s, int x, int y) {
    const TextureView::Level& l = t.levels[0];
    bool border = false;
    auto map = [&](int i, int n, MTL::SamplerAddressMode mode) {
        switch (mode) {
            case MTL::SamplerAddressModeRepeat:
                return ((i % n) + n) % n;
            case MTL::SamplerAddressModeMirrorRepeat: {
                const int m = ((i % (2 * n)) + 2 * n) % (2 * n);
                return m < n ? m : 2 * n - 1 - m;
            }
            case MTL::SamplerAddressModeMirrorClampToEdge:
                return std::min(i < 0 ? -1 - i : i, n - 1);
            case MTL::SamplerAddressModeClampToZero:
            case MTL::SamplerAddressModeClampToBorderColor:
                border = border || i < 0 || i >= n;
                return i;
            default:
                return std::clamp(i, 0, n - 1);
        }
    };
    const int mx = map(x, static_cast<int>(l.width), s.s), my = map(y, static_cast<int>(l.height), s.t);
    if (border) {
        if (s.s == MTL::SamplerAddressModeClampToZero) return {0, 0, 0, 0};
        return s.border == MTL::SamplerBorderColorOpaqueWhite   ? float4{1, 1, 1, 1}
               : s.border == MTL::SamplerBorderColorOpaqueBlack ? float4{0, 0, 0, 1}
                                                                : float4{0, 0, 0, 0};
    }
    return t.read(static_cast<uint32_t>(mx), static_cast<uint32_t>(my));
}

float4 reference_sample(const TextureView& t, const SamplerDescription& s, float u, float v) {
    if (!std::isfinite(u) || !std::isfinite(v)) return {0, 0, 0, 0};
    const float x = s.normalized ? u * static_cast<float>(t.levels[0].width) : u;
    const float y = s.normalized ? v * static_cast<float>(t.levels[0].height) : v;
    if (s.mag_filter == MTL::SamplerMinMagFilterNearest) {
        return reference_texel(t, s, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
    }
    const float fx = x - 0.5f, fy = y - 0.5f;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const float tx = fx - static_cast<float>(x0), ty = fy - static_cast<float>(y0);
    auto lerp = [](const float4& a, const float4& b, float k) {
        float4 o;
        for (int c = 0; c < 4; ++c) o[c] = a[c] + (b[c] - a[c]) * k;
        return o;
    };
    return lerp(lerp(reference_texel(t, s, x0, y0), reference_texel(t, s, x0 + 1, y0), tx),
                lerp(reference_texel(t, s, x0, y0 + 1), reference_texel(t, s, x0 + 1, y0 + 1), tx), ty);
}

TEST(Sampling, SamplerMatchesTheReferenceForLayoutsFiltersAndAddressModes) {
    const MTL::PixelFormat formats[] = {MTL::PixelFormatRGBA8Unorm, MTL::PixelFormatBGRA8Unorm,
                                        MTL::PixelFormatRGBA16Float, MTL::PixelFormatRGBA32Float,
                                        MTL::PixelFormatRG16Unorm};
    const MTL::SamplerAddressMode modes[] = {
        MTL::SamplerAddressModeClampToEdge,  MTL::SamplerAddressModeRepeat,
        MTL::SamplerAddressModeMirrorRepeat, MTL::SamplerAddressModeMirrorClampToEdge,
        MTL::SamplerAddressModeClampToZero,  MTL::SamplerAddressModeClampToBorderColor};
    // Inside, on texel edges and centres, outside on every side.
    std::vector<float> coords;
    for (float c = -0.35f; c <= 1.35f; c += 0.0625f) coords.push_back(c);
    for (float c : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f}) coords.push_back(c);
    for (MTL::PixelFormat format : formats) {
        const Image image = make_image(format, 5, 4, static_cast<uint32_t>(format));
        for (MTL::SamplerAddressMode mode : modes) {
            for_each_filter([&](SamplerDescription s, MTL::SamplerMinMagFilter filter, bool normalized) {
                s.s = s.t = mode;
                s.border = MTL::SamplerBorderColorOpaqueWhite;
                const float scale = normalized ? 1.0f : 5.0f;
                const mtl_cpu::Sampler2D sampler(image.view, &s);
                std::vector<float> us, vs;
                for (float u : coords) {
                    for (float v : coords) us.push_back(u * scale), vs.push_back(v * scale);
                }
                std::vector<float4> run(us.size());
                sampler.sample(us.data(), vs.data(), static_cast<int>(us.size()), run.data());
                for (size_t i = 0; i < us.size(); ++i) {
                    const float4 expected = reference_sample(image.view, s, us[i], vs[i]);
                    const float4 single = sampler.sample(us[i], vs[i]);
                    const float4 free = mtl_cpu::sample(image.view, &s, us[i], vs[i]);
                    for (int c = 0; c < 4; ++c) {
                        ASSERT_NEAR(single[c], expected[c], 1e-6f)
                            << "format " << format << " mode " << mode << " filter " << filter
                            << " normalized " << normalized << " at " << us[i] << "," << vs[i] << " channel "
                            << c;
                        ASSERT_EQ(run[i][c], single[c]) << "a run samples like single samples";
                        ASSERT_EQ(free[c], single[c]);
                    }
                }
            });
        }
    }
}

TEST(Sampling, FlatRunsNonFiniteCoordinatesAndUnboundTextures) {
    const Image image = make_image(MTL::PixelFormatRGBA8Unorm, 4, 4, 7);
    SamplerDescription s;
    s.mag_filter = s.min_filter = MTL::SamplerMinMagFilterLinear;
    const mtl_cpu::Sampler2D sampler(image.view, &s);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

    // One coordinate for a whole run, and a run whose last coordinate differs.
    std::vector<float> u(9, 0.3f), v(9, 0.6f);
    std::vector<float4> out(9);
    sampler.sample(u.data(), v.data(), 9, out.data());
    for (const float4& o : out) EXPECT_EQ(o, sampler.sample(0.3f, 0.6f));
    u.back() = 0.8f;
    sampler.sample(u.data(), v.data(), 9, out.data());
    EXPECT_EQ(out[0], sampler.sample(0.3f, 0.6f));
    EXPECT_EQ(out.back(), sampler.sample(0.8f, 0.6f));

    const std::pair<float, float> non_finite[] = {{nan, 0.5f}, {0.5f, inf}, {-inf, nan}};
    for (auto [cu, cv] : non_finite) EXPECT_EQ(sampler.sample(cu, cv), (float4{0, 0, 0, 0}));
    const TextureView unbound;
    EXPECT_EQ(mtl_cpu::Sampler2D(unbound, &s).sample(0.5f, 0.5f), (float4{0, 0, 0, 0}));
    EXPECT_EQ(mtl_cpu::sample(unbound, nullptr, 0.5f, 0.5f), (float4{0, 0, 0, 0}));
}

// A run along u over a texture one texel wide (a table drawn as a bar) takes one sample for all where the
// address mode keeps every sample on the texel: each sample equals the single sample bit for bit, also for
// texels holding -0, NaN and infinities, under every address mode and filter, with u inside, outside, far
// beyond the texture and not finite.
TEST(Sampling, RunsAcrossATableOneTexelWideEqualSingleSamples) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const MTL::SamplerAddressMode modes[] = {
        MTL::SamplerAddressModeClampToEdge,  MTL::SamplerAddressModeRepeat,
        MTL::SamplerAddressModeMirrorRepeat, MTL::SamplerAddressModeMirrorClampToEdge,
        MTL::SamplerAddressModeClampToZero,  MTL::SamplerAddressModeClampToBorderColor};
    Image table = make_image(MTL::PixelFormatRGBA32Float, 1, 6, 23);
    const float4 values[] = {{-0.0f, 0.5f, 1.0f, 1.0f}, {nan, -0.0f, 0.25f, 1.0f},    {inf, -inf, 0.0f, 0.5f},
                             {0.1f, 0.2f, 0.3f, 0.4f},  {-0.0f, -0.0f, -0.0f, -0.0f}, {0.9f, nan, inf, 1.0f}};
    std::memcpy(table.bytes.data(), values, sizeof values);
    const Image bytes = make_image(MTL::PixelFormatRGBA8Unorm, 1, 5, 29);
    const std::vector<float> inside = {-3.7f, -0.2f, 0.0f, 0.3f, 0.5f, 0.99f, 1.0f, 1.5f, 7.2f, 4.0e6f};
    struct Run {
        const char* what;
        std::vector<float> u;
    };
    std::vector<float> beyond = inside, not_finite = inside;
    beyond[3] = 1.0e7f;
    not_finite[5] = nan;
    const Run runs[] = {{"u anywhere near", inside},
                        {"one u far beyond", beyond},
                        {"one u NaN", not_finite},
                        {"one sample", {0.7f}},
                        {"u infinite", {inf, inf, inf}}};
    for (const Image* image : {static_cast<const Image*>(&table), &bytes}) {
        const float height = static_cast<float>(image->view.levels[0].height);
        for (MTL::SamplerAddressMode mode : modes) {
            for_each_filter([&](SamplerDescription s, MTL::SamplerMinMagFilter filter, bool normalized) {
                s.s = s.t = mode;
                const mtl_cpu::Sampler2D sampler(image->view, &s);
                for (float row : {0.1f, 0.5f, 2.75f, 1.0f, -0.4f, 1.3f, nan}) {
                    const float v = normalized ? row : row * height;
                    for (const Run& run : runs) {
                        const std::vector<float> vs(run.u.size(), v);
                        std::vector<float4> out(run.u.size());
                        sampler.sample(run.u.data(), vs.data(), static_cast<int>(out.size()), out.data());
                        for (size_t i = 0; i < out.size(); ++i) {
                            const float4 single = sampler.sample(run.u[i], v);
                            ASSERT_EQ(std::memcmp(&out[i], &single, sizeof single), 0)
                                << run.what << ": format " << image->view.format << " mode " << mode
                                << " filter " << filter << " normalized " << normalized << " v " << v
                                << " sample " << i;
                        }
                    }
                }
            });
        }
    }
}

// Runs over 8-bit textures take a vectorised path for groups of samples that all read texels inside the
// texture: each run sample equals the single sample, also in groups with one lane outside or not finite, at
// texel centres and on the last texel edge, along one row as full-target passes sample, and in the tail after
// the last whole group.
TEST(Sampling, EightBitRunsEqualSingleSamplesInsideAndAtTheEdges) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    constexpr uint32_t width = 37, height = 23;
    for (MTL::PixelFormat format : {MTL::PixelFormatRGBA8Unorm, MTL::PixelFormatBGRA8Unorm}) {
        const Image image = make_image(format, width, height, 11);
        for_each_filter([&](SamplerDescription s, MTL::SamplerMinMagFilter filter, bool normalized) {
            const float sx = normalized ? 1.0f / width : 1.0f, sy = normalized ? 1.0f / height : 1.0f;
            std::mt19937 random(5);
            std::uniform_real_distribution<float> x(0.0f, width), y(0.0f, height);
            std::vector<float> us, vs;
            for (int i = 0; i < 8 * 40 + 5; ++i) us.push_back(x(random) * sx), vs.push_back(y(random) * sy);
            us[8 * 3 + 2] = -0.01f * sx;
            vs[8 * 5 + 7] = (height + 0.2f) * sy;
            us[8 * 7] = nan;
            vs[8 * 9 + 4] = inf;
            for (int i = 0; i < 8; ++i) {
                us[8 * 11 + i] = (static_cast<float>(i) + 0.5f) * sx;  // texel centres
                vs[8 * 11 + i] = (static_cast<float>(i) + 0.5f) * sy;
                us[8 * 12 + i] = static_cast<float>(width - i) * sx;   // up to the right edge
                vs[8 * 13 + i] = static_cast<float>(height - i) * sy;  // up to the bottom edge
                // One row, as full-target passes sample: texel centres a rounding either side, steps
                // of 0.9 texel, and a group with one sample on the next row.
                const float centre = static_cast<float>(3 + i) + 0.5f;
                us[8 * 14 + i] = std::nextafter(centre, i % 2 ? 0.0f : inf) * sx;
                vs[8 * 14 + i] = 6.5f * sy;
                us[8 * 15 + i] = (10.2f + 0.9f * static_cast<float>(i)) * sx;
                vs[8 * 15 + i] = 7.25f * sy;
                us[8 * 16 + i] = centre * sx;
                vs[8 * 16 + i] = (i == 5 ? 9.5f : 8.5f) * sy;
            }
            const mtl_cpu::Sampler2D sampler(image.view, &s);
            std::vector<float4> run(us.size());
            sampler.sample(us.data(), vs.data(), static_cast<int>(us.size()), run.data());
            for (size_t i = 0; i < us.size(); ++i) {
                ASSERT_EQ(run[i], sampler.sample(us[i], vs[i]))
                    << "format " << format << " filter " << filter << " normalized " << normalized
                    << " sample " << i << " at " << us[i] << "," << vs[i];
            }
        });
    }
}

// Texels copied instead of sampled and stored: wherever a copy is made its bytes are exactly those of the
// encoded samples, in both byte orders, with and without a red-blue swap. Copies are made for runs of texel
// centres one texel apart (also a rounding off them, as a rasteriser computes them, and near them within the
// tolerance) and, for nearest, anywhere inside consecutive texels; not for runs reaching past the texture,
// between texels, or scaled. The textures hold every byte value in every channel.
TEST(Sampling, TexelCopiesStoreWhatEncodedSamplesStore) {
    struct Run {
        const char* what;
        float first, step, y;
        int count;
        bool linear_copies, nearest_copies;
    };
    struct Offset {
        const char* what;
        float texels;  // added to every coordinate, in texels
        bool ulp;      // instead one rounding off, up and down in turn
        bool keeps_linear;
    };
    const Offset offsets[] = {{"exact", 0.0f, false, true},
                              {"a rounding off", 0.0f, true, true},
                              {"within the tolerance", 1.0f / 4096, false, true},
                              {"beyond the tolerance", 1.0f / 1024, false, false}};
    for (const auto& size : {std::pair<uint32_t, uint32_t>{64, 5}, {37, 7}}) {
        const uint32_t width = size.first, height = size.second;
        const Run runs[] = {
            {"centres one texel apart", 0.5f, 1.0f, 2.5f, static_cast<int>(width), true, true},
            {"a partial run", 5.5f, 1.0f, 0.5f, 13, true, true},
            {"the last texels", static_cast<float>(width) - 12.5f, 1.0f, static_cast<float>(height) - 0.5f,
             13, true, true},
            {"one past the last texel", static_cast<float>(width) - 11.5f, 1.0f, 1.5f, 13, false, false},
            {"texel edges", 1.0f, 1.0f, 2.5f, 20, false, true},
            {"between two rows", 0.5f, 1.0f, 2.0f, 20, false, true},
            {"two texels apart", 0.5f, 2.0f, 1.5f, 15, false, false},
            {"half a texel apart", 0.5f, 0.5f, 1.5f, 20, false, false},
        };
        for (MTL::PixelFormat format : {MTL::PixelFormatRGBA8Unorm, MTL::PixelFormatBGRA8Unorm}) {
            Image image = make_image(format, width, height, 3);
            for (size_t t = 0; t < image.bytes.size(); ++t)
                image.bytes[t] = static_cast<std::byte>(((t / 4) * 5 + (t % 4) * 67) % 256);
            for_each_filter([&](SamplerDescription s, MTL::SamplerMinMagFilter filter, bool normalized) {
                const bool linear = filter == MTL::SamplerMinMagFilterLinear;
                const mtl_cpu::Sampler2D sampler(image.view, &s);
                const float sx = normalized ? 1.0f / width : 1.0f, sy = normalized ? 1.0f / height : 1.0f;
                for (const Run& run : runs) {
                    for (const Offset& offset : offsets) {
                        std::vector<float> us, vs;
                        for (int i = 0; i < run.count; ++i) {
                            float x = run.first + run.step * static_cast<float>(i) + offset.texels;
                            float y = run.y + offset.texels;
                            if (offset.ulp) {
                                const float way = i % 2 ? 0.0f : 1e9f;
                                x = std::nextafter(x, way), y = std::nextafter(y, way);
                            }
                            us.push_back(x * sx), vs.push_back(y * sy);
                        }
                        for (bool swap : {false, true}) {
                            for (MTL::PixelFormat target :
                                 {MTL::PixelFormatRGBA8Unorm, MTL::PixelFormatBGRA8Unorm}) {
                                const auto order = target == MTL::PixelFormatBGRA8Unorm
                                                       ? mtl_cpu::Unorm8Order::bgra
                                                       : mtl_cpu::Unorm8Order::rgba;
                                std::vector<std::byte> copied(us.size() * 4, k_unwritten);
                                const bool copies = sampler.copy_texels(us.data(), vs.data(), run.count, swap,
                                                                        order, copied.data());
                                const std::string what = fmt::format(
                                    "{}, {}: format {} filter {} normalized {} swap {} target {} width "
                                    "{}",
                                    run.what, offset.what, int(format), int(filter), normalized, swap,
                                    int(target), width);
                                const bool expected =
                                    offset.ulp || offset.texels == 0.0f
                                        ? (linear ? run.linear_copies : run.nearest_copies)
                                        : linear && run.linear_copies && offset.keeps_linear;
                                if ((!offset.ulp && offset.texels == 0.0f) || linear) {
                                    EXPECT_EQ(copies, expected) << what;
                                }
                                if (!copies) {
                                    EXPECT_TRUE(unwritten(copied)) << what << ": a refused copy wrote";
                                    continue;
                                }
                                for (int i = 0; i < run.count; ++i) {
                                    float4 value = sampler.sample(us[i], vs[i]);
                                    if (swap) std::swap(value[0], value[2]);
                                    std::byte stored[4];
                                    mtl_cpu::encode_texel(target, value, stored);
                                    ASSERT_EQ(std::memcmp(stored, copied.data() + 4 * i, 4), 0)
                                        << what << " sample " << i;
                                }
                            }
                        }
                    }
                }
            });
        }
    }
}

// Samples times per-pixel factors stored straight as 8-bit texels: the texel path writes exactly where every
// product's alpha is 1, and then the bytes of the sampled colours times the factors, encoded. Runs over
// texels of alpha 255 with factor alpha 1 (any colour factors, also negative, beyond 1 or not finite) write,
// inside the texture and reaching past its edges, in runs of any length and position on the row, and so do
// samples at the centres of opaque texels beside translucent ones (a weight of 0); nothing is written where
// an alpha is not 1 or a coordinate not finite.
TEST(Sampling, OpaqueTexelsStoreWhatTintedSamplesStore) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    constexpr uint32_t width = 37, height = 23;
    // Rows from 18 down hold texels of alpha 254, 0 and 1 among the opaque ones.
    constexpr float translucent_row = 18.0f;
    struct Run {
        const char* what;
        float first, step, y;
        int count;
        bool opaque;  // every sample's alpha is 1 under a factor alpha of 1
    };
    const Run runs[] = {
        {"a downscaled row", 0.6f, 36.0f / 256, 3.3f, 256, true},
        {"an upscaled row", 2.2f, 0.37f, 7.75f, 61, true},
        {"thirteen at texel centres", 4.5f, 1.0f, 0.5f, 13, true},
        {"one sample", 20.1f, 0.0f, 12.9f, 1, true},
        {"nine", 30.0f, 0.5f, 15.2f, 9, true},
        {"one place for all", 9.3f, 0.0f, 2.8f, 11, true},
        {"a row downscaled by 2.5, texels gathered", 0.6f, 2.5f, 9.5f, 14, true},
        {"up to the right edge and past it", 28.0f, 1.0f, 4.5f, 11, true},
        {"left of the texture", -0.3f, 1.0f, 4.5f, 10, true},
        {"below the texture", 3.0f, 1.0f, 30.0f, 10, false},
        {"over translucent texels", 3.0f, 1.0f, translucent_row + 2.0f, 16, false},
        {"at the centre of an opaque texel beside translucent ones", 1.5f, 0.0f, translucent_row + 1.5f, 9,
         false},
        {"a NaN coordinate", 2.0f, 1.0f, nan, 8, false},
        {"an infinite coordinate", inf, 0.0f, 3.0f, 8, false},
    };
    struct Factors {
        const char* what;
        float4 even, odd;  // the factors of the even and the odd pixels
        bool opaque;       // alpha 1
    };
    const Factors tints[] = {
        {"white", {1, 1, 1, 1}, {1, 1, 1, 1}, true},
        {"grey",
         {50 / 255.0f, 50 / 255.0f, 50 / 255.0f, 1},
         {50 / 255.0f, 50 / 255.0f, 50 / 255.0f, 1},
         true},
        {"edge colours", {-0.0f, nan, -1.0f, 1}, {2.0f, inf, 0.5f, 1}, true},
        {"alpha between", {1, 1, 1, 0.5f}, {1, 1, 1, 0.5f}, false},
        {"alpha 0 to 1", {1, 1, 1, 0}, {1, 1, 1, 1}, false},
        {"alpha NaN", {1, 1, 1, nan}, {1, 1, 1, nan}, false},
    };
    for (MTL::PixelFormat format : {MTL::PixelFormatRGBA8Unorm, MTL::PixelFormatBGRA8Unorm}) {
        Image image = make_image(format, width, height, 19);
        // Every byte value in the colour channels; alpha 255 above the translucent rows.
        for (size_t t = 0; t < image.bytes.size(); ++t) {
            const size_t texel = t / 4, row = texel / width;
            const bool alpha = t % 4 == 3;
            const std::byte translucent[] = {std::byte{254}, std::byte{0}, std::byte{1}};
            image.bytes[t] = !alpha ? static_cast<std::byte>((texel * 5 + (t % 4) * 67) % 256)
                             : row >= size_t(translucent_row) && texel % 4 != 0 ? translucent[texel % 3]
                                                                                : std::byte{255};
        }
        for_each_filter([&](SamplerDescription s, MTL::SamplerMinMagFilter filter, bool normalized) {
            const mtl_cpu::Sampler2D sampler(image.view, &s);
            const float sx = normalized ? 1.0f / width : 1.0f, sy = normalized ? 1.0f / height : 1.0f;
            for (const Run& run : runs) {
                std::vector<float> us, vs;
                for (int i = 0; i < run.count; ++i)
                    us.push_back((run.first + run.step * static_cast<float>(i)) * sx),
                        vs.push_back(run.y * sy);
                for (const Factors& tint : tints) {
                    std::vector<float> factors[4];
                    for (int i = 0; i < run.count; ++i) {
                        for (int c = 0; c < 4; ++c) factors[c].push_back(i % 2 ? tint.odd[c] : tint.even[c]);
                    }
                    const float* const lanes[4] = {factors[0].data(), factors[1].data(), factors[2].data(),
                                                   factors[3].data()};
                    for (MTL::PixelFormat target : {MTL::PixelFormatRGBA8Unorm, MTL::PixelFormatBGRA8Unorm}) {
                        const auto order = target == MTL::PixelFormatBGRA8Unorm ? mtl_cpu::Unorm8Order::bgra
                                                                                : mtl_cpu::Unorm8Order::rgba;
                        std::vector<std::byte> written(us.size() * 4, k_unwritten);
                        const bool writes = sampler.opaque_texels(us.data(), vs.data(), run.count, lanes,
                                                                  order, written.data());
                        const std::string what =
                            fmt::format("{}, {}: format {} filter {} normalized {} target {}", run.what,
                                        tint.what, int(format), int(filter), normalized, int(target));
                        bool opaque = true;
                        for (int i = 0; i < run.count; ++i)
                            opaque = opaque && factors[3][i] * sampler.sample(us[i], vs[i])[3] == 1.0f;
                        EXPECT_EQ(writes, opaque) << what;
                        if (run.opaque && tint.opaque) {
                            EXPECT_TRUE(writes) << what;
                        }
                        if (!writes) {
                            EXPECT_TRUE(unwritten(written)) << what << ": a refused run wrote";
                            continue;
                        }
                        for (int i = 0; i < run.count; ++i) {
                            const float4 value = sampler.sample(us[i], vs[i]);
                            float4 tinted;
                            for (int c = 0; c < 4; ++c) tinted[c] = factors[c][i] * value[c];
                            std::byte stored[4];
                            mtl_cpu::encode_texel(target, tinted, stored);
                            ASSERT_EQ(std::memcmp(stored, written.data() + 4 * i, 4), 0)
                                << what << " sample " << i;
                        }
                    }
                }
            }
        });
    }
}

// Stored tinted texels round like the scalar encoder at every half step of the 8-bit values: factors (times
// a white texel's exact 1) at and a thousand floats either side of each (k + 0.5) / 255, where products just
// below a half step must not round up (0.5 - 2^-25 among them), in each colour channel.
TEST(Sampling, OpaqueTexelsRoundHalfStepsLikeTheScalarEncoder) {
    Image white = make_image(MTL::PixelFormatRGBA8Unorm, 4, 4, 3);
    std::fill(white.bytes.begin(), white.bytes.end(), std::byte{255});
    SamplerDescription s;
    s.mag_filter = s.min_filter = MTL::SamplerMinMagFilterNearest;
    s.normalized = false;
    const mtl_cpu::Sampler2D sampler(white.view, &s);
    std::vector<float> near_halves;
    for (int k = 0; k < 255; ++k) {
        float f = (static_cast<float>(k) + 0.5f) / 255.0f;
        for (int i = 0; i < 1024; ++i) f = std::nextafter(f, 0.0f);
        for (int i = 0; i < 2048; ++i, f = std::nextafter(f, 1.0f)) near_halves.push_back(f);
    }
    constexpr int run = mtl_cpu::max_span;
    const std::vector<float> us(run, 1.5f), vs(run, 2.5f), ones(run, 1.0f);
    for (size_t from = 0; from < near_halves.size(); from += run) {
        const int count = static_cast<int>(std::min<size_t>(run, near_halves.size() - from));
        const float* values = near_halves.data() + from;
        // The values in red, then green, then blue; the other channels' factors 1.
        for (int channel = 0; channel < 3; ++channel) {
            const float* factors[4] = {ones.data(), ones.data(), ones.data(), ones.data()};
            factors[channel] = values;
            std::vector<std::byte> written(static_cast<size_t>(count) * 4, k_unwritten);
            ASSERT_TRUE(sampler.opaque_texels(us.data(), vs.data(), count, factors,
                                              mtl_cpu::Unorm8Order::rgba, written.data()));
            for (int i = 0; i < count; ++i) {
                std::byte stored[4];
                mtl_cpu::encode_texel(MTL::PixelFormatRGBA8Unorm,
                                      {factors[0][i], factors[1][i], factors[2][i], 1.0f}, stored);
                ASSERT_EQ(std::memcmp(stored, written.data() + 4 * i, 4), 0)
                    << "factor " << fmt::format("{:a}", values[i]) << " in channel " << channel;
            }
        }
    }
}

// Runs along a row of an untinted picture (every factor 1, one v, as a picture drawn scaled) store, with the
// shortcuts, exactly what the general blocks store without them and what encoding single samples stores:
// random runs of any length, scale, direction and place (also reaching past the texture's edges), at weights
// on the edges of the interval (0, tiny, a half, just below 1) along both axes, over rows of texel values 0,
// 255, mixed and random, and over translucent texels in each corner of a sample's four (which refuse the run
// where they weigh); runs with one factor not 1 too. In both texel orders of texture and target, in texel and
// normalised coordinates.
TEST(Sampling, UntintedRowsStoreWhatTheGeneralBlocksStore) {
    constexpr uint32_t width = 83, height = 9;
    // Rows 4 and 8 hold translucent texels at every fourteenth column.
    constexpr uint32_t translucent_rows[] = {4, height - 1};
    const float edge_weights[] = {0.0f, 0x1p-24f, 0x1p-13f, 0.5f, 0.25f, 1.0f - 0x1p-13f, 1.0f - 0x1p-24f};
    struct Run {
        std::vector<float> u;  // texel coordinates
        float v;
        int tinted_lane;  // the sample with a factor of 0.5, or -1
        int tinted_factor;
        float slope = 0.0f;  // of v along the run, as for a picture drawn turned
    };
    std::mt19937 random(41);
    auto uniform = [&](float from, float to) {
        return std::uniform_real_distribution<float>(from, to)(random);
    };
    auto weight = [&] {
        return random() % 2 ? edge_weights[random() % std::size(edge_weights)] : uniform(0.0f, 1.0f);
    };
    auto run_of = [](float first, float step, int count, float v) {
        Run run{{}, v, -1, 0};
        for (int i = 0; i < count; ++i) run.u.push_back(first + step * static_cast<float>(i));
        return run;
    };
    std::vector<Run> runs;
    // Every other texel on the translucent rows, reading them on the right or on the left, above or below,
    // with weight or without.
    for (float start : {13.5f, 14.5f}) {
        for (float v : {3.8f, 4.5f, 5.0f, 7.5f, 8.0f, 8.4f})
            runs.push_back(run_of(start + 0.25f, 2.0f, 16, v));
    }
    runs.push_back(run_of(2.4f, -0.3f, 8, 2.5f));  // right to left past the texture's left edge
    for (int r = 0; r < 600; ++r) {
        // Steps of common scales, mirrored ones and random ones; first samples on texels at edge weights or
        // anywhere.
        const float steps[] = {1.5f, 2.0f, 1.0f / 1.5f, 1.0f, -0.3f, -1.5f, uniform(0.3f, 3.0f)};
        const float step = steps[random() % std::size(steps)];
        const int count = 1 + static_cast<int>(random() % (r % 4 == 0 ? 24 : 256));
        const float first = static_cast<float>(random() % (width + 2)) - 0.5f + weight();
        Run run = run_of(first, step, count, static_cast<float>(random() % (height + 1)) + weight());
        if (r % 7 == 3) run.slope = uniform(-0.05f, 0.05f);
        if (r % 5 == 1 || r % 5 == 2) {
            run.tinted_lane = static_cast<int>(random() % static_cast<unsigned>(count));
            run.tinted_factor = r % 5 == 1 ? static_cast<int>(random() % 3) : 3;
        }
        runs.push_back(std::move(run));
    }
    for (MTL::PixelFormat format : {MTL::PixelFormatRGBA8Unorm, MTL::PixelFormatBGRA8Unorm}) {
        Image image = make_image(format, width, height, 43);
        // Rows of 0, 255, 0 and 255 by turns, mixed channels, then random (make_image's).
        for (size_t t = 0; t < image.bytes.size(); ++t) {
            const size_t texel = t / 4, row = texel / width, channel = t % 4;
            std::byte& b = image.bytes[t];
            if (channel == 3) {
                const bool translucent =
                    texel % width % 14 == 0 &&
                    std::count(std::begin(translucent_rows), std::end(translucent_rows), row);
                b = translucent ? std::byte{254} : std::byte{255};
            } else if (row < 4) {
                const uint8_t values[4][2] = {{0, 0}, {255, 255}, {0, 255}, {255, 0}};
                b = std::byte{values[row][(texel + channel) % 2]};
            }
        }
        for (bool normalized : {false, true}) {
            const SamplerDescription s = linear_sampler(normalized);
            const mtl_cpu::Sampler2D sampler(image.view, &s);
            const float sx = normalized ? 1.0f / width : 1.0f, sy = normalized ? 1.0f / height : 1.0f;
            for (size_t r = 0; r < runs.size(); ++r) {
                const Run& run = runs[r];
                std::vector<float> us, vs;
                for (float u : run.u) {
                    us.push_back(u * sx);
                    vs.push_back((run.v + run.slope * static_cast<float>(vs.size())) * sy);
                }
                const int count = static_cast<int>(us.size());
                std::vector<float> lanes[4];
                for (std::vector<float>& lane : lanes) lane.assign(us.size(), 1.0f);
                if (run.tinted_lane >= 0) lanes[run.tinted_factor][run.tinted_lane] = 0.5f;
                const float* const factors[4] = {lanes[0].data(), lanes[1].data(), lanes[2].data(),
                                                 lanes[3].data()};
                for (auto order : {mtl_cpu::Unorm8Order::rgba, mtl_cpu::Unorm8Order::bgra}) {
                    std::vector<std::byte> written[2];
                    bool writes[2];
                    for (bool shortcuts : {true, false}) {
                        mtl_cpu::testing::set_raster_shortcuts(shortcuts);
                        written[shortcuts].assign(us.size() * 4, k_unwritten);
                        writes[shortcuts] = sampler.opaque_texels(us.data(), vs.data(), count, factors, order,
                                                                  written[shortcuts].data());
                        mtl_cpu::testing::set_raster_shortcuts(true);
                    }
                    const std::string what =
                        fmt::format("run {} of {} at {}, {}: format {} normalized {} order {}", r, count,
                                    run.u[0], run.v, int(format), normalized, int(order));
                    ASSERT_EQ(writes[true], writes[false]) << what;
                    ASSERT_EQ(written[true], written[false]) << what;
                    if (!writes[true]) continue;
                    const auto target = order == mtl_cpu::Unorm8Order::bgra ? MTL::PixelFormatBGRA8Unorm
                                                                            : MTL::PixelFormatRGBA8Unorm;
                    for (int i = 0; i < count; ++i) {
                        float4 product = sampler.sample(us[i], vs[i]);
                        for (int c = 0; c < 4; ++c) product[c] *= factors[c][i];
                        std::byte stored[4];
                        mtl_cpu::encode_texel(target, product, stored);
                        ASSERT_EQ(std::memcmp(stored, written[true].data() + 4 * i, 4), 0)
                            << what << " sample " << i;
                    }
                }
            }
        }
    }
}

// Rows of a picture given by lines (as the rasteriser states a row it offers with first values only) store
// exactly what encoding the float samples at the lines' values stores, and where they refuse, write nothing:
// rows at the viewer's scale, at half size and around it (texels beyond a block's window, loaded one by
// one), at texel centres, upscaled and longer than a span, up to and past the texture's edges (samples there
// taken alone, a limited number), its first and last rows, over and beside translucent texels, falling or
// flat u, and tints, slopes and NaN that refuse.
// In both texel orders of texture and target, in texel and normalised coordinates.
TEST(Sampling, RowsGivenByLinesStoreWhatTheFloatSamplesStore) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr uint32_t width = 150, height = 7;
    // Also one at column 2 of row 0 and at column 0 of the last row.
    constexpr int translucent_row = 5, translucent_column = 120;
    struct Row {
        const char* what;
        float first, step;  // texel coordinates of the first sample and the step between samples
        int count;
        float v;      // texel coordinate
        bool writes;  // in texel coordinates; normalised ones may round differently at the edges
        float fx0 = 2.5f, b_fy = 0.25f;
        float v_slope = 0.0f;
        int tinted = -1;  // the factor that is not 1
        float tint = 1.0f, tint_slope = 0.0f;
    };
    const Row rows[] = {
        {"the viewer's scale", 0.8f, 1.541f, 90, 2.3f, true},
        {"half size", 0.6f, 2.0f, 70, 2.5f, true},
        {"half size on texel centres", 0.5f, 2.0f, 74, 1.5f, true, 0.5f, 0.0f},
        {"just under half size", 0.6f, 2.03f, 70, 3.7f, true},
        {"between half and a third of the size", 0.7f, 2.2f, 64, 1.6f, true},
        {"a third of the size", 0.9f, 3.1f, 45, 1.6f, true},
        {"texel centres", 3.5f, 1.0f, 140, 0.5f, true, 0.5f, 0.0f},
        {"upscaled, longer than a span", 0.55f, 0.24f, 600, 4.4f, true},
        {"one sample", 40.2f, 1.5f, 1, 2.2f, true},
        {"seven samples", 40.2f, 1.5f, 7, 2.2f, true},
        {"eight samples", 40.2f, 1.5f, 8, 2.2f, true},
        {"nine samples", 40.2f, 1.5f, 9, 2.2f, true},
        {"from the first texel's centre", 0.5f, 1.5f, 60, 3.0f, true, 0.5f, 0.0f},
        {"from left of the first texel's centre", 0.25f, 1.5f, 60, 3.0f, true, 0.5f, 0.0f},
        {"straddling the last columns", 60.2f, 1.5f, 59, 3.0f, true},
        {"up to just before the last texel's centre", 62.0f, 1.5f, 59, 3.0f, true, 0.5f, 0.0f},
        {"onto the last texel's centre", 62.5f, 1.5f, 59, 3.0f, true, 0.5f, 0.0f},
        {"upscaled, past both edges", 0.1f, 0.3f, 500, 3.6f, true},
        {"more samples past the edge than are taken alone", -30.0f, 0.3f, 200, 3.6f, false},
        {"past the left edge onto a translucent texel", 0.3f, 1.5f, 40, height - 1.0f, false},
        {"beside a translucent texel past the left edge", 1.6f, 1.5f, 40, height - 1.0f, true},
        {"on the first row's centre", 5.0f, 1.5f, 80, 0.5f, true},
        {"above the first row's centre", 3.0f, 1.5f, 80, 0.4f, false},
        {"on the last row's centre", 3.0f, 1.5f, 80, height - 0.5f, false},
        {"beside a translucent texel", 3.5f, 1.5f, 40, 0.5f, true, 0.5f, 0.0f},
        {"over a translucent texel", 100.2f, 1.5f, 20, translucent_row + 0.9f, false},
        {"on the rows above a translucent texel's", 100.2f, 1.5f, 20, translucent_row - 0.6f, true},
        {"falling u", 140.0f, -1.5f, 60, 2.0f, false},
        {"flat u", 40.0f, 0.0f, 60, 2.0f, false},
        {"a NaN slope", 40.0f, nan, 60, 2.0f, false},
        {"turned: v along the row", 3.0f, 1.5f, 80, 2.0f, false, 2.5f, 0.25f, 0.01f},
        {"grey", 3.0f, 1.5f, 80, 2.0f, false, 2.5f, 0.25f, 0.0f, 0, 0.5f},
        {"an alpha factor", 3.0f, 1.5f, 80, 2.0f, false, 2.5f, 0.25f, 0.0f, 3, 0.5f},
        {"a factor along the row", 3.0f, 1.5f, 80, 2.0f, false, 2.5f, 0.25f, 0.0f, 1, 1.0f, 0.001f},
    };
    for (MTL::PixelFormat format : {MTL::PixelFormatRGBA8Unorm, MTL::PixelFormatBGRA8Unorm}) {
        Image image = make_image(format, width, height, 61);
        for (size_t t = 3; t < image.bytes.size(); t += 4) image.bytes[t] = std::byte{255};
        image.bytes[(translucent_row * width + translucent_column) * 4 + 3] = std::byte{254};
        image.bytes[2 * 4 + 3] = std::byte{0};
        image.bytes[(height - 1) * width * 4 + 3] = std::byte{128};
        for (bool normalized : {false, true}) {
            const SamplerDescription s = linear_sampler(normalized);
            const mtl_cpu::Sampler2D sampler(image.view, &s);
            const float sx = normalized ? 1.0f / width : 1.0f, sy = normalized ? 1.0f / height : 1.0f;
            for (const Row& row : rows) {
                const float a = row.step * sx, b_fy = row.b_fy * sx;
                const mtl_cpu::RowLine u{row.first * sx - a * row.fx0 - b_fy, a, b_fy, row.fx0};
                const mtl_cpu::RowLine v{row.v * sy, row.v_slope * sy, 0.0f, row.fx0};
                mtl_cpu::RowLine factors[4];
                for (int c = 0; c < 4; ++c) {
                    factors[c] = {1.0f, 0.0f, 0.0f, row.fx0};
                    if (c == row.tinted) factors[c] = {row.tint, row.tint_slope, 0.0f, row.fx0};
                }
                for (auto order : {mtl_cpu::Unorm8Order::rgba, mtl_cpu::Unorm8Order::bgra}) {
                    const std::string what = fmt::format("{}: format {} normalized {} order {}", row.what,
                                                         int(format), normalized, int(order));
                    std::vector<std::byte> written(static_cast<size_t>(row.count) * 4, k_unwritten);
                    const bool writes =
                        sampler.opaque_row_texels(u, v, factors, row.count, order, written.data());
                    if (!normalized) {
                        EXPECT_EQ(writes, row.writes) << what;
                    }
                    if (!writes) {
                        EXPECT_TRUE(unwritten(written)) << what << ": a refused row wrote";
                        continue;
                    }
                    const auto target = order == mtl_cpu::Unorm8Order::bgra ? MTL::PixelFormatBGRA8Unorm
                                                                            : MTL::PixelFormatRGBA8Unorm;
                    for (int i = 0; i < row.count; ++i) {
                        float4 product = sampler.sample(u.at(i), v.at(i));
                        for (int c = 0; c < 4; ++c) product[c] *= factors[c].at(i);
                        std::byte stored[4];
                        mtl_cpu::encode_texel(target, product, stored);
                        ASSERT_EQ(std::memcmp(stored, written.data() + 4 * i, 4), 0)
                            << what << " sample " << i;
                    }
                }
            }
        }
    }
}

// Stored tinted texels land only on their span, at any offset of the target, and a refused span leaves the
// target untouched, with the shortcuts exactly as without them: spans of every length around a block's, a
// whole span, untinted rows refused in their first, a middle, the last and a short last block (a translucent
// texel, an alpha factor, a NaN coordinate), and rows whose general blocks at the picture's edges succeed
// beside untinted ones.
TEST(Sampling, OpaqueTexelsWriteTheirSpanOnlyAndNothingWhenRefused) {
    constexpr uint32_t width = 420, height = 6;
    constexpr float v = 2.3f;  // rows 1 and 2, the upper weighing 0.2
    enum Refusal { none, translucent, alpha, nan };
    struct Span {
        const char* what;
        float first;  // u of the first sample, in texels; each next one 1.5 further (a picture at 2/3)
        int count;
        Refusal refusal;
        int lane;  // the sample that refuses
    };
    const Span spans[] = {
        {"one sample", 3.25f, 1, none, 0},
        {"a short block", 3.25f, 7, none, 0},
        {"one block", 3.25f, 8, none, 0},
        {"a block and one sample", 3.25f, 9, none, 0},
        {"two blocks and a short one", 3.25f, 23, none, 0},
        {"a whole span", 3.25f, mtl_cpu::max_span, none, 0},
        {"a whole span, refused in its first block", 3.25f, mtl_cpu::max_span, translucent, 3},
        {"a whole span, refused in a middle block", 3.25f, mtl_cpu::max_span, translucent, 130},
        {"a whole span, refused in its last block", 3.25f, mtl_cpu::max_span, translucent, 250},
        {"refused in its short last block", 3.25f, 23, translucent, 22},
        {"refused by its last sample's alpha factor", 3.25f, 40, alpha, 39},
        {"refused by a NaN in its short last block", 3.25f, 21, nan, 20},
        {"running past the texture's right edge", 360.25f, 48, none, 0},
        {"starting left of the texture", -3.0f, 40, none, 0},
        {"starting left of the texture, refused in its last block", -3.0f, 40, translucent, 36},
    };
    constexpr size_t guard = 36;  // bytes either side of the span, not a whole block
    SamplerDescription s;
    s.mag_filter = s.min_filter = MTL::SamplerMinMagFilterLinear;
    s.normalized = false;
    for (MTL::PixelFormat format : {MTL::PixelFormatRGBA8Unorm, MTL::PixelFormatBGRA8Unorm}) {
        for (const Span& span : spans) {
            Image image = make_image(format, width, height, 53);
            for (size_t t = 3; t < image.bytes.size(); t += 4) image.bytes[t] = std::byte{255};
            std::vector<float> us, vs(static_cast<size_t>(span.count), v), lanes[4];
            for (int i = 0; i < span.count; ++i) us.push_back(span.first + 1.5f * static_cast<float>(i));
            for (std::vector<float>& lane : lanes) lane.assign(us.size(), 1.0f);
            if (span.refusal == translucent) {
                // The upper left texel of the sample: weight 0.2 times 0.25 or 0.75.
                const auto column = static_cast<size_t>(std::floor(us[span.lane] - 0.5f));
                image.bytes[(width + column) * 4 + 3] = std::byte{254};
            } else if (span.refusal == alpha) {
                lanes[3][span.lane] = 0.5f;
            } else if (span.refusal == nan) {
                us[span.lane] = std::numeric_limits<float>::quiet_NaN();
            }
            const mtl_cpu::Sampler2D sampler(image.view, &s);
            const float* const factors[4] = {lanes[0].data(), lanes[1].data(), lanes[2].data(),
                                             lanes[3].data()};
            for (auto order : {mtl_cpu::Unorm8Order::rgba, mtl_cpu::Unorm8Order::bgra}) {
                const std::string what =
                    fmt::format("{}: format {} order {}", span.what, int(format), int(order));
                std::vector<std::byte> target[2];
                for (bool shortcuts : {true, false}) {
                    mtl_cpu::testing::set_raster_shortcuts(shortcuts);
                    target[shortcuts].assign(guard + us.size() * 4 + guard, k_unwritten);
                    const bool writes = sampler.opaque_texels(us.data(), vs.data(), span.count, factors,
                                                              order, target[shortcuts].data() + guard);
                    mtl_cpu::testing::set_raster_shortcuts(true);
                    EXPECT_EQ(writes, span.refusal == none) << what << ", shortcuts " << shortcuts;
                    auto untouched = [&](size_t from, size_t to) {
                        return unwritten(target[shortcuts], from, to);
                    };
                    const size_t end = target[shortcuts].size();
                    EXPECT_TRUE(untouched(0, guard) && untouched(end - guard, end))
                        << what << ", shortcuts " << shortcuts << ": written beside the span";
                    if (!writes) {
                        EXPECT_TRUE(untouched(0, end))
                            << what << ", shortcuts " << shortcuts << ": a refused span wrote";
                    }
                }
                EXPECT_EQ(target[true], target[false]) << what;
            }
        }
    }
}

// Textures of other formats store tinted texels only for runs that one sample serves (a table's bar, a flat
// fill) with every product's alpha 1, and then exactly the encoded products; other runs write nothing.
TEST(Sampling, OpaqueTexelsOfOtherFormatsNeedOneSampleForTheRun) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Image table = make_image(MTL::PixelFormatRGBA32Float, 1, 6, 31);
    const float4 values[] = {{0.2f, -0.0f, 1.5f, 1.0f}, {nan, 0.5f, -2.0f, 1.0f}, {0.9f, 0.1f, 0.4f, 1.0f},
                             {0.3f, 0.3f, 0.3f, 1.0f},  {0.6f, 0.7f, 0.8f, 0.5f}, {1.0f, 1.0f, 1.0f, 0.0f}};
    std::memcpy(table.bytes.data(), values, sizeof values);
    const Image halves = make_image(MTL::PixelFormatRGBA16Float, 4, 4, 37);
    struct Run {
        const char* what;
        const Image& image;
        std::vector<float> u, v;
        float alpha;  // the factors' alpha; colour factors are 50 / 255
        bool writes;
    };
    const std::vector<float> across = {-0.5f, 0.0f, 0.2f, 0.5f, 0.9f, 1.0f, 3.0f, 0.1f, 0.3f};
    auto same = [](size_t n, float x) { return std::vector<float>(n, x); };
    const Run runs[] = {
        {"across the table on an opaque row", table, across, same(across.size(), 1.5f / 6), 1.0f, true},
        {"across the table between opaque rows", table, across, same(across.size(), 2.9f / 6), 1.0f, true},
        {"across the table on a translucent row", table, across, same(across.size(), 4.5f / 6), 1.0f, false},
        {"across the table, translucent factors", table, across, same(across.size(), 1.5f / 6), 0.5f, false},
        {"down the table", table, same(4, 0.5f), {0.1f, 0.2f, 0.3f, 0.4f}, 1.0f, false},
        {"one sample of the table", table, {0.5f}, {0.3f}, 1.0f, true},
        {"a flat fill of half floats", halves, same(13, 0.4f), same(13, 0.6f), 1.0f, false},
        {"a run across half floats", halves, {0.1f, 0.2f, 0.3f}, same(3, 0.6f), 1.0f, false},
    };
    SamplerDescription s;
    s.mag_filter = s.min_filter = MTL::SamplerMinMagFilterLinear;
    for (const Run& run : runs) {
        const mtl_cpu::Sampler2D sampler(run.image.view, &s);
        const int count = static_cast<int>(run.u.size());
        std::vector<float> factors[4];
        for (int c = 0; c < 4; ++c) factors[c].assign(run.u.size(), c == 3 ? run.alpha : 50 / 255.0f);
        const float* const lanes[4] = {factors[0].data(), factors[1].data(), factors[2].data(),
                                       factors[3].data()};
        std::vector<std::byte> written(run.u.size() * 4, k_unwritten);
        const bool writes = sampler.opaque_texels(run.u.data(), run.v.data(), count, lanes,
                                                  mtl_cpu::Unorm8Order::bgra, written.data());
        // The half-float texture's alphas are random: a flat fill writes where its one sample is opaque.
        const bool expected = &run.image == &halves && count > 1 && run.u[1] == run.u[0]
                                  ? factors[3][0] * sampler.sample(run.u[0], run.v[0])[3] == 1.0f
                                  : run.writes;
        EXPECT_EQ(writes, expected) << run.what;
        if (!writes) {
            EXPECT_TRUE(unwritten(written)) << run.what << ": a refused run wrote";
            continue;
        }
        for (int i = 0; i < count; ++i) {
            const float4 value = sampler.sample(run.u[i], run.v[i]);
            float4 tinted;
            for (int c = 0; c < 4; ++c) tinted[c] = factors[c][i] * value[c];
            std::byte stored[4];
            mtl_cpu::encode_texel(MTL::PixelFormatBGRA8Unorm, tinted, stored);
            EXPECT_EQ(std::memcmp(stored, written.data() + 4 * i, 4), 0) << run.what << " sample " << i;
        }
    }
}

}  // namespace
