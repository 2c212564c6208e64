// C++ implementations of the built-in programs, registered with the Metal stand-in for their source texts.
#include "kwel/system/builtin_shader_functions.h"

#include <MetalCPU/registry.hpp>
#include <MetalCPU/render.hpp>
#include <MetalCPU/sampling.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "kwel/system/builtin_programs.h"
#include "kwel/system/builtin_shader_text.h"
#include "kwel/system/render_pass.h"

namespace kwel::system::builtin {

namespace {

using mtl_cpu::float4;
using mtl_cpu::FragmentIn;
using mtl_cpu::TextureView;

constexpr float pi = 3.14159265358979f;

template <class T>
const T& uniforms(const mtl_cpu::StageArguments& arguments) {
    static const T zero{};
    const auto& b = arguments.buffers[0];
    return b.length >= sizeof(T) ? *reinterpret_cast<const T*>(b.data) : zero;
}
template <class T>
const T& uniforms(const FragmentIn& in) {
    return uniforms<T>(*in.arguments);
}

const TextureView& image(const FragmentIn& in, int n = 0) {
    return in.arguments->textures[n];
}
float4 sample(const FragmentIn& in, int n, float u, float v) {
    return mtl_cpu::sample(in.arguments->textures[n], in.arguments->samplers[n], u, v);
}
float4 opaque(float r, float g, float b) {
    return {r, g, b, 1.0f};
}

bool lut_3d_pixel(const FragmentIn& in, float4& out) {
    const float u = (*in.varyings)[0], v = (*in.varyings)[1];
    float4 c = sample(in, 0, u, v);
    if (uniforms<lut_uniforms>(in).bypass == 0 && image(in, 1).valid()) {
        const float n = static_cast<float>(image(in, 1).levels[0].depth);
        auto at = [&](float x) { return x * ((n - 1.0f) / n) + 0.5f / n; };
        c = mtl_cpu::sample3d(image(in, 1), in.arguments->samplers[1], at(c[0]), at(c[1]), at(c[2]));
    }
    out = opaque(c[0], c[1], c[2]);
    return true;
}

bool lut_1d_pixel(const FragmentIn& in, float4& out) {
    const float4 c = sample(in, 0, (*in.varyings)[0], (*in.varyings)[1]);
    const float luma = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
    if (uniforms<lut_uniforms>(in).bypass != 0) {
        out = opaque(luma, luma, luma);
        return true;
    }
    const float4 l = sample(in, 1, luma, 0.0f);
    out = opaque(l[0], l[1], l[2]);
    return true;
}

bool lut_tetrahedral_pixel(const FragmentIn& in, float4& out) {
    const float4 c = sample(in, 0, (*in.varyings)[0], (*in.varyings)[1]);
    const lut_uniforms& p = uniforms<lut_uniforms>(in);
    if (p.bypass != 0 || p.lut_size < 2) {
        out = opaque(c[0], c[1], c[2]);
        return true;
    }
    const int n1 = p.lut_size - 1;
    // The colour in blue, green, red order; the texture is addressed (red, green, blue).
    const float s[3] = {std::clamp(c[2], 0.0f, 1.0f) * n1, std::clamp(c[1], 0.0f, 1.0f) * n1,
                        std::clamp(c[0], 0.0f, 1.0f) * n1};
    int i0[3], i1[3];
    float f[3];
    for (int k = 0; k < 3; ++k) {
        i0[k] = static_cast<int>(std::floor(s[k]));
        i1[k] = std::min(i0[k] + 1, n1);
        f[k] = s[k] - static_cast<float>(i0[k]);
    }
    const TextureView& lut = image(in, 1);
    auto at = [&](int b, int g, int r) { return mtl_cpu::read_clamped(lut, r, g, b); };
    const float4 c000 = at(i0[0], i0[1], i0[2]), c111 = at(i1[0], i1[1], i1[2]);
    float4 a, b;
    float wa, wb, w0, w1;
    const float fx = f[0], fy = f[1], fz = f[2];
    if (fx > fy) {
        if (fy > fz) {
            w0 = 1 - fx, wa = fx - fy, wb = fy - fz, w1 = fz, a = at(i1[0], i0[1], i0[2]),
            b = at(i1[0], i1[1], i0[2]);
        } else if (fx > fz) {
            w0 = 1 - fx, wa = fx - fz, wb = fz - fy, w1 = fy, a = at(i1[0], i0[1], i0[2]),
            b = at(i1[0], i0[1], i1[2]);
        } else {
            w0 = 1 - fz, wa = fz - fx, wb = fx - fy, w1 = fy, a = at(i0[0], i0[1], i1[2]),
            b = at(i1[0], i0[1], i1[2]);
        }
    } else {
        if (fz > fy) {
            w0 = 1 - fz, wa = fz - fy, wb = fy - fx, w1 = fx, a = at(i0[0], i0[1], i1[2]),
            b = at(i0[0], i1[1], i1[2]);
        } else if (fz > fx) {
            w0 = 1 - fy, wa = fy - fz, wb = fz - fx, w1 = fx, a = at(i0[0], i1[1], i0[2]),
            b = at(i0[0], i1[1], i1[2]);
        } else {
            w0 = 1 - fy, wa = fy - fx, wb = fx - fz, w1 = fz, a = at(i0[0], i1[1], i0[2]),
            b = at(i1[0], i1[1], i0[2]);
        }
    }
    float o[3];
    for (int k = 0; k < 3; ++k) o[k] = w0 * c000[k] + wa * a[k] + wb * b[k] + w1 * c111[k];
    out = opaque(o[0], o[1], o[2]);
    return true;
}

// The convert program's texture coordinates of a span: the varyings, or where the uniforms flip, rotate or
// letterbox them, copies changed so.
class convert_coordinates {
public:
    convert_coordinates(const convert_uniforms& p, const mtl_cpu::FragmentSpan& s);
    const float* u;
    const float* v;

private:
    float m_u[mtl_cpu::max_span], m_v[mtl_cpu::max_span];
};

convert_coordinates::convert_coordinates(const convert_uniforms& p, const mtl_cpu::FragmentSpan& s)
    : u(s.varyings[0]), v(s.varyings[1]) {
    const int n = s.count;
    // Each step reads the current coordinates and writes the copies, which become current.
    auto map_u = [&](auto f) {
        for (int i = 0; i < n; ++i) m_u[i] = f(u[i]);
        u = m_u;
    };
    auto map_v = [&](auto f) {
        for (int i = 0; i < n; ++i) m_v[i] = f(v[i]);
        v = m_v;
    };
    if (p.flip_y) map_v([](float x) { return 1.0f - x; });
    if (p.flip_x) map_u([](float x) { return 1.0f - x; });
    if (p.rotate_cw || p.rotate_ccw) {
        float nu[mtl_cpu::max_span];
        for (int i = 0; i < n; ++i) nu[i] = p.rotate_cw ? v[i] : 1.0f - v[i];
        for (int i = 0; i < n; ++i) m_v[i] = p.rotate_cw ? 1.0f - u[i] : u[i];
        std::copy_n(nu, n, m_u);
        u = m_u, v = m_v;
    }
    const float image_aspect = p.image_aspect_ratio[0] / p.image_aspect_ratio[1];
    const float render_aspect = p.render_aspect_ratio[0] / p.render_aspect_ratio[1];
    if (render_aspect < image_aspect) {
        const float stretch = image_aspect / render_aspect;
        map_v([&](float x) { return (x - 0.5f) * stretch + 0.5f; });
    } else if (render_aspect > image_aspect) {
        const float stretch = render_aspect / image_aspect;
        map_u([&](float x) { return (x - 0.5f) * stretch + 0.5f; });
    }
}

bool in_bar(const float* u, const float* v, int i) {
    return (u[i] < 0.0f) | (u[i] > 1.0f) | (v[i] < 0.0f) | (v[i] > 1.0f);
}

// Bars are rare: one pass without branches looks for them, so that full-image spans compare in vectors.
int bar_pixels(const float* u, const float* v, int n) {
    int bars = 0;
    for (int i = 0; i < n; ++i) bars += in_bar(u, v, i);
    return bars;
}

// The convert program over a span, one step at a time over all pixels: the texture coordinates, the sample,
// then channel swap, clamp and range scaling; pixels in the bars are opaque black.
void convert_span(const mtl_cpu::FragmentSpan& s, float4* out, uint8_t*) {
    const convert_uniforms& p = uniforms<convert_uniforms>(*s.arguments);
    const int n = s.count;
    const convert_coordinates c(p, s);
    mtl_cpu::Sampler2D(s.arguments->textures[0], s.arguments->samplers[0]).sample(c.u, c.v, n, out);
    if (p.flip_rgb)
        for (int i = 0; i < n; ++i) std::swap(out[i][0], out[i][2]);
    if (p.clamp_rgb) {
        for (int i = 0; i < n; ++i) {
            for (float& x : out[i]) x = std::clamp(x, 0.0f, 1.0f);
        }
    }
    if (p.scale_to_range) {
        const float lo = p.clamp_range[0], range = p.clamp_range[1] - p.clamp_range[0];
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k) out[i][k] = lo + out[i][k] * range;
        }
    }
    if (bar_pixels(c.u, c.v, n) == 0) return;
    for (int i = 0; i < n; ++i) {
        if (in_bar(c.u, c.v, i)) out[i] = opaque(0, 0, 0);
    }
}

// The convert program straight into 8-bit texels, for spans without bars whose samples are texels copied
// unweighted (a target the size of its texture). Clamping changes nothing an 8-bit target stores, since
// storing clamps the same way; range scaling does, and leaves the span to convert_span. Copies at normalised
// coordinates lie inside the texture, never in the bars; only texel coordinates need the bar test.
bool convert_texels(const mtl_cpu::FragmentSpan& s, mtl_cpu::Unorm8Order order, std::byte* texels) {
    const convert_uniforms& p = uniforms<convert_uniforms>(*s.arguments);
    if (p.scale_to_range) return false;
    const convert_coordinates c(p, s);
    const mtl_cpu::Sampler2D sampler(s.arguments->textures[0], s.arguments->samplers[0]);
    return (sampler.normalized() || bar_pixels(c.u, c.v, s.count) == 0) &&
           sampler.copy_texels(c.u, c.v, s.count, p.flip_rgb != 0, order, texels);
}

float sinc(float x) {
    return x == 0.0f ? 1.0f : std::sin(pi * x) / (pi * x);
}
float bicubic(float d) {
    d = std::abs(d);
    return d <= 1 ? d * d * d - 2 * d * d + 1 : d <= 2 ? -d * d * d + 5 * d * d - 8 * d + 4 : 0.0f;
}
float lanczos3(float d) {
    return std::abs(d) < 3 ? sinc(d) * sinc(d / 3) : 0.0f;
}
float blackman4(float d) {
    return std::abs(d) < 4
               ? sinc(d) * (0.42f + 0.5f * std::cos(2 * pi * d / 4) + 0.08f * std::cos(4 * pi * d / 4))
               : 0.0f;
}

float4 kernel_filter(const FragmentIn& in, float iw, float ih, int lo, int hi, int filter) {
    const float px = (*in.varyings)[0] / iw, py = (*in.varyings)[1] / ih;
    const float bx = std::floor(px), by = std::floor(py);
    float sum[3] = {0, 0, 0}, wsum = 0;
    for (int j = lo; j <= hi; ++j) {
        for (int i = lo; i <= hi; ++i) {
            const float cx = bx + i + 0.5f, cy = by + j + 0.5f;
            const float dx = cx - px, dy = cy - py;
            const float w = filter == downsample_bicubic    ? bicubic(dx) * bicubic(dy)
                            : filter == downsample_lanczos3 ? lanczos3(dx) * lanczos3(dy)
                                                            : blackman4(dx) * blackman4(dy);
            const float4 s = sample(in, 0, cx * iw, cy * ih);
            for (int k = 0; k < 3; ++k) sum[k] += w * s[k];
            wsum += w;
        }
    }
    return opaque(sum[0] / wsum, sum[1] / wsum, sum[2] / wsum);
}

float4 sharpen(const FragmentIn& in, float iw, float ih) {
    const float tu = (std::floor((*in.varyings)[0] / iw) + 0.5f) * iw,
                tv = (std::floor((*in.varyings)[1] / ih) + 0.5f) * ih;
    auto lin = [&](float du, float dv) {
        const float4 s = sample(in, 0, tu + du * iw, tv + dv * ih);
        return float4{std::pow(s[0], 2.2f), std::pow(s[1], 2.2f), std::pow(s[2], 2.2f), 1.0f};
    };
    const float4 centre = lin(0, 0);
    float blur[3];
    for (int k = 0; k < 3; ++k) blur[k] = 4 * centre[k];
    const float taps[4][2] = {{1.5f, 0}, {-1.5f, 0}, {0, 1.5f}, {0, -1.5f}};
    for (const auto& t : taps) {
        const float4 s = lin(t[0], t[1]);
        for (int k = 0; k < 3; ++k) blur[k] += 2 * s[k];
    }
    for (float dx : {-1.5f, 1.5f}) {
        for (float dy : {-1.5f, 1.5f}) {
            const float4 s = lin(dx, dy);
            for (int k = 0; k < 3; ++k) blur[k] += s[k];
        }
    }
    float high[3];
    for (int k = 0; k < 3; ++k) {
        const float d = centre[k] - blur[k] / 16;
        high[k] = 20 * d * d * d;
    }
    const float l = std::abs(0.2126f * high[0] + 0.7152f * high[1] + 0.0722f * high[2]);
    if (l > 0) {
        for (float& h : high) h *= (1 - std::exp(-0.5f * l)) / l;
    }
    float o[3];
    for (int k = 0; k < 3; ++k) o[k] = std::pow(centre[k] + high[k], 1 / 2.2f);
    return opaque(o[0], o[1], o[2]);
}

bool downsample_pixel(const FragmentIn& in, float4& out) {
    const downsample_uniforms& p = uniforms<downsample_uniforms>(in);
    const float iw = p.inv_width, ih = p.inv_height;
    const float u = (*in.varyings)[0], v = (*in.varyings)[1];
    switch (p.filter_type) {
        case downsample_nearest: {
            const float4 c =
                mtl_cpu::read_clamped(image(in), static_cast<int>(u / iw), static_cast<int>(v / ih));
            out = opaque(c[0], c[1], c[2]);
            return true;
        }
        case downsample_bicubic:
            out = kernel_filter(in, iw, ih, -2, 2, downsample_bicubic);
            return true;
        case downsample_lanczos3:
            out = kernel_filter(in, iw, ih, -3, 2, downsample_lanczos3);
            return true;
        case downsample_blackman4:
            out = kernel_filter(in, iw, ih, -4, 4, downsample_blackman4);
            return true;
        case downsample_sharpen:
            out = sharpen(in, iw, ih);
            return true;
        default: {
            const float4 c = sample(in, 0, u, v);
            out = opaque(c[0], c[1], c[2]);
            return true;
        }
    }
}

float sinc_window(float x, float a) {
    if (x == 0.0f) return 1.0f;
    if (std::abs(x) >= a) return 0.0f;
    const float px = 3.14159f * x;
    return a * std::sin(px) * std::sin(px / a) / (px * px);
}

// One axis of the windowed-sinc resize: taps along x (horizontal) or y over the source texels.
float4 lanczos(const FragmentIn& in, bool horizontal) {
    const lanczos_uniforms& p = uniforms<lanczos_uniforms>(in);
    const TextureView& t = image(in);
    if (!t.valid()) return opaque(0, 0, 0);
    const float ratio = horizontal ? p.width_ratio : p.height_ratio;
    const int r = static_cast<int>(std::ceil(3 * ratio));
    const float u = (*in.varyings)[0], v = (*in.varyings)[1];
    const int x0 = static_cast<int>(std::floor(u * (horizontal ? p.source_width : t.levels[0].width)));
    const int y0 = static_cast<int>(std::floor(v * p.source_height));
    const int limit = static_cast<int>(horizontal ? p.source_width : p.source_height);
    float sum[3] = {0, 0, 0}, wsum = 0;
    for (int d = -r; d <= r; ++d) {
        const int pos = (horizontal ? x0 : y0) + d;
        if (pos < 0 || pos >= limit) continue;
        const float w = sinc_window(static_cast<float>(d) / ratio, static_cast<float>(r));
        const float4 s = horizontal ? mtl_cpu::read_clamped(t, pos, y0) : mtl_cpu::read_clamped(t, x0, pos);
        for (int k = 0; k < 3; ++k) sum[k] += w * s[k];
        wsum += w;
    }
    return opaque(sum[0] / wsum, sum[1] / wsum, sum[2] / wsum);
}

float4 gaussian(const FragmentIn& in, bool horizontal) {
    const gaussian_uniforms& p = uniforms<gaussian_uniforms>(in);
    const float u = (*in.varyings)[0], v = (*in.varyings)[1];
    const float step = 1.0f / (horizontal ? p.source_width : p.source_height);
    float4 c = sample(in, 0, u, v);
    float sum[3] = {c[0], c[1], c[2]}, wsum = 1.0f;
    for (int i = 1; i <= p.radius; ++i) {
        const float g = std::exp(-static_cast<float>(i * i) / (2 * p.sigma * p.sigma));
        const float du = horizontal ? i * step : 0.0f, dv = horizontal ? 0.0f : i * step;
        const float4 a = sample(in, 0, u + du, v + dv), b = sample(in, 0, u - du, v - dv);
        for (int k = 0; k < 3; ++k) sum[k] += g * (a[k] + b[k]);
        wsum += 2 * g;
    }
    wsum = std::max(wsum, 0.000001f);
    return opaque(sum[0] / wsum, sum[1] / wsum, sum[2] / wsum);
}

// Geometry program: pixel-space positions through the 4x4 matrix (column-major, vertex buffer 0).
void geometry_vertex(const mtl_cpu::VertexIn& in, mtl_cpu::VertexOut& out) {
    const auto m = in.arguments->buffers[0].as<const float>();
    const float x = in.attributes[0][0], y = in.attributes[0][1];
    if (m.size() >= 16) {
        for (int r = 0; r < 4; ++r) out.position[r] = m[r] * x + m[4 + r] * y + m[12 + r];
    } else {
        out.position = {x, y, 0.0f, 1.0f};
    }
    out.position[1] = -out.position[1];
    out.varyings[0] = in.attributes[1][0];
    out.varyings[1] = in.attributes[1][1];
    for (int k = 0; k < 4; ++k) out.varyings[2 + k] = in.attributes[2][k];
}

template <float4 (*F)(const FragmentIn&, bool), bool H>
bool axis_pass(const FragmentIn& in, float4& out) {
    out = F(in, H);
    return true;
}

std::vector<mtl_cpu::FunctionDefinition> fragment_main(mtl_cpu::FragmentBody body) {
    return {mtl_cpu::fragment("main0", std::move(body))};
}

}  // namespace

void quad_vertex(const mtl_cpu::VertexIn& in, mtl_cpu::VertexOut& out) {
    const auto quad = in.arguments->buffers[1].as<const float>();
    const size_t i = static_cast<size_t>(in.vertex_id) * 4;
    if (i + 4 > quad.size()) return;
    out.position = {quad[i], -quad[i + 1], 0.0f, 1.0f};
    out.varyings[0] = quad[i + 2];
    out.varyings[1] = quad[i + 3];
}

namespace {

// Whether every pixel of the span has the first one's tint, bit for bit: the differences of the four tints
// from the first ones gathered four pixels at a time.
bool flat_tint(const mtl_cpu::FragmentSpan& s) {
    using lanes = uint32_t __attribute__((vector_size(4 * sizeof(uint32_t))));
    lanes first[4], differ{};
    uint32_t rest = 0;
    for (int k = 0; k < 4; ++k) first[k] = lanes{} + std::bit_cast<uint32_t>(s.varyings[2 + k][0]);
    int i = 0;
    for (; i + 4 <= s.count; i += 4) {
        lanes tint[4];
        for (int k = 0; k < 4; ++k) std::memcpy(&tint[k], s.varyings[2 + k] + i, sizeof tint[k]);
        differ |= (tint[0] ^ first[0]) | (tint[1] ^ first[1]) | (tint[2] ^ first[2]) | (tint[3] ^ first[3]);
    }
    for (; i < s.count; ++i) {
        for (int k = 0; k < 4; ++k) rest |= std::bit_cast<uint32_t>(s.varyings[2 + k][i]) ^ first[k][0];
    }
    return (rest | differ[0] | differ[1] | differ[2] | differ[3]) == 0;
}

// A flat fill: one sample and one tint serve every pixel of the span (of at least two), as where a colour is
// drawn with the font atlas's white texel, or a table one texel wide along its rows. Tests compare such
// spans with the general ones by switching the shortcuts off.
bool flat_fill(const mtl_cpu::Sampler2D& sampler, const mtl_cpu::FragmentSpan& s) {
    return sampler.flat_run(s.varyings[0], s.varyings[1], s.count) && flat_tint(s) &&
           mtl_cpu::raster_shortcuts();
}

// Pixel i's tint times its sample.
float4 tinted(const mtl_cpu::FragmentSpan& s, int i, const float4& t) {
    return {s.varyings[2][i] * t[0], s.varyings[3][i] * t[1], s.varyings[4][i] * t[2],
            s.varyings[5][i] * t[3]};
}

// The flat fill's one colour: its tint times its sample.
float4 flat_colour(const mtl_cpu::Sampler2D& sampler, const mtl_cpu::FragmentSpan& s) {
    return tinted(s, 0, sampler.sample(s.varyings[0][0], s.varyings[1][0]));
}

// Every pixel's tint times its sample.
void tinted_colours(const mtl_cpu::Sampler2D& sampler, const mtl_cpu::FragmentSpan& s, float4* out) {
    sampler.sample(s.varyings[0], s.varyings[1], s.count, out);
    for (int i = 0; i < s.count; ++i) out[i] = tinted(s, i, out[i]);
}

void tinted_texture_span(const mtl_cpu::FragmentSpan& s, float4* out, uint8_t*) {
    const mtl_cpu::Sampler2D sampler(s.arguments->textures[0], s.arguments->samplers[0]);
    if (flat_fill(sampler, s)) {
        std::fill_n(out, s.count, flat_colour(sampler, s));
        return;
    }
    tinted_colours(sampler, s, out);
}

// count texels of the opaque colour c, four at a time: c gone over the first texel, which stores what
// replacing it does (c * 1 + d * 0 over a finite texel d), as the colour writes round it.
void fill_texels(const float4& c, mtl_cpu::Unorm8Order order, int count, std::byte* texels) {
    uint32_t word[4];
    mtl_cpu::blend_over_unorm8(c, 1, order, texels);
    std::memcpy(word, texels, 4);
    std::fill(word + 1, word + 4, word[0]);
    int i = 0;
    for (; i + 4 <= count; i += 4) std::memcpy(texels + 4 * i, word, sizeof word);
    for (; i < count; ++i) std::memcpy(texels + 4 * i, word, 4);
}

// A row offered with first values only, taken where the rasteriser states its lines (an untinted picture):
// its opaque texels, which over a finite texel store what replacing it does.
bool row_texels(const mtl_cpu::Sampler2D& sampler, const mtl_cpu::FragmentSpan& s, mtl_cpu::Unorm8Order order,
                std::byte* texels) {
    return s.lines_stated &&
           sampler.opaque_row_texels(s.lines[0], s.lines[1], &s.lines[2], s.count, order, texels);
}

// The same products stored as 8-bit texels, where they are all opaque (a picture under a white or grey tint,
// a flat fill of an opaque colour).
bool tinted_texture_texels(const mtl_cpu::FragmentSpan& s, mtl_cpu::Unorm8Order order, std::byte* texels) {
    const mtl_cpu::Sampler2D sampler(s.arguments->textures[0], s.arguments->samplers[0]);
    if (s.first_values_only) return row_texels(sampler, s, order, texels);
    if (flat_fill(sampler, s)) {
        const float4 c = flat_colour(sampler, s);
        if (c[3] != 1.0f) return false;
        fill_texels(c, order, s.count, texels);
        return true;
    }
    const float* const tint[4] = {s.varyings[2], s.varyings[3], s.varyings[4], s.varyings[5]};
    return sampler.opaque_texels(s.varyings[0], s.varyings[1], s.count, tint, order, texels);
}

// Spans this short are mostly glyphs and line fringes, translucent: blended at once, not first tried as
// opaque texels.
constexpr int short_span = 16;

// The products straight alpha over 8-bit texels: a flat fill once per span (an opaque one stored as one
// texel, since over a finite texel it stores what replacing it does), longer spans as opaque texels where
// they are, the others blended in 8-bit blocks; rows offered with first values only as row_texels.
bool tinted_texture_over(const mtl_cpu::FragmentSpan& s, mtl_cpu::Unorm8Order order, std::byte* texels) {
    const mtl_cpu::Sampler2D sampler(s.arguments->textures[0], s.arguments->samplers[0]);
    if (s.first_values_only) return row_texels(sampler, s, order, texels);
    if (s.count > mtl_cpu::max_span) return false;
    if (flat_fill(sampler, s)) {
        const float4 c = flat_colour(sampler, s);
        if (c[3] == 1.0f) {
            fill_texels(c, order, s.count, texels);
        } else {
            mtl_cpu::blend_over_unorm8(c, s.count, order, texels);
        }
        return true;
    }
    const float* const tint[4] = {s.varyings[2], s.varyings[3], s.varyings[4], s.varyings[5]};
    if (s.count >= short_span &&
        sampler.opaque_texels(s.varyings[0], s.varyings[1], s.count, tint, order, texels))
        return true;
    float4 colours[mtl_cpu::max_span];
    sampler.sample(s.varyings[0], s.varyings[1], s.count, colours);
    mtl_cpu::blend_over_unorm8(colours, tint, s.count, order, texels);
    return true;
}

}  // namespace

mtl_cpu::FunctionDefinition tinted_texture_fragment(std::string name) {
    return mtl_cpu::fragment_span(std::move(name), tinted_texture_span, tinted_texture_texels,
                                  mtl_cpu::TexelDraws::replacing_or_opaque_over, mtl_cpu::SpanBounds::lines,
                                  tinted_texture_over);
}

void register_functions() {
    static const mtl_cpu::LibraryRegistration registrations[] = {
        {text::quad_vertex, {mtl_cpu::vertex("main0", quad_vertex, 2)}},
        {text::lut_3d_fragment, fragment_main(lut_3d_pixel)},
        {text::lut_1d_fragment, fragment_main(lut_1d_pixel)},
        {text::lut_tetrahedral_fragment, fragment_main(lut_tetrahedral_pixel)},
        {text::convert_fragment, {mtl_cpu::fragment_span("main0", convert_span, convert_texels)}},
        {text::downsample_fragment, fragment_main(downsample_pixel)},
        {text::lanczos_horizontal_fragment, fragment_main(axis_pass<lanczos, true>)},
        {text::lanczos_vertical_fragment, fragment_main(axis_pass<lanczos, false>)},
        {text::gaussian_horizontal_fragment, fragment_main(axis_pass<gaussian, true>)},
        {text::gaussian_vertical_fragment, fragment_main(axis_pass<gaussian, false>)},
        {text::geometry_vertex, {mtl_cpu::vertex("main0", geometry_vertex, 6)}},
        {text::geometry_fragment, {tinted_texture_fragment("main0")}},
    };
    (void)registrations;
}

}  // namespace kwel::system::builtin
