// The CPU rasteriser: vertex fetch and shading, clipping, triangles with the top-left rule, lines, points,
// depth and stencil tests, blending and colour writes, spread over the cores in bands of rows.
#include "rasterizer.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include <Metal/MTLRenderPipeline.hpp>
#include <Metal/Metal.hpp>

#include "access.hpp"
#include "device_engine.hpp"
#include "raster_pipeline.hpp"

namespace mtl_cpu {

std::atomic<bool> g_raster_shortcuts_enabled{true};

RenderTargets::~RenderTargets() {
    for (RenderAttachment* a : {&color, &depth, &stencil}) {
        if (a->texture) a->texture->release();
    }
}

namespace {

// Sub-pixel precision of window coordinates, as on Apple GPUs.
constexpr int subpixel_bits = 8;
constexpr int64_t subpixel_one = int64_t{1} << subpixel_bits;
// Clip-space guard band in multiples of the viewport; keeps fixed-point products inside 64 bits.
constexpr float guard_band = 16.0f;

bool attachment_ok(const MTL::RenderPassAttachmentDescriptor* a, std::string& why, const char* name) {
    MTL::Texture* t = a->texture();
    if (!t) return true;
    if (a->level() >= t->mipmapLevelCount()) {
        why = fmt::format("{} attachment level {} does not exist", name, a->level());
        return false;
    }
    if (!(t->usage() & MTL::TextureUsageRenderTarget)) {
        why = fmt::format("{} attachment texture lacks render-target usage", name);
        return false;
    }
    return true;
}

RenderAttachment attachment_from(const MTL::RenderPassAttachmentDescriptor* a) {
    RenderAttachment r;
    if (!a || !a->texture()) return r;
    r.texture = a->texture()->retain();
    r.level = static_cast<uint32_t>(a->level());
    r.slice = static_cast<uint32_t>(a->texture()->textureType() == MTL::TextureType3D ? a->depthPlane()
                                                                                      : a->slice());
    r.load = a->loadAction();
    r.store = a->storeAction();
    return r;
}

TextureView::Level level_of(const RenderAttachment& a) {
    if (!a.texture) return {};
    TextureView view = gpu_view(a.texture);
    if (a.level >= view.levels.size()) return {};
    TextureView::Level l = view.levels[a.level];
    if (a.slice < l.depth) l.data += a.slice * l.image_pitch;
    return l;
}

}  // namespace

std::shared_ptr<RenderTargets> make_render_targets(const MTL::RenderPassDescriptor* d, std::string& why) {
    auto* desc = const_cast<MTL::RenderPassDescriptor*>(d);
    const MTL::RenderPassColorAttachmentDescriptor* color = desc->colorAttachments()->object(0);
    if (!attachment_ok(color, why, "colour") || !attachment_ok(desc->depthAttachment(), why, "depth") ||
        !attachment_ok(desc->stencilAttachment(), why, "stencil")) {
        return nullptr;
    }
    auto targets = std::make_shared<RenderTargets>();
    targets->color = attachment_from(color);
    targets->depth = attachment_from(desc->depthAttachment());
    targets->stencil = attachment_from(desc->stencilAttachment());
    const MTL::ClearColor c = color->clearColor();
    targets->clear_color = {static_cast<float>(c.red), static_cast<float>(c.green),
                            static_cast<float>(c.blue), static_cast<float>(c.alpha)};
    targets->clear_depth = static_cast<float>(desc->depthAttachment()->clearDepth());
    targets->clear_stencil = static_cast<uint8_t>(desc->stencilAttachment()->clearStencil());

    // The render target size is the smallest attachment level, or the descriptor's own size without any.
    uint32_t w = 0, h = 0;
    bool any = false;
    for (const RenderAttachment* a : {&targets->color, &targets->depth, &targets->stencil}) {
        if (!a->texture) continue;
        const uint32_t lw = std::max<uint32_t>(1, static_cast<uint32_t>(a->texture->width() >> a->level));
        const uint32_t lh = std::max<uint32_t>(1, static_cast<uint32_t>(a->texture->height() >> a->level));
        w = any ? std::min(w, lw) : lw;
        h = any ? std::min(h, lh) : lh;
        any = true;
    }
    if (!any) {
        w = static_cast<uint32_t>(desc->renderTargetWidth());
        h = static_cast<uint32_t>(desc->renderTargetHeight());
    }
    if (w == 0 || h == 0) {
        why = "the render pass has no attachment and no render target size";
        return nullptr;
    }
    targets->width = w;
    targets->height = h;
    return targets;
}

namespace {

// Writes size bytes of texel at the offset into every texel of the level; whole texels are copied a row
// at a time.
void fill_level(const TextureView::Level& l, uint32_t bytes_per_pixel, const std::byte* texel, size_t size,
                size_t offset) {
    if (l.width == 0 || l.height == 0) return;
    for (uint32_t x = 0; x < l.width; ++x) std::memcpy(l.data + x * bytes_per_pixel + offset, texel, size);
    const bool whole = offset == 0 && size == bytes_per_pixel;
    for (uint32_t y = 1; y < l.height; ++y) {
        std::byte* row = l.data + y * l.row_pitch;
        if (whole) {
            std::memcpy(row, l.data, size_t{l.width} * bytes_per_pixel);
        } else {
            for (uint32_t x = 0; x < l.width; ++x)
                std::memcpy(row + x * bytes_per_pixel + offset, texel, size);
        }
    }
}

}  // namespace

void load_render_targets(const RenderTargets& t) {
    if (t.color.texture && t.color.load == MTL::LoadActionClear) {
        const TextureView::Level l = level_of(t.color);
        const PixelFormatInfo info = pixel_format_info(t.color.texture->pixelFormat());
        std::array<std::byte, 16> texel{};
        texel_encoder(t.color.texture->pixelFormat())(t.clear_color, texel.data());
        if (info.bytes_per_pixel) fill_level(l, info.bytes_per_pixel, texel.data(), info.bytes_per_pixel, 0);
    }
    if (t.depth.texture && t.depth.load == MTL::LoadActionClear) {
        const DepthStencilLayout layout = depth_stencil_layout(t.depth.texture->pixelFormat());
        if (layout.depth_offset >= 0) {
            fill_level(level_of(t.depth), pixel_format_info(t.depth.texture->pixelFormat()).bytes_per_pixel,
                       reinterpret_cast<const std::byte*>(&t.clear_depth), sizeof(float),
                       layout.depth_offset);
        }
    }
    if (t.stencil.texture && t.stencil.load == MTL::LoadActionClear) {
        const DepthStencilLayout layout = depth_stencil_layout(t.stencil.texture->pixelFormat());
        if (layout.stencil_offset >= 0) {
            fill_level(level_of(t.stencil),
                       pixel_format_info(t.stencil.texture->pixelFormat()).bytes_per_pixel,
                       reinterpret_cast<const std::byte*>(&t.clear_stencil), 1, layout.stencil_offset);
        }
    }
}

namespace {

// ---- vertex stage -------------------------------------------------------------------------------------

StageArguments stage_arguments(const StageBinding& b) {
    StageArguments a;
    for (size_t i = 0; i < b.buffers.size(); ++i) {
        if (b.bytes[i]) {
            a.buffers[i] = {const_cast<std::byte*>(b.bytes[i]->data()), b.bytes[i]->size()};
        } else if (b.buffers[i]) {
            a.buffers[i] = {ResourceAccess::gpu(b.buffers[i]) + b.offsets[i],
                            b.buffers[i]->length() - b.offsets[i]};
        }
    }
    for (size_t i = 0; i < b.textures.size(); ++i) {
        if (b.textures[i]) a.textures[i] = gpu_view(b.textures[i]);
    }
    for (size_t i = 0; i < b.samplers.size(); ++i) {
        if (b.samplers[i]) a.samplers[i] = &ResourceAccess::sampler(b.samplers[i]);
    }
    return a;
}

size_t vertex_format_size(MTL::VertexFormat f) {
    switch (f) {
        case MTL::VertexFormatUChar2:
        case MTL::VertexFormatUChar2Normalized:
            return 2;
        case MTL::VertexFormatUChar4:
        case MTL::VertexFormatUChar4Normalized:
        case MTL::VertexFormatHalf2:
        case MTL::VertexFormatFloat:
        case MTL::VertexFormatUInt:
            return 4;
        case MTL::VertexFormatHalf4:
        case MTL::VertexFormatFloat2:
        case MTL::VertexFormatUInt2:
            return 8;
        case MTL::VertexFormatFloat3:
            return 12;
        case MTL::VertexFormatFloat4:
            return 16;
        default:
            return 0;
    }
}

float4 read_attribute(MTL::VertexFormat f, const std::byte* p) {
    float4 v{0.0f, 0.0f, 0.0f, 1.0f};
    auto u8 = [&](int i) { return static_cast<float>(static_cast<uint8_t>(p[i])); };
    auto f32 = [&](int i) {
        float x;
        std::memcpy(&x, p + 4 * i, 4);
        return x;
    };
    auto u32 = [&](int i) {
        uint32_t x;
        std::memcpy(&x, p + 4 * i, 4);
        return static_cast<float>(x);
    };
    auto f16 = [&](int i) {
        uint16_t x;
        std::memcpy(&x, p + 2 * i, 2);
        return half_to_float(x);
    };
    switch (f) {
        case MTL::VertexFormatUChar2:
            v[0] = u8(0), v[1] = u8(1);
            break;
        case MTL::VertexFormatUChar4:
            v = {u8(0), u8(1), u8(2), u8(3)};
            break;
        case MTL::VertexFormatUChar2Normalized:
            v[0] = u8(0) / 255.0f, v[1] = u8(1) / 255.0f;
            break;
        case MTL::VertexFormatUChar4Normalized:
            v = {u8(0) / 255.0f, u8(1) / 255.0f, u8(2) / 255.0f, u8(3) / 255.0f};
            break;
        case MTL::VertexFormatHalf2:
            v[0] = f16(0), v[1] = f16(1);
            break;
        case MTL::VertexFormatHalf4:
            v = {f16(0), f16(1), f16(2), f16(3)};
            break;
        case MTL::VertexFormatFloat:
            v[0] = f32(0);
            break;
        case MTL::VertexFormatFloat2:
            v[0] = f32(0), v[1] = f32(1);
            break;
        case MTL::VertexFormatFloat3:
            v[0] = f32(0), v[1] = f32(1), v[2] = f32(2);
            break;
        case MTL::VertexFormatFloat4:
            v = {f32(0), f32(1), f32(2), f32(3)};
            break;
        case MTL::VertexFormatUInt:
            v[0] = u32(0);
            break;
        case MTL::VertexFormatUInt2:
            v[0] = u32(0), v[1] = u32(1);
            break;
        default:
            break;
    }
    return v;
}

// Reads the pipeline's [[stage_in]] attributes of one vertex; reads past a buffer's end give defaults.
void fetch_attributes(const VertexDescription& d, const StageArguments& args, uint32_t vertex_id,
                      uint32_t instance_id, uint32_t base_instance, VertexIn& in) {
    for (size_t a = 0; a < d.attributes.size(); ++a) {
        const VertexAttributeDescription& attr = d.attributes[a];
        in.attributes[a] = {0.0f, 0.0f, 0.0f, 1.0f};
        const size_t size = vertex_format_size(attr.format);
        if (size == 0 || attr.buffer_index >= d.layouts.size()) continue;
        const VertexLayoutDescription& layout = d.layouts[attr.buffer_index];
        const BufferView& buffer = args.buffers[attr.buffer_index];
        uint64_t element = vertex_id;
        if (layout.step_function == MTL::VertexStepFunctionConstant) {
            element = 0;
        } else if (layout.step_function == MTL::VertexStepFunctionPerInstance) {
            element =
                base_instance + (layout.step_rate ? (instance_id - base_instance) / layout.step_rate : 0);
        }
        const uint64_t at = element * layout.stride + attr.offset;
        if (!buffer.data || at + size > buffer.length) continue;
        in.attributes[a] = read_attribute(attr.format, buffer.data + at);
    }
}

// ---- primitive setup ----------------------------------------------------------------------------------

struct WinVertex {
    float x = 0, y = 0, z = 0, inv_w = 1;
    Varyings v{};
    float point_size = 1;
};

struct Plane {
    float a = 0, b = 0, c = 0;  // f(x, y) = c + a (x - x0) + b (y - y0)
};

struct Triangle {
    int64_t X[3], Y[3];
    int64_t edge_dx[3], edge_dy[3], edge_bias[3];
    int ymin, ymax, xmin, xmax;
    float x0, y0;
    Plane z, inv_w;
    std::array<Plane, max_varyings> v;
    // Per varying of a linear triangle, how far a pixel's value may lie from its plane (VaryingBound); < 0
    // where that is not known.
    std::array<double, max_varyings> v_error;
    // Whether every pixel's float(x) + 0.5f - x0 is exact: few enough bits in x, x0 and their difference.
    bool exact_fx;
    bool perspective;
    bool front_facing;
};

struct Line {
    WinVertex a, b;
    int ymin, ymax;
};

struct Point {
    WinVertex p;
    int x0, x1, y0, y1;  // covered pixels, half-open
};

int64_t to_fixed(float v) {
    return static_cast<int64_t>(std::llround(static_cast<double>(v) * subpixel_one));
}

int64_t floor_div(int64_t a, int64_t b) {  // b > 0
    int64_t q = a / b;
    if ((a % b != 0) && (a < 0)) --q;
    return q;
}

Plane make_plane(float x0, float y0, float x1, float y1, float x2, float y2, float f0, float f1, float f2) {
    const double ax = x1 - x0, ay = y1 - y0, bx = x2 - x0, by = y2 - y0;
    const double det = ax * by - bx * ay;
    Plane p;
    p.c = f0;
    if (det != 0.0) {
        p.a = static_cast<float>(((f1 - f0) * by - (f2 - f0) * ay) / det);
        p.b = static_cast<float>((ax * (f2 - f0) - bx * (f1 - f0)) / det);
    }
    return p;
}

// Bounds the distance between a varying's pixel values as raster_triangle_rows computes them in float,
// c + a fx + b fy with fx = float(x) + 0.5f - x0 and fy the row's float, and the plane's real value at
// x + 0.5 and fy, over the triangle's pixels: every rounding moves its result by at most half an ulp of
// the result's largest magnitude, which the plane's corners bound. Negative when not finite.
double plane_error(const Plane& v, const Triangle& t, float fy_first, float fy_last) {
    const double a = std::fabs(static_cast<double>(v.a)), b = std::fabs(static_cast<double>(v.b));
    const double x0 = t.x0;
    const double xs[2] = {t.xmin + 0.5, t.xmax + 0.5};
    const double mx = std::max(std::fabs(xs[0]), std::fabs(xs[1]));
    const double mfx = std::max(std::fabs(xs[0] - x0), std::fabs(xs[1] - x0));
    const double e_px = t.exact_fx ? 0.0 : float_rounding_bound(mx);
    const double e_fx = t.exact_fx ? 0.0 : e_px + float_rounding_bound(mfx + e_px);
    const double e_q = a * e_fx + float_rounding_bound(a * (mfx + e_fx));  // a fx
    double ms = 0.0, mu = 0.0;
    for (double x : xs) {
        const double s = v.c + static_cast<double>(v.a) * (x - x0);
        ms = std::max(ms, std::fabs(s));
        for (float fy : {fy_first, fy_last}) mu = std::max(mu, std::fabs(s + static_cast<double>(v.b) * fy));
    }
    const double e_s = e_q + float_rounding_bound(ms + e_q);  // c + a fx
    const double mfy = std::max(std::fabs(fy_first), std::fabs(fy_last));
    const double e_r = float_rounding_bound(b * mfy);  // b fy
    const double e_u = e_s + e_r + float_rounding_bound(mu + e_s + e_r);
    // Room for evaluating start + step * i in double.
    const double error = e_u + 0x1p-48 * (std::fabs(v.c) + a * mfx + b * mfy);
    return std::isfinite(error) ? error : -1.0;
}

WinVertex to_window(const VertexOut& o, const MTL::Viewport& vp, int varying_count) {
    WinVertex w;
    const float inv_w = 1.0f / o.position[3];
    const float nx = o.position[0] * inv_w, ny = o.position[1] * inv_w, nz = o.position[2] * inv_w;
    w.x = static_cast<float>(vp.originX + (nx + 1.0) * 0.5 * vp.width);
    w.y = static_cast<float>(vp.originY + (1.0 - ny) * 0.5 * vp.height);
    w.z = static_cast<float>(vp.znear + nz * (vp.zfar - vp.znear));
    w.inv_w = inv_w;
    for (int i = 0; i < varying_count; ++i) w.v[i] = o.varyings[i];
    w.point_size = o.point_size;
    return w;
}

// Whether the triangle's spans state their varyings: linear ones, to functions that read the statements,
// with the shortcuts on (tests see the general path with them off).
bool states_bounds(const Pipeline& p, const Triangle& t) {
    return p.shortcuts && !t.perspective && p.fragment && p.fragment->bounds == SpanBounds::stated;
}

// The width in pixels, less one, from which a triangle's rows are offered to a texel form that asks for
// lines alone: narrower ones (glyphs, small marks) have short rows, where the offer costs more than it saves.
constexpr int min_lined_width = 64;

// Whether the triangle's rows are offered with first values only: to texel forms that read statements, or
// lines alone where the rasteriser can state them (see RowLine) on wide enough triangles.
bool offers_first_values(const Pipeline& p, const Triangle& t) {
    if (!p.texel_writes || !p.shortcuts || t.perspective || !p.fragment) return false;
    return p.fragment->bounds == SpanBounds::stated ||
           (p.fragment->bounds == SpanBounds::lines && t.exact_fx && t.xmax - t.xmin >= min_lined_width);
}

bool setup_triangle(const WinVertex& a, const WinVertex& b, const WinVertex& c, const Pipeline& p,
                    Triangle& t) {
    const WinVertex* v[3] = {&a, &b, &c};
    int64_t X[3], Y[3];
    for (int i = 0; i < 3; ++i) X[i] = to_fixed(v[i]->x), Y[i] = to_fixed(v[i]->y);
    const int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (area == 0) return false;
    // Positive area in window coordinates (y down) is clockwise on screen.
    const bool clockwise = area > 0;
    t.front_facing = clockwise == (p.draw.winding == MTL::WindingClockwise);
    if ((p.draw.cull == MTL::CullModeFront && t.front_facing) ||
        (p.draw.cull == MTL::CullModeBack && !t.front_facing)) {
        return false;
    }
    if (!clockwise) std::swap(v[1], v[2]), std::swap(X[1], X[2]), std::swap(Y[1], Y[2]);
    for (int i = 0; i < 3; ++i) {
        t.X[i] = X[i], t.Y[i] = Y[i];
        const int j = (i + 1) % 3;
        t.edge_dx[i] = X[j] - X[i];
        t.edge_dy[i] = Y[j] - Y[i];
        // Top-left rule: pixel centres exactly on a top or left edge belong to the triangle.
        const bool top_left = (t.edge_dy[i] == 0 && t.edge_dx[i] > 0) || t.edge_dy[i] < 0;
        t.edge_bias[i] = top_left ? 0 : 1;
    }
    const int64_t minX = std::min({X[0], X[1], X[2]}), maxX = std::max({X[0], X[1], X[2]});
    const int64_t minY = std::min({Y[0], Y[1], Y[2]}), maxY = std::max({Y[0], Y[1], Y[2]});
    // Pixels whose centre (i + 0.5) may lie inside.
    t.xmin = std::max<int64_t>(p.clip.x0, floor_div(minX - subpixel_one / 2, subpixel_one));
    t.xmax = std::min<int64_t>(p.clip.x1 - 1, floor_div(maxX - subpixel_one / 2, subpixel_one) + 1);
    t.ymin = std::max<int64_t>(p.clip.y0, floor_div(minY - subpixel_one / 2, subpixel_one));
    t.ymax = std::min<int64_t>(p.clip.y1 - 1, floor_div(maxY - subpixel_one / 2, subpixel_one) + 1);
    if (t.xmin > t.xmax || t.ymin > t.ymax) return false;

    float fx[3], fy[3];
    for (int i = 0; i < 3; ++i) {
        fx[i] = static_cast<float>(X[i]) / subpixel_one;
        fy[i] = static_cast<float>(Y[i]) / subpixel_one;
    }
    t.x0 = fx[0], t.y0 = fy[0];
    {
        // float(x) + 0.5f (a multiple of a half) and its difference with x0 (of 1/256) are exact while they
        // need at most 24 bits.
        const double x0 = t.x0, left = t.xmin + 0.5, right = t.xmax + 0.5;
        t.exact_fx = std::max(std::fabs(left), std::fabs(right)) < 0x1p21 &&
                     std::max(std::fabs(left - x0), std::fabs(right - x0)) < 0x1p14 &&
                     std::floor(x0 * 256.0) == x0 * 256.0;
    }
    auto plane = [&](float f0, float f1, float f2) {
        return make_plane(fx[0], fy[0], fx[1], fy[1], fx[2], fy[2], f0, f1, f2);
    };
    t.z = plane(v[0]->z, v[1]->z, v[2]->z);
    t.perspective = !(v[0]->inv_w == v[1]->inv_w && v[1]->inv_w == v[2]->inv_w);
    t.inv_w = plane(v[0]->inv_w, v[1]->inv_w, v[2]->inv_w);
    for (int k = 0; k < p.varying_count; ++k) {
        t.v[k] = t.perspective
                     ? plane(v[0]->v[k] * v[0]->inv_w, v[1]->v[k] * v[1]->inv_w, v[2]->v[k] * v[2]->inv_w)
                     : plane(v[0]->v[k], v[1]->v[k], v[2]->v[k]);
    }
    if (states_bounds(p, t)) {
        // The rows' fy as raster_triangle_rows computes it, at the first and last row.
        const float fy_first = static_cast<float>(t.ymin) + 0.5f - t.y0;
        const float fy_last = static_cast<float>(t.ymax) + 0.5f - t.y0;
        for (int k = 0; k < p.varying_count; ++k) t.v_error[k] = plane_error(t.v[k], t, fy_first, fy_last);
    }
    return true;
}

// ---- spans ------------------------------------------------------------------------------------------

// Drops the span's statements about its varyings.
void clear_bounds(const Pipeline& p, FragmentSpan& s) {
    for (int k = 0; k < p.varying_count; ++k) s.bounds[k].error = -1.0;
    s.lines_stated = false;
}

// Where every pixel's fx is exact, the lines of a linear triangle's span on the row at fy that
// raster_triangle_rows evaluates: c + a fx(i) + b fy, fx(i) = fx(0) + i.
void state_lines(const Pipeline& p, const Triangle& t, float fy, FragmentSpan& s) {
    const float fx0 = static_cast<float>(s.x) + 0.5f - t.x0;
    for (int k = 0; k < p.varying_count; ++k) {
        const Plane& v = t.v[k];
        s.lines[k] = {v.c, v.a, v.b * fy, fx0};
    }
    s.lines_stated = t.exact_fx;
}

// The statements of a linear triangle's span on the row at fy (see VaryingBound), and its lines.
void state_bounds(const Pipeline& p, const Triangle& t, float fy, FragmentSpan& s) {
    const double fx = static_cast<double>(s.x) + 0.5 - t.x0;
    for (int k = 0; k < p.varying_count; ++k) {
        const Plane& v = t.v[k];
        s.bounds[k] = {v.c + static_cast<double>(v.a) * fx + static_cast<double>(v.b) * fy, v.a,
                       t.v_error[k]};
    }
    state_lines(p, t, fy, s);
}

// out[i] = c + a fx(i) + b fy for i < count where fx(i) = fx0 + i exactly (Triangle::exact_fx): eight lanes
// of fx stepped by adding 8, the same bits as converting every pixel's x. The numbers come by value, so that
// they stay in registers while out is written.
[[gnu::always_inline]] inline void fill_exact_line(float* out, int count, float c, float a, float fx0,
                                                   float bfy) {
    using lanes = float __attribute__((vector_size(8 * sizeof(float))));
    lanes fx = fx0 + lanes{0, 1, 2, 3, 4, 5, 6, 7};
    int i = 0;
    for (; i + 8 <= count; i += 8, fx += 8.0f) {
        const lanes value = c + a * fx + bfy;
        std::memcpy(out + i, &value, sizeof value);
    }
    for (; i < count; ++i) out[i] = c + a * (fx0 + static_cast<float>(i)) + bfy;
}

// Offers the span at s.x, s.y of s.count pixels (any number along the row) to a texel form that reads first
// values only: each varying's first value as raster_triangle_rows computes it, and the statements. True when
// the texel form wrote the span.
bool offer_first_values(const Pipeline& p, const Triangle& t, float fy, SpanScratch& w) {
    FragmentSpan& s = w.span;
    const float fx = static_cast<float>(s.x) + 0.5f - t.x0;
    for (int k = 0; k < p.varying_count; ++k) {
        const Plane& v = t.v[k];
        const float row = v.c + v.b * fy;
        SpanScratch::RowFill& f = w.filled[k];
        if (v.a == 0.0f && (v.c != 0.0f || v.b * fy != 0.0f)) {
            const uint32_t bits = std::bit_cast<uint32_t>(row);
            if (f.count < 1 || f.bits != bits) s.varyings[k][0] = row, f = {bits, 1};
            continue;
        }
        s.varyings[k][0] = v.c + v.a * fx + v.b * fy;
        f.count = 0;
    }
    // Spans of every value state their own lines where they state bounds; none where lines alone are asked
    // for.
    const bool stated = states_bounds(p, t);
    if (stated) {
        state_bounds(p, t, fy, s);
    } else {
        state_lines(p, t, fy, s);
    }
    s.first_values_only = true;
    const bool written = write_span_texels(p, w);
    s.first_values_only = false;
    s.lines_stated = s.lines_stated && stated;
    return written;
}

// Rows of a triangle between its edges, shaded in spans; the interpolants are evaluated from the planes at
// every pixel centre (eight at a time where the processor has AVX2).
TINTARA_VECTOR_CLONES void raster_triangle_rows(const Pipeline& p, const Triangle& t, int row0, int row1,
                                                SpanScratch& w) {
    FragmentSpan& s = w.span;
    s.front_facing = t.front_facing;
    const int n = p.varying_count;
    const bool stated = states_bounds(p, t), offered = offers_first_values(p, t);
    if (!stated) clear_bounds(p, s);
    // Pixel i's x from the triangle's origin. Pixel x fits an int, whose conversion vectorises.
    const auto fx = [&](int i) __attribute__((always_inline)) {
        return static_cast<float>(s.x + i) + 0.5f - t.x0;
    };
    for (int y = std::max(row0, t.ymin); y <= std::min(row1 - 1, t.ymax); ++y) {
        const int64_t py = static_cast<int64_t>(y) * subpixel_one + subpixel_one / 2;
        int64_t xl = t.xmin, xr = t.xmax;
        for (int e = 0; e < 3 && xl <= xr; ++e) {
            const int64_t dx = t.edge_dx[e], dy = t.edge_dy[e];
            // Inside when dx (py - Yi) - dy (px - Xi) - bias >= 0, with px = X * one + one / 2.
            const int64_t k = dx * (py - t.Y[e]) - dy * (subpixel_one / 2 - t.X[e]) - t.edge_bias[e];
            if (dy == 0) {
                if (k < 0) xr = xl - 1;
            } else if (dy < 0) {
                xl = std::max(xl, -floor_div(k, -dy * subpixel_one));
            } else {
                xr = std::min(xr, floor_div(k, dy * subpixel_one));
            }
        }
        const float fy = static_cast<float>(y) + 0.5f - t.y0;
        s.y = y;
        // A texel form that reads first values only is offered the row with those alone; declined, the row
        // goes on in spans of every value, which it is offered again.
        bool offer = offered;
        for (int64_t x0 = xl; x0 <= xr;) {
            s.x = static_cast<int>(x0);
            if (offer && xr > x0) {
                s.count = static_cast<int>(xr - x0 + 1);
                if (offer_first_values(p, t, fy, w)) break;
                offer = false;
            }
            const int count = static_cast<int>(std::min<int64_t>(max_span, xr - x0 + 1));
            s.count = count;
            x0 += count;
            if (t.perspective) {
                float w_of[max_span];
                for (int i = 0; i < count; ++i) {
                    s.inv_w[i] = t.inv_w.c + t.inv_w.a * fx(i) + t.inv_w.b * fy;
                    w_of[i] = 1.0f / s.inv_w[i];
                }
                for (int k = 0; k < n; ++k) {
                    const Plane& v = t.v[k];
                    for (int i = 0; i < count; ++i)
                        s.varyings[k][i] = (v.c + v.a * fx(i) + v.b * fy) * w_of[i];
                    w.filled[k].count = 0;
                }
            } else {
                for (int k = 0; k < n; ++k) {
                    const Plane& v = t.v[k];
                    // Without a slope along x (a texture's v, a flat colour) a row takes one value:
                    // c + (+-0) + b fy is c + b fy, unless c and b fy are both zeros, whose sign may vary.
                    // A fill that an earlier span of the band left in place is kept (a picture's tint, v
                    // along a row's spans).
                    const float row = v.c + v.b * fy;
                    if (p.shortcuts && v.a == 0.0f && (v.c != 0.0f || v.b * fy != 0.0f)) {
                        SpanScratch::RowFill& f = w.filled[k];
                        const uint32_t bits = std::bit_cast<uint32_t>(row);
                        if (f.count < count || f.bits != bits) {
                            std::fill_n(s.varyings[k], count, row);
                            f = {bits, count};
                        }
                        continue;
                    }
                    if (p.shortcuts && t.exact_fx) {
                        fill_exact_line(s.varyings[k], count, v.c, v.a, fx(0), v.b * fy);
                    } else {
                        for (int i = 0; i < count; ++i) s.varyings[k][i] = v.c + v.a * fx(i) + v.b * fy;
                    }
                    w.filled[k].count = 0;
                }
            }
            if (stated) state_bounds(p, t, fy, s);
            // Texel forms read the varyings only; the depths and 1/w follow when the span needs them.
            if (p.texel_writes && write_span_texels(p, w)) continue;
            for (int i = 0; i < count; ++i) s.z[i] = t.z.c + t.z.a * fx(i) + t.z.b * fy;
            if (!t.perspective)
                for (int i = 0; i < count; ++i) s.inv_w[i] = t.inv_w.c;
            shade_span(p, w);
        }
    }
}

// A line pixel as a span of one, interpolated perspective-correctly between the end points.
void shade_line_pixel(const Pipeline& p, const WinVertex& a, const WinVertex& b, float t, int x, int y,
                      SpanScratch& w) {
    FragmentSpan& s = w.span;
    s.x = x, s.y = y, s.count = 1, s.front_facing = true;
    clear_bounds(p, s);
    s.z[0] = a.z + (b.z - a.z) * t;
    s.inv_w[0] = a.inv_w + (b.inv_w - a.inv_w) * t;
    const float inv = 1.0f / s.inv_w[0];
    for (int k = 0; k < p.varying_count; ++k) {
        s.varyings[k][0] = (a.v[k] * a.inv_w + (b.v[k] * b.inv_w - a.v[k] * a.inv_w) * t) * inv;
        w.filled[k].count = 0;
    }
    shade_span(p, w);
}

// One-pixel lines along the major axis: pixel centres from the first vertex up to, not including, the
// last, so the segments of a strip share no pixel.
void raster_line_rows(const Pipeline& p, const Line& l, int row0, int row1, SpanScratch& w) {
    const float dx = l.b.x - l.a.x, dy = l.b.y - l.a.y;
    if (dx == 0.0f && dy == 0.0f) return;
    const bool x_major = std::abs(dx) >= std::abs(dy);
    const float a_major = x_major ? l.a.x : l.a.y, b_major = x_major ? l.b.x : l.b.y;
    const float d_major = b_major - a_major;
    const float a_minor = x_major ? l.a.y : l.a.x, d_minor = x_major ? dy : dx;
    int first, last;
    if (d_major > 0) {
        first = static_cast<int>(std::ceil(a_major - 0.5f));
        last = static_cast<int>(std::ceil(b_major - 0.5f)) - 1;
    } else {
        first = static_cast<int>(std::floor(b_major - 0.5f)) + 1;
        last = static_cast<int>(std::floor(a_major - 0.5f));
    }
    for (int i = first; i <= last; ++i) {
        const float t = (static_cast<float>(i) + 0.5f - a_major) / d_major;
        if (t < 0.0f || t >= 1.0f) continue;
        const int minor = static_cast<int>(std::floor(a_minor + t * d_minor));
        const int x = x_major ? i : minor, y = x_major ? minor : i;
        if (y < row0 || y >= row1 || x < p.clip.x0 || x >= p.clip.x1) continue;
        shade_line_pixel(p, l.a, l.b, t, x, y, w);
    }
}

void raster_point_rows(const Pipeline& p, const Point& pt, int row0, int row1, SpanScratch& w) {
    FragmentSpan& s = w.span;
    s.front_facing = true;
    clear_bounds(p, s);
    for (int y = std::max(row0, pt.y0); y < std::min(row1, pt.y1); ++y) {
        for (int x0 = pt.x0; x0 < pt.x1; x0 += max_span) {
            s.x = x0, s.y = y, s.count = std::min(max_span, pt.x1 - x0);
            std::fill_n(s.z, s.count, pt.p.z);
            std::fill_n(s.inv_w, s.count, pt.p.inv_w);
            for (int k = 0; k < p.varying_count; ++k) {
                std::fill_n(s.varyings[k], s.count, pt.p.v[k]);
                w.filled[k].count = 0;
            }
            shade_span(p, w);
        }
    }
}

// ---- clipping ----------------------------------------------------------------------------------------

float plane_distance(int plane, const float4& c) {
    switch (plane) {
        case 0:
            return c[3] - 1e-6f;  // w > 0
        case 1:
            return c[2];  // z >= 0
        case 2:
            return c[3] - c[2];  // z <= w
        case 3:
            return guard_band * c[3] - c[0];  // guard band
        case 4:
            return guard_band * c[3] + c[0];
        case 5:
            return guard_band * c[3] - c[1];
        default:
            return guard_band * c[3] + c[1];
    }
}
constexpr int clip_planes = 7;

VertexOut lerp_vertex(const VertexOut& a, const VertexOut& b, float t, int n) {
    VertexOut o;
    for (int i = 0; i < 4; ++i) o.position[i] = a.position[i] + (b.position[i] - a.position[i]) * t;
    for (int k = 0; k < n; ++k) o.varyings[k] = a.varyings[k] + (b.varyings[k] - a.varyings[k]) * t;
    o.point_size = a.point_size;
    return o;
}

bool inside_all(const VertexOut& v) {
    for (int pl = 0; pl < clip_planes; ++pl) {
        if (!(plane_distance(pl, v.position) >= 0.0f)) return false;
    }
    return true;
}

// A clipped triangle: each clip plane adds one vertex to a convex polygon; rounding near a plane may add a
// few more, and a vertex beyond the capacity is dropped.
struct Polygon {
    std::array<VertexOut, 4 * clip_planes> v;
    size_t size = 0;
    void add(const VertexOut& vertex) {
        if (size < v.size()) v[size++] = vertex;
    }
};

// Sutherland-Hodgman against the clip planes; the result is a convex polygon (maybe empty) in one of the
// two buffers, which the result points at.
const Polygon& clip_polygon(Polygon& first, Polygon& second, int n) {
    Polygon* poly = &first;
    Polygon* next = &second;
    for (int pl = 0; pl < clip_planes && poly->size > 0; ++pl) {
        next->size = 0;
        for (size_t i = 0; i < poly->size; ++i) {
            const VertexOut& a = poly->v[i];
            const VertexOut& b = poly->v[(i + 1) % poly->size];
            const float da = plane_distance(pl, a.position), db = plane_distance(pl, b.position);
            if (da >= 0) next->add(a);
            if ((da >= 0) != (db >= 0)) next->add(lerp_vertex(a, b, da / (da - db), n));
        }
        std::swap(poly, next);
    }
    return *poly;
}

bool clip_segment(VertexOut& a, VertexOut& b, int n) {
    float t0 = 0.0f, t1 = 1.0f;
    for (int pl = 0; pl < clip_planes; ++pl) {
        const float da = plane_distance(pl, a.position), db = plane_distance(pl, b.position);
        if (da < 0 && db < 0) return false;
        if (da < 0) t0 = std::max(t0, da / (da - db));
        if (db < 0) t1 = std::min(t1, da / (da - db));
    }
    if (t0 > t1) return false;
    const VertexOut a0 = a;
    if (t0 > 0.0f) a = lerp_vertex(a0, b, t0, n);
    if (t1 < 1.0f) b = lerp_vertex(a0, b, t1, n);
    return true;
}

// ---- draw --------------------------------------------------------------------------------------------

struct Primitives {
    std::vector<Triangle> triangles;
    std::vector<Line> lines;
    std::vector<Point> points;
};

void add_line(const Pipeline& p, const WinVertex& a, const WinVertex& b, Primitives& out) {
    Line l{a, b, 0, 0};
    l.ymin = std::max(p.clip.y0, static_cast<int>(std::floor(std::min(a.y, b.y))) - 1);
    l.ymax = std::min(p.clip.y1 - 1, static_cast<int>(std::ceil(std::max(a.y, b.y))) + 1);
    if (l.ymin <= l.ymax) out.lines.push_back(l);
}

void add_triangle(const Pipeline& p, const VertexOut& a, const VertexOut& b, const VertexOut& c,
                  Primitives& out) {
    const int n = p.varying_count;
    std::array<WinVertex, 4 * clip_planes> w;
    size_t count = 3;
    if (inside_all(a) && inside_all(b) && inside_all(c)) {
        w[0] = to_window(a, p.draw.viewport, n);
        w[1] = to_window(b, p.draw.viewport, n);
        w[2] = to_window(c, p.draw.viewport, n);
    } else {
        Polygon buffers[2];
        buffers[0].add(a), buffers[0].add(b), buffers[0].add(c);
        const Polygon& poly = clip_polygon(buffers[0], buffers[1], n);
        if (poly.size < 3) return;
        count = poly.size;
        for (size_t i = 0; i < count; ++i) w[i] = to_window(poly.v[i], p.draw.viewport, n);
    }
    if (p.draw.fill == MTL::TriangleFillModeLines) {
        // Culling still applies to the outline: decide it on the first fan triangle.
        Triangle probe;
        if (!setup_triangle(w[0], w[1], w[2], p, probe) && p.draw.cull != MTL::CullModeNone) return;
        for (size_t i = 0; i < count; ++i) add_line(p, w[i], w[(i + 1) % count], out);
        return;
    }
    for (size_t i = 1; i + 1 < count; ++i) {
        Triangle t;
        if (setup_triangle(w[0], w[i], w[i + 1], p, t)) out.triangles.push_back(t);
    }
}

void add_segment(const Pipeline& p, VertexOut a, VertexOut b, Primitives& out) {
    if (!clip_segment(a, b, p.varying_count)) return;
    add_line(p, to_window(a, p.draw.viewport, p.varying_count),
             to_window(b, p.draw.viewport, p.varying_count), out);
}

void add_point(const Pipeline& p, const VertexOut& v, Primitives& out) {
    if (!(plane_distance(0, v.position) >= 0) || !(plane_distance(1, v.position) >= 0) ||
        !(plane_distance(2, v.position) >= 0)) {
        return;
    }
    Point pt;
    pt.p = to_window(v, p.draw.viewport, p.varying_count);
    const float half = std::max(1.0f, pt.p.point_size) * 0.5f;
    pt.x0 = std::max(p.clip.x0, static_cast<int>(std::ceil(pt.p.x - half - 0.5f)));
    pt.x1 = std::min(p.clip.x1, static_cast<int>(std::ceil(pt.p.x + half - 0.5f)));
    pt.y0 = std::max(p.clip.y0, static_cast<int>(std::ceil(pt.p.y - half - 0.5f)));
    pt.y1 = std::min(p.clip.y1, static_cast<int>(std::ceil(pt.p.y + half - 0.5f)));
    if (pt.x0 < pt.x1 && pt.y0 < pt.y1) out.points.push_back(pt);
}

void assemble(const Pipeline& p, const std::vector<VertexOut>& v, Primitives& out) {
    const size_t n = v.size();
    switch (p.draw.primitive) {
        case MTL::PrimitiveTypePoint:
            for (size_t i = 0; i < n; ++i) add_point(p, v[i], out);
            break;
        case MTL::PrimitiveTypeLine:
            for (size_t i = 0; i + 1 < n; i += 2) add_segment(p, v[i], v[i + 1], out);
            break;
        case MTL::PrimitiveTypeLineStrip:
            for (size_t i = 0; i + 1 < n; ++i) add_segment(p, v[i], v[i + 1], out);
            break;
        case MTL::PrimitiveTypeTriangle:
            for (size_t i = 0; i + 2 < n; i += 3) add_triangle(p, v[i], v[i + 1], v[i + 2], out);
            break;
        case MTL::PrimitiveTypeTriangleStrip:
            // Every odd triangle swaps its first two vertices so that all keep the strip's winding.
            for (size_t i = 0; i + 2 < n; ++i) {
                if (i % 2 == 0) {
                    add_triangle(p, v[i], v[i + 1], v[i + 2], out);
                } else {
                    add_triangle(p, v[i + 1], v[i], v[i + 2], out);
                }
            }
            break;
    }
}

uint32_t index_at(const DrawState& d, uint32_t i) {
    const std::byte* base = ResourceAccess::gpu(d.index_buffer) + d.index_offset;
    const size_t length = d.index_buffer->length() - d.index_offset;
    if (d.index_type == MTL::IndexTypeUInt16) {
        uint16_t v = 0;
        if ((static_cast<size_t>(i) + 1) * 2 <= length) std::memcpy(&v, base + 2 * static_cast<size_t>(i), 2);
        return v;
    }
    uint32_t v = 0;
    if ((static_cast<size_t>(i) + 1) * 4 <= length) std::memcpy(&v, base + 4 * static_cast<size_t>(i), 4);
    return v;
}

void shade_vertices(const DrawState& d, const VertexFunction* vf, const StageArguments& args,
                    uint32_t instance, std::vector<VertexOut>& out, DeviceEngine& engine) {
    out.assign(d.count, VertexOut{});
    const bool fetch = d.pipeline->has_vertex_descriptor();
    auto shade_range = [&](size_t begin, size_t end) {
        VertexIn in;
        in.arguments = &args;
        in.instance_id = instance;
        for (size_t i = begin; i < end; ++i) {
            const uint32_t slot = d.first + static_cast<uint32_t>(i);
            in.vertex_id =
                d.index_buffer
                    ? static_cast<uint32_t>(static_cast<int64_t>(index_at(d, slot)) + d.base_vertex)
                    : slot;
            if (fetch)
                fetch_attributes(d.pipeline->vertex_description(), args, in.vertex_id, instance,
                                 d.base_instance, in);
            vf->body(in, out[i]);
        }
    };
    constexpr size_t chunk = 1024;
    if (d.count <= 2 * chunk) {
        shade_range(0, d.count);
        return;
    }
    const size_t chunks = (d.count + chunk - 1) / chunk;
    engine.parallel_for(
        chunks, [&](size_t c) { shade_range(c * chunk, std::min<size_t>(d.count, (c + 1) * chunk)); });
}

Rect clip_rect(const DrawState& d) {
    const RenderTargets& t = *d.targets;
    const MTL::Viewport& vp = d.viewport;
    const double vx0 = std::min(vp.originX, vp.originX + vp.width),
                 vx1 = std::max(vp.originX, vp.originX + vp.width);
    const double vy0 = std::min(vp.originY, vp.originY + vp.height),
                 vy1 = std::max(vp.originY, vp.originY + vp.height);
    Rect r{0, 0, static_cast<int>(t.width), static_cast<int>(t.height)};
    r.x0 = std::max<int>(r.x0, static_cast<int>(std::max(0.0, std::floor(vx0))));
    r.y0 = std::max<int>(r.y0, static_cast<int>(std::max(0.0, std::floor(vy0))));
    r.x1 = std::min<int>(r.x1, static_cast<int>(std::min<double>(t.width, std::ceil(vx1))));
    r.y1 = std::min<int>(r.y1, static_cast<int>(std::min<double>(t.height, std::ceil(vy1))));
    const MTL::ScissorRect& s = d.scissor;
    r.x0 = std::max<int>(r.x0, static_cast<int>(std::min<NS::UInteger>(s.x, t.width)));
    r.y0 = std::max<int>(r.y0, static_cast<int>(std::min<NS::UInteger>(s.y, t.height)));
    r.x1 = std::min<int>(r.x1, static_cast<int>(std::min<NS::UInteger>(s.x + s.width, t.width)));
    r.y1 = std::min<int>(r.y1, static_cast<int>(std::min<NS::UInteger>(s.y + s.height, t.height)));
    return r;
}

void rasterise(const Pipeline& p, const Primitives& prims, DeviceEngine& engine) {
    const int rows = p.clip.y1 - p.clip.y0;
    if (rows <= 0 || p.clip.x1 <= p.clip.x0) return;
    // Estimated pixel work decides whether the rows are worth spreading.
    double work = 0;
    for (const Triangle& t : prims.triangles)
        work += double(t.xmax - t.xmin + 1) * (t.ymax - t.ymin + 1) * 0.5;
    for (const Line& l : prims.lines) work += std::abs(l.b.x - l.a.x) + std::abs(l.b.y - l.a.y);
    for (const Point& pt : prims.points) work += double(pt.x1 - pt.x0) * (pt.y1 - pt.y0);
    int bands = 1;
    if (work > 16384 && rows >= 8) bands = std::min<int>(rows / 4, static_cast<int>(engine.threads()) * 8);
    auto run_band = [&](size_t b) {
        const int row0 = p.clip.y0 + static_cast<int>(static_cast<int64_t>(rows) * b / bands);
        const int row1 = p.clip.y0 + static_cast<int>(static_cast<int64_t>(rows) * (b + 1) / bands);
        SpanScratch scratch;
        scratch.span.arguments = &p.fragment_args;
        for (const Triangle& t : prims.triangles) {
            if (t.ymax >= row0 && t.ymin < row1) raster_triangle_rows(p, t, row0, row1, scratch);
        }
        for (const Line& l : prims.lines) {
            if (l.ymax >= row0 && l.ymin < row1) raster_line_rows(p, l, row0, row1, scratch);
        }
        for (const Point& pt : prims.points) {
            if (pt.y1 > row0 && pt.y0 < row1) raster_point_rows(p, pt, row0, row1, scratch);
        }
    };
    if (bands == 1) {
        run_band(0);
    } else {
        engine.parallel_for(static_cast<size_t>(bands), run_band, 1);
    }
}

}  // namespace

void run_draw(const DrawState& d, DeviceEngine& engine) {
    const auto* vf = d.pipeline->vertex_body();
    if (!vf || d.count == 0 || d.instances == 0) return;
    const RenderTargets& t = *d.targets;
    Pipeline p{d, std::clamp(vf->varying_count, 0, max_varyings), d.pipeline->fragment_body(),
               stage_arguments(d.fragment), clip_rect(d)};
    if (t.color.texture) {
        p.color = level_of(t.color);
        const MTL::PixelFormat f = t.color.texture->pixelFormat();
        p.decode = texel_decoder(f);
        p.encode = texel_encoder(f);
        p.color_layout = f == MTL::PixelFormatRGBA8Unorm   ? ColorLayout::rgba8
                         : f == MTL::PixelFormatBGRA8Unorm ? ColorLayout::bgra8
                                                           : ColorLayout::other;
        p.color_bpp = pixel_format_info(f).bytes_per_pixel;
        p.blend = d.pipeline->color_attachment(0);
    }
    if (d.depth_stencil) {
        if (t.depth.texture) {
            p.depth_layout = depth_stencil_layout(t.depth.texture->pixelFormat());
            p.depth = level_of(t.depth);
            p.depth_bpp = pixel_format_info(t.depth.texture->pixelFormat()).bytes_per_pixel;
            p.depth_test = p.depth_layout.depth_offset >= 0 &&
                           (d.depth_stencil->depth_compare != MTL::CompareFunctionAlways ||
                            d.depth_stencil->depth_write);
        }
        if (t.stencil.texture) {
            p.stencil_layout = depth_stencil_layout(t.stencil.texture->pixelFormat());
            p.stencil = level_of(t.stencil);
            p.stencil_bpp = pixel_format_info(t.stencil.texture->pixelFormat()).bytes_per_pixel;
            p.stencil_test = p.stencil_layout.stencil_offset >= 0 && d.depth_stencil->stencil_enabled;
        }
    }
    p.texel_writes = texel_writes(p);
    p.shortcuts = g_raster_shortcuts_enabled.load(std::memory_order_relaxed);
    const StageArguments vertex_args = stage_arguments(d.vertex);
    std::vector<VertexOut> shaded;
    for (uint32_t i = 0; i < d.instances; ++i) {
        shade_vertices(d, vf, vertex_args, d.base_instance + i, shaded, engine);
        Primitives prims;
        assemble(p, shaded, prims);
        rasterise(p, prims, engine);
    }
}

}  // namespace mtl_cpu
