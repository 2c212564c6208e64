// Metal source of the built-in programs; each text is also the registry key of its C++ implementation.
#pragma once

namespace kwel::system::builtin::text {

// Each vertex is fetched by its id from buffer 1 as four floats, position then texture coordinate.
// Clip y is negated after the copy, so a vertex at (-1, 1) lands at (-1, -1). The C++ quad_vertex
// runs in place of this text, so a change to the arithmetic here must be made there as well; the
// text serves only as its key.
inline constexpr const char* quad_vertex = R"msl(#include <metal_stdlib>
using namespace metal;
struct quad_vertex { float2 pos; float2 uv; };
struct vs_out { float4 pos [[position]]; float2 uv; };
vertex vs_out main0(const device quad_vertex* vertices [[buffer(1)]], uint vid [[vertex_id]]) {
    vs_out out;
    out.pos = float4(vertices[vid].pos, 0.0, 1.0);
    out.pos.y = -out.pos.y;
    out.uv = vertices[vid].uv;
    return out;
}
)msl";

// The scale and offset map colour 0 to the centre of the first table texel and 1 to the centre of
// the last, so that filtering never blends past the ends: with n = 32, 0 becomes 0.015625 and 1
// becomes 0.984375. One n, the depth, serves all three axes, so the table must be a cube. The size
// comes from the texture, not from lut_size.
inline constexpr const char* lut_3d_fragment = R"msl(#include <metal_stdlib>
using namespace metal;
struct params { int lut_size; int bypass; };
struct vs_out { float4 pos [[position]]; float2 uv; };
fragment float4 main0(vs_out in [[stage_in]], constant params& p [[buffer(0)]],
                      texture2d<float> image [[texture(0)]], sampler image_smp [[sampler(0)]],
                      texture3d<float> lut [[texture(1)]], sampler lut_smp [[sampler(1)]]) {
    float3 c = image.sample(image_smp, in.uv).rgb;
    if (p.bypass == 0) {
        float n = float(lut.get_depth());
        c = lut.sample(lut_smp, c * ((n - 1.0) / n) + 0.5 / n).rgb;
    }
    return float4(c, 1.0);
}
)msl";

// The three weights add up to 1, so white looks up the table at 1 and pure green at 0.587. The
// luma is used as the coordinate without the half-texel correction of the 3D program, so 0 and 1
// address the outer edges of the table and the sampler's address mode matters there. Bypass
// returns the grey luma, not the original colour.
inline constexpr const char* lut_1d_fragment = R"msl(#include <metal_stdlib>
using namespace metal;
struct params { int lut_size; int bypass; };
struct vs_out { float4 pos [[position]]; float2 uv; };
fragment float4 main0(vs_out in [[stage_in]], constant params& p [[buffer(0)]],
                      texture2d<float> image [[texture(0)]], sampler image_smp [[sampler(0)]],
                      texture2d<float> lut [[texture(1)]], sampler lut_smp [[sampler(1)]]) {
    float3 c = image.sample(image_smp, in.uv).rgb;
    float luma = dot(c, float3(0.299, 0.587, 0.114));
    if (p.bypass != 0) return float4(luma, luma, luma, 1.0);
    return float4(lut.sample(lut_smp, float2(luma, 0.0)).rgb, 1.0);
}
)msl";

inline constexpr const char* lut_tetrahedral_fragment = R"msl(#include <metal_stdlib>
using namespace metal;
struct params { int lut_size; int bypass; };
struct vs_out { float4 pos [[position]]; float2 uv; };
fragment float4 main0(vs_out in [[stage_in]], constant params& p [[buffer(0)]],
                      texture2d<float> image [[texture(0)]], sampler image_smp [[sampler(0)]],
                      texture3d<float> lut [[texture(1)]], sampler lut_smp [[sampler(1)]]) {
    float3 c = image.sample(image_smp, in.uv).rgb;
    if (p.bypass != 0) return float4(c, 1.0);
    float3 s = clamp(c.bgr, 0.0, 1.0) * float(p.lut_size - 1);
    uint3 i0 = uint3(floor(s));
    uint3 i1 = min(i0 + 1, uint3(p.lut_size - 1));
    float3 f = s - float3(i0);
    auto at = [&](uint b, uint g, uint r) { return lut.read(uint3(r, g, b)).rgb; };
    float3 c000 = at(i0.x, i0.y, i0.z), c111 = at(i1.x, i1.y, i1.z);
    float3 o;
    if (f.x > f.y) {
        if (f.y > f.z) o = (1 - f.x) * c000 + (f.x - f.y) * at(i1.x, i0.y, i0.z) + (f.y - f.z) * at(i1.x, i1.y, i0.z) + f.z * c111;
        else if (f.x > f.z) o = (1 - f.x) * c000 + (f.x - f.z) * at(i1.x, i0.y, i0.z) + (f.z - f.y) * at(i1.x, i0.y, i1.z) + f.y * c111;
        else o = (1 - f.z) * c000 + (f.z - f.x) * at(i0.x, i0.y, i1.z) + (f.x - f.y) * at(i1.x, i0.y, i1.z) + f.y * c111;
    } else {
        if (f.z > f.y) o = (1 - f.z) * c000 + (f.z - f.y) * at(i0.x, i0.y, i1.z) + (f.y - f.x) * at(i0.x, i1.y, i1.z) + f.x * c111;
        else if (f.z > f.x) o = (1 - f.y) * c000 + (f.y - f.z) * at(i0.x, i1.y, i0.z) + (f.z - f.x) * at(i0.x, i1.y, i1.z) + f.x * c111;
        else o = (1 - f.y) * c000 + (f.y - f.x) * at(i0.x, i1.y, i0.z) + (f.x - f.z) * at(i1.x, i1.y, i0.z) + f.z * c111;
    }
    return float4(o, 1.0);
}
)msl";

// Order matters: flips, then rotation (clockwise wins if both are set), then letterboxing of the
// turned coordinates. A 16:9 image on a 4:3 target stretches v by 1.333 about the middle, so rows
// with v below 0.125 or above 0.875 become bars. Bars return before range scaling and stay at 0.
// The float2 members align to 8 bytes, so clamp_range starts at byte 24, which is why
// convert_uniforms carries pad0 after its five flags.
inline constexpr const char* convert_fragment = R"msl(#include <metal_stdlib>
using namespace metal;
struct params { int flip_y, flip_x, flip_rgb, clamp_rgb, scale_to_range; float2 clamp_range;
                float2 image_aspect_ratio, render_aspect_ratio; int rotate_cw, rotate_ccw; };
struct vs_out { float4 pos [[position]]; float2 uv; };
fragment float4 main0(vs_out in [[stage_in]], constant params& p [[buffer(0)]],
                      texture2d<float> image [[texture(0)]], sampler image_smp [[sampler(0)]]) {
    float2 uv = in.uv;
    if (p.flip_y) uv.y = 1.0 - uv.y;
    if (p.flip_x) uv.x = 1.0 - uv.x;
    if (p.rotate_cw) uv = float2(uv.y, 1.0 - uv.x);
    else if (p.rotate_ccw) uv = float2(1.0 - uv.y, uv.x);
    float image_aspect = p.image_aspect_ratio.x / p.image_aspect_ratio.y;
    float render_aspect = p.render_aspect_ratio.x / p.render_aspect_ratio.y;
    if (render_aspect < image_aspect) uv.y = (uv.y - 0.5) * (image_aspect / render_aspect) + 0.5;
    else if (render_aspect > image_aspect) uv.x = (uv.x - 0.5) * (render_aspect / image_aspect) + 0.5;
    if (any(uv < 0.0) || any(uv > 1.0)) return float4(0.0, 0.0, 0.0, 1.0);
    float4 c = image.sample(image_smp, uv);
    if (p.flip_rgb) c = c.bgra;
    if (p.clamp_rgb) c = clamp(c, 0.0, 1.0);
    if (p.scale_to_range) c.rgb = p.clamp_range.x + c.rgb * (p.clamp_range.y - p.clamp_range.x);
    return c;
}
)msl";

// Dividing uv by inv gives texel units, so inv must be the reciprocal of the image's size. Kernel
// weights are divided by their sum because a cut-off window need not add up to 1; on a texel
// centre the bicubic weights are 1 there and 0 at the other taps, returning that texel unchanged.
// Case 5 works on values raised to 2.2: its blur weights are 4, four times 2 and four times 1,
// hence 16. Cubing suppresses small differences (0.1 gives 0.02), and the exponential keeps the
// added luma below 1. Type 1 and unknown types take one plain sample.
inline constexpr const char* downsample_fragment = R"msl(#include <metal_stdlib>
using namespace metal;
struct params { float2 inv_size; int filter_type; };
struct vs_out { float4 pos [[position]]; float2 uv; };
float bicubic(float d) { d = abs(d); return d <= 1 ? d*d*d - 2*d*d + 1 : d <= 2 ? -d*d*d + 5*d*d - 8*d + 4 : 0; }
float sinc(float x) { return x == 0 ? 1.0 : sin(M_PI_F * x) / (M_PI_F * x); }
float lanczos3(float d) { return abs(d) < 3 ? sinc(d) * sinc(d / 3) : 0; }
float blackman4(float d) { return abs(d) < 4 ? sinc(d) * (0.42 + 0.5 * cos(2 * M_PI_F * d / 4) + 0.08 * cos(4 * M_PI_F * d / 4)) : 0; }
float3 kernel_filter(texture2d<float> t, sampler s, float2 uv, float2 inv, int lo, int hi, int f) {
    float2 p = uv / inv;
    float2 base = floor(p);
    float3 sum = 0; float wsum = 0;
    for (int j = lo; j <= hi; ++j) for (int i = lo; i <= hi; ++i) {
        float2 c = base + float2(i, j) + 0.5;
        float2 d = c - p;
        float w = f == 2 ? bicubic(d.x) * bicubic(d.y) : f == 3 ? lanczos3(d.x) * lanczos3(d.y) : blackman4(d.x) * blackman4(d.y);
        sum += w * t.sample(s, c * inv).rgb; wsum += w;
    }
    return sum / wsum;
}
fragment float4 main0(vs_out in [[stage_in]], constant params& p [[buffer(0)]],
                      texture2d<float> image [[texture(0)]], sampler image_smp [[sampler(0)]]) {
    float2 inv = p.inv_size;
    float2 texel_uv = (floor(in.uv / inv) + 0.5) * inv;
    switch (p.filter_type) {
    case 0: return float4(image.read(uint2(in.uv / inv)).rgb, 1.0);
    case 2: return float4(kernel_filter(image, image_smp, in.uv, inv, -2, 2, 2), 1.0);
    case 3: return float4(kernel_filter(image, image_smp, in.uv, inv, -3, 2, 3), 1.0);
    case 4: return float4(kernel_filter(image, image_smp, in.uv, inv, -4, 4, 4), 1.0);
    case 5: {
        float3 centre = pow(image.sample(image_smp, texel_uv).rgb, 2.2);
        float3 blur = 4 * centre;
        for (int k = 0; k < 4; ++k) {
            float2 o = float2(k == 0 ? 1.5 : k == 1 ? -1.5 : 0, k == 2 ? 1.5 : k == 3 ? -1.5 : 0) * inv;
            blur += 2 * pow(image.sample(image_smp, texel_uv + o).rgb, 2.2);
            float2 q = float2(k & 1 ? 1.5 : -1.5, k & 2 ? 1.5 : -1.5) * inv;
            blur += pow(image.sample(image_smp, texel_uv + q).rgb, 2.2);
        }
        blur /= 16;
        float3 high = 20 * pow(centre - blur, 3);
        float l = abs(dot(high, float3(0.2126, 0.7152, 0.0722)));
        if (l > 0) high *= (1 - exp(-0.5 * l)) / l;
        return float4(pow(centre + high, 1 / 2.2), 1.0);
    }
    default: return float4(image.sample(image_smp, in.uv).rgb, 1.0);
    }
}
)msl";

// A width_ratio of 2 gives r = 6, thus 13 taps around the texel holding the coordinate. Taps
// outside the image are skipped, not clamped, and dividing by the sum of the weights used makes up
// for them. The x == 0 case avoids 0 / 0 at the centre tap. Texels are read directly, so the
// sampler has no effect.
inline constexpr const char* lanczos_horizontal_fragment = R"msl(#include <metal_stdlib>
using namespace metal;
struct params { float source_width, source_height, width_ratio, height_ratio; };
struct vs_out { float4 pos [[position]]; float2 uv; };
float w(float x, float a) { if (x == 0) return 1; if (abs(x) >= a) return 0; float px = 3.14159 * x; return a * sin(px) * sin(px / a) / (px * px); }
fragment float4 main0(vs_out in [[stage_in]], constant params& p [[buffer(0)]],
                      texture2d<float> image [[texture(0)]], sampler image_smp [[sampler(0)]]) {
    int r = int(ceil(3 * p.width_ratio));
    int cx = int(floor(in.uv.x * p.source_width)), y = int(floor(in.uv.y * p.source_height));
    float3 sum = 0; float wsum = 0;
    for (int d = -r; d <= r; ++d) {
        int x = cx + d; if (x < 0 || x >= int(p.source_width)) continue;
        float k = w(float(d) / p.width_ratio, float(r));
        sum += k * image.read(uint2(x, y)).rgb; wsum += k;
    }
    return float4(sum / wsum, 1.0);
}
)msl";

// The column comes from the texture's own width and not from source_width, so the image may
// already have been resized horizontally; source_height must still be the height of the image
// read. At row 0 with r = 6 only the 7 taps from 0 to 6 count.
inline constexpr const char* lanczos_vertical_fragment = R"msl(#include <metal_stdlib>
using namespace metal;
struct params { float source_width, source_height, width_ratio, height_ratio; };
struct vs_out { float4 pos [[position]]; float2 uv; };
float w(float x, float a) { if (x == 0) return 1; if (abs(x) >= a) return 0; float px = 3.14159 * x; return a * sin(px) * sin(px / a) / (px * px); }
fragment float4 main0(vs_out in [[stage_in]], constant params& p [[buffer(0)]],
                      texture2d<float> image [[texture(0)]], sampler image_smp [[sampler(0)]]) {
    int r = int(ceil(3 * p.height_ratio));
    int x = int(floor(in.uv.x * image.get_width())), cy = int(floor(in.uv.y * p.source_height));
    float3 sum = 0; float wsum = 0;
    for (int d = -r; d <= r; ++d) {
        int y = cy + d; if (y < 0 || y >= int(p.source_height)) continue;
        float k = w(float(d) / p.height_ratio, float(r));
        sum += k * image.read(uint2(x, y)).rgb; wsum += k;
    }
    return float4(sum / wsum, 1.0);
}
)msl";

// Taps go out in pairs of equal weight, so wsum grows by 2 * g. Radius 2 with sigma 1 gives
// weights 0.607 and 0.135 and a sum of about 2.484. Radius 0 returns the centre sample and never
// uses sigma. Taps beyond the edge are not skipped as in the Lanczos programs: the sampler's
// address mode supplies them and they count in full.
inline constexpr const char* gaussian_horizontal_fragment = R"msl(#include <metal_stdlib>
using namespace metal;
struct params { float source_width, source_height; int radius; float sigma; };
struct vs_out { float4 pos [[position]]; float2 uv; };
fragment float4 main0(vs_out in [[stage_in]], constant params& p [[buffer(0)]],
                      texture2d<float> image [[texture(0)]], sampler image_smp [[sampler(0)]]) {
    float step = 1.0 / p.source_width;
    float3 sum = image.sample(image_smp, in.uv).rgb; float wsum = 1.0;
    for (int i = 1; i <= p.radius; ++i) {
        float g = exp(-float(i * i) / (2 * p.sigma * p.sigma));
        sum += g * (image.sample(image_smp, in.uv + float2(i * step, 0)).rgb + image.sample(image_smp, in.uv - float2(i * step, 0)).rgb);
        wsum += 2 * g;
    }
    return float4(sum / max(wsum, 0.000001), 1.0);
}
)msl";

// A Gaussian splits into one factor per axis, so running this over the horizontal result blurs in
// both directions: at radius 10 that takes 21 + 21 samples a pixel instead of 441. The C++ side
// shares one function for both axes, so a change to the weights belongs in both texts.
inline constexpr const char* gaussian_vertical_fragment = R"msl(#include <metal_stdlib>
using namespace metal;
struct params { float source_width, source_height; int radius; float sigma; };
struct vs_out { float4 pos [[position]]; float2 uv; };
fragment float4 main0(vs_out in [[stage_in]], constant params& p [[buffer(0)]],
                      texture2d<float> image [[texture(0)]], sampler image_smp [[sampler(0)]]) {
    float step = 1.0 / p.source_height;
    float3 sum = image.sample(image_smp, in.uv).rgb; float wsum = 1.0;
    for (int i = 1; i <= p.radius; ++i) {
        float g = exp(-float(i * i) / (2 * p.sigma * p.sigma));
        sum += g * (image.sample(image_smp, in.uv + float2(0, i * step)).rgb + image.sample(image_smp, in.uv - float2(0, i * step)).rgb);
        wsum += 2 * g;
    }
    return float4(sum / max(wsum, 0.000001), 1.0);
}
)msl";

// With z = 0 the matrix's third column has no effect. Clip y is negated after the matrix, so the
// matrix must be built for the opposite y direction. The C++ version emits uv as varyings 0 and 1
// and the colour as 2 to 5, the order in which the fragment stage reads them.
inline constexpr const char* geometry_vertex = R"msl(#include <metal_stdlib>
using namespace metal;
struct vs_in { float2 pos [[attribute(0)]]; float2 uv [[attribute(1)]]; float4 color [[attribute(2)]]; };
struct vs_out { float4 pos [[position]]; float2 uv; float4 color; };
vertex vs_out main0(vs_in in [[stage_in]], constant float4x4& mvp [[buffer(0)]]) {
    vs_out out;
    out.pos = mvp * float4(in.pos, 0.0, 1.0);
    out.pos.y = -out.pos.y;
    out.uv = in.uv;
    out.color = in.color;
    return out;
}
)msl";

// The product includes alpha, which is neither forced to 1 nor multiplied into the colour, so
// straight-alpha blending is left to the pipeline. A white texel yields the tint alone. In C++
// this one line has three forms, tinted_texture_span, tinted_texture_texels and
// tinted_texture_over, and a change must reach all of them.
inline constexpr const char* geometry_fragment = R"msl(#include <metal_stdlib>
using namespace metal;
struct vs_out { float4 pos [[position]]; float2 uv; float4 color; };
fragment float4 main0(vs_out in [[stage_in]], texture2d<float> tex [[texture(0)]], sampler smp [[sampler(0)]]) {
    return in.color * tex.sample(smp, in.uv);
}
)msl";

}  // namespace kwel::system::builtin::text
