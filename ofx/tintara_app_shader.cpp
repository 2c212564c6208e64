// The preset editor's program: the Metal text of each stage and its C++ implementation registered for
// exactly that text with the Metal stand-in.
#include "ofx/tintara_app_shader.h"

#include <MetalCPU/registry.hpp>
#include <MetalCPU/render.hpp>
#include <MetalCPU/sampling.hpp>

#include <cmath>

namespace shaders {

const char* const tintara_vs_source_metal_macos = R"msl(#include <metal_stdlib>
using namespace metal;
struct vs_in { float2 pos [[attribute(0)]]; float2 uv [[attribute(1)]]; };
struct vs_out { float4 pos [[position]]; float2 uv; };
vertex vs_out main0(vs_in in [[stage_in]]) {
    vs_out out;
    out.pos = float4(in.pos.x, -in.pos.y, 0.0, 1.0);
    out.uv = in.uv;
    return out;
}
)msl";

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

void vertex_main(const mtl_cpu::VertexIn& in, mtl_cpu::VertexOut& out) {
    out.position = {in.attributes[0][0], -in.attributes[0][1], 0.0f, 1.0f};
    out.varyings[0] = in.attributes[1][0];
    out.varyings[1] = in.attributes[1][1];
}

bool fragment_main(const mtl_cpu::FragmentIn& in, mtl_cpu::float4& out) {
    static const qel::fs_params zero{};
    const auto& buffer = in.arguments->buffers[0];
    const qel::fs_params& p = buffer.length >= sizeof(qel::fs_params)
                                  ? *reinterpret_cast<const qel::fs_params*>(buffer.data)
                                  : zero;
    const mtl_cpu::SamplerDescription* smp = in.arguments->samplers[0];
    const mtl_cpu::float4 image =
        mtl_cpu::sample(in.arguments->textures[0], smp, (*in.varyings)[0], (*in.varyings)[1]);
    const float level = qel::editor_level(image[0], image[1], image[2], p.processing_mode);
    const mtl_cpu::float4 c = mtl_cpu::sample(in.arguments->textures[1], smp, 0.5f, level);
    for (int k = 0; k < 3; ++k) {
        const float coded = c[k] * c[3] + image[k] * (1.0f - c[3]);
        out[k] = coded * p.opacity + image[k] * (1.0f - p.opacity);
    }
    out[3] = 1.0f;
    return true;
}

void register_functions() {
    static const mtl_cpu::LibraryRegistration registrations[] = {
        {tintara_vs_source_metal_macos, {mtl_cpu::vertex("main0", vertex_main, 2)}},
        {tintara_fs_source_metal_macos, {mtl_cpu::fragment("main0", fragment_main)}},
    };
    (void)registrations;
}

}  // namespace

const sg_shader_desc& tintara_program_shader_desc() {
    static const sg_shader_desc desc = [] {
        register_functions();
        sg_shader_desc d{};
        d.vertex_func.source = tintara_vs_source_metal_macos;
        d.vertex_func.entry = "main0";
        d.fragment_func.source = tintara_fs_source_metal_macos;
        d.fragment_func.entry = "main0";
        d.attrs[0].base_type = attr_float;
        d.attrs[1].base_type = attr_float;
        d.uniform_blocks[0].stage = SG_SHADERSTAGE_FRAGMENT;
        d.uniform_blocks[0].size = sizeof(qel::fs_params);
        d.uniform_blocks[0].layout = uniform_layout_std140;
        d.uniform_blocks[0].msl_buffer_n = 0;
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

float editor_level(float r, float g, float b, std::int32_t mode) {
    const float hi = std::fmax(r, std::fmax(g, b));
    const float lo = std::fmin(r, std::fmin(g, b));
    const float d = hi - lo;
    const float s = hi + lo;
    if (mode == 2) return d == 0.0f ? 0.0f : (s / 2.0f > 0.5f ? d / s : d / (2.0f - s));
    if (mode == 3) return d == 0.0f ? 0.0f : d / (1.0f - std::fabs(s - 1.0f));
    return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

}  // namespace qel
