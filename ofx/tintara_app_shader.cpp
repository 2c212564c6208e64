// The preset editor's program: the Metal text of each stage and its C++ implementation registered for
// exactly that text with the Metal stand-in.
#include "ofx/tintara_app_shader.h"

#include <MetalCPU/registry.hpp>
#include <MetalCPU/render.hpp>
#include <MetalCPU/sampling.hpp>

#include <cmath>

#include "kwel/system/builtin_shader_functions.h"

namespace shaders {

// Supplies the program that colour-codes the editor's frame: a pixel is reduced to a level, the
// level picks a table colour, and that colour is blended over the pixel by its own alpha and then
// by the opacity. The fragment stage exists twice, as Metal text and as fragment_span with
// editor_level, so a change to one needs the same change in the other. Asking for the shader
// record registers the C++ functions first, then returns the one record shared by all callers.
const char* const tintara_vs_source_metal_macos = R"msl(#include <metal_stdlib>
using namespace metal;
struct quad_vertex { float2 pos; float2 uv; };
struct vs_out { float4 pos [[position]]; float2 uv; };
vertex vs_out main0(const device quad_vertex* vertices [[buffer(1)]], uint vid [[vertex_id]]) {
    vs_out out;
    out.pos = float4(vertices[vid].pos.x, -vertices[vid].pos.y, 0.0, 1.0);
    out.uv = vertices[vid].uv;
    return out;
}
)msl";

// The parameter struct is read as raw bytes, so the order of opacity and mode has to match
// qel::fs_params.
const char* const tintara_fs_source_metal_macos = R"msl(#include <metal_stdlib>
using namespace metal;
struct fs_params { float opacity; int processing_mode; };
struct vs_out { float4 pos [[position]]; float2 uv; };
fragment float4 main0(vs_out in [[stage_in]], constant fs_params& p [[buffer(0)]],
                      texture2d<float> image [[texture(0)]], texture2d<float> mapping [[texture(1)]],
                      sampler smp [[sampler(0)]]) {
    float3 rgb = image.sample(smp, in.uv).rgb;
    float M = max(rgb.r, max(rgb.g, rgb.b));
    float m = min(rgb.r, min(rgb.g, rgb.b));
    float d = M - m;
    float s = M + m;
    float level;
    if (p.processing_mode == 2) {
        level = d == 0.0 ? 0.0 : (s / 2.0 > 0.5 ? d / s : d / (2.0 - s));
    } else if (p.processing_mode == 3) {
        level = d == 0.0 ? 0.0 : d / (1.0 - abs(s - 1.0));
    } else {
        level = 0.2126 * rgb.r + 0.7152 * rgb.g + 0.0722 * rgb.b;
    }
    float4 c = mapping.sample(smp, float2(0.5, level));
    float3 coded = c.rgb * c.a + rgb * (1.0 - c.a);
    return float4(coded * p.opacity + rgb * (1.0 - p.opacity), 1.0);
}
)msl";

namespace {

// sokol's values for the record's enumerations.
constexpr int32_t attr_float = 1;
constexpr int32_t uniform_layout_std140 = 2;
constexpr int32_t image_type_2d = 1;
constexpr int32_t sample_type_float = 1;
constexpr int32_t sampler_filtering = 1;

// The fragment stage over a span: the image samples, their levels, the table samples, then the blend.
void fragment_span(const mtl_cpu::FragmentSpan& span, mtl_cpu::float4* out, uint8_t*) {
    // Used when the bound buffer is too short for the parameters, so the cast below never reads
    // past its end.
    static const qel::fs_params zero{};
    const auto& buffer = span.arguments->buffers[0];
    const qel::fs_params& p = buffer.length >= sizeof(qel::fs_params)
                                  ? *reinterpret_cast<const qel::fs_params*>(buffer.data)
                                  : zero;
    const mtl_cpu::SamplerDescription* smp = span.arguments->samplers[0];
    const int n = span.count;
    // The work arrays have a fixed size, so a span may hold at most max_span pixels.
    mtl_cpu::float4 image[mtl_cpu::max_span];
    mtl_cpu::Sampler2D(span.arguments->textures[0], smp).sample(span.varyings[0], span.varyings[1], n, image);
    float centre[mtl_cpu::max_span], level[mtl_cpu::max_span];
    for (int i = 0; i < n; ++i) {
        centre[i] = 0.5f;
        // The level becomes the vertical table coordinate: pure green in mode 0 gives 0.7152,
        // about row 732 of 1024.
        level[i] = qel::editor_level(image[i][0], image[i][1], image[i][2], p.processing_mode);
    }
    // The table colours go into out for now; the loop below replaces them with the blended result.
    mtl_cpu::Sampler2D(span.arguments->textures[1], smp).sample(centre, level, n, out);
    for (int i = 0; i < n; ++i) {
        const mtl_cpu::float4 c = out[i];
        for (int k = 0; k < 3; ++k) {
            // With a table value of 1.0 at alpha 0.5 over an image value of 0.2, coded is 0.6; an
            // opacity of 0.5 then gives 0.4.
            const float coded = c[k] * c[3] + image[i][k] * (1.0f - c[3]);
            out[i][k] = coded * p.opacity + image[i][k] * (1.0f - p.opacity);
        }
        out[i][3] = 1.0f;
    }
}

void register_functions() {
    // Static, so the registration happens once and the entries last until the process ends.
    static const mtl_cpu::LibraryRegistration registrations[] = {
        {tintara_vs_source_metal_macos, {mtl_cpu::vertex("main0", kwel::system::builtin::quad_vertex, 2)}},
        {tintara_fs_source_metal_macos, {mtl_cpu::fragment_span("main0", fragment_span)}},
    };
    (void)registrations;
}

}  // namespace

const sg_shader_desc& tintara_program_shader_desc() {
    // Built once and kept, so the address that the editor stores in its shader description stays
    // valid.
    static const sg_shader_desc desc = [] {
        // Comes first so that the functions are known before a shader can be created from the
        // record.
        register_functions();
        sg_shader_desc d{};
        d.vertex_func.source = tintara_vs_source_metal_macos;
        d.vertex_func.entry = "main0";
        d.fragment_func.source = tintara_fs_source_metal_macos;
        d.fragment_func.entry = "main0";
        // Attribute 0 is the position and attribute 1 the texture coordinate; both are floats in
        // the vertex text.
        d.attrs[0].base_type = attr_float;
        d.attrs[1].base_type = attr_float;
        d.uniform_blocks[0].stage = SG_SHADERSTAGE_FRAGMENT;
        d.uniform_blocks[0].size = sizeof(qel::fs_params);
        d.uniform_blocks[0].layout = uniform_layout_std140;
        d.uniform_blocks[0].msl_buffer_n = 0;
        // View 0 is the image and view 1 the table, numbered like the texture slots in the Metal
        // text. Both are paired with sampler 0, the only one the text declares.
        for (uint8_t i = 0; i < 2; ++i) {
            d.views[i].texture.stage = SG_SHADERSTAGE_FRAGMENT;
            d.views[i].texture.image_type = image_type_2d;
            d.views[i].texture.sample_type = sample_type_float;
            d.views[i].texture.msl_texture_n = i;
            d.texture_sampler_pairs[i] = {SG_SHADERSTAGE_FRAGMENT, i, 0, nullptr};
        }
        d.samplers[0].stage = SG_SHADERSTAGE_FRAGMENT;
        d.samplers[0].sampler_type = sampler_filtering;
        d.samplers[0].msl_sampler_n = 0;
        d.label = "tintara_program_shader";
        return d;
    }();
    return desc;
}

}  // namespace shaders

namespace qel {

// Modes other than 2 and 3, unknown ones included, use the weighted sum. Its weights add up to 1,
// so a grey keeps its value and white reaches the end of the table.
float editor_level(float r, float g, float b, std::int32_t mode) {
    const float hi = std::fmax(r, std::fmax(g, b));
    const float lo = std::fmin(r, std::fmin(g, b));
    const float d = hi - lo;
    const float s = hi + lo;
    if (mode == 2) return d == 0.0f ? 0.0f : (s / 2.0f > 0.5f ? d / s : d / (2.0f - s));
    // The test for equal channels avoids 0 / 0 for black and white, where the divisor is 0 too.
    // For (0.8, 0.4, 0.4), d is 0.4 and s is 1.2, so the level is 0.4 / 0.8 = 0.5.
    if (mode == 3) return d == 0.0f ? 0.0f : d / (1.0f - std::fabs(s - 1.0f));
    return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

}  // namespace qel
