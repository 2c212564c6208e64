// The viewer's colour-coding program as Metal text, and the C++ functions registered for that text.
#include "remote/tintara_program.h"

#include <MetalCPU/registry.hpp>
#include <MetalCPU/render.hpp>
#include <MetalCPU/sampling.hpp>

#include <cmath>

namespace qel::shaders {

namespace {

constexpr const char* k_vertex_text = R"msl(#include <metal_stdlib>
using namespace metal;
struct vs_in { float2 position [[attribute(0)]]; float2 uv [[attribute(1)]]; };
struct vs_out { float4 pos [[position]]; float2 uv; };
vertex vs_out main0(vs_in in [[stage_in]]) {
    vs_out out;
    out.pos = float4(in.position.x, -in.position.y, 0.0, 1.0);
    out.uv = in.uv;
    return out;
}
)msl";

constexpr const char* k_fragment_text = R"msl(#include <metal_stdlib>
using namespace metal;
struct fs_params { float2 image_size; float opacity; int processing_mode; };
struct vs_out { float4 pos [[position]]; float2 uv; };
fragment float4 main0(vs_out in [[stage_in]], constant fs_params& p [[buffer(0)]],
                      texture2d<float> image [[texture(0)]], texture2d<float> tintara [[texture(1)]],
                      sampler smp [[sampler(0)]]) {
    float3 rgb = image.sample(smp, in.uv).rgb;
    float mx = max(rgb.r, max(rgb.g, rgb.b));
    float mn = min(rgb.r, min(rgb.g, rgb.b));
    float d = mx - mn;
    float s = mx + mn;
    float level;
    if (p.processing_mode == 2) {
        level = d == 0.0 ? 0.0 : (s / 2.0 > 0.5 ? d / s : d / (2.0 - mx - mn));
    } else if (p.processing_mode == 3) {
        level = d == 0.0 ? 0.0 : d / (1.0 - abs(s - 1.0));
    } else {
        level = 0.2126 * rgb.r + 0.7152 * rgb.g + 0.0722 * rgb.b;
    }
    float4 c = tintara.sample(smp, float2(0.5, level));
    float3 coded = c.rgb * c.a + rgb * (1.0 - c.a);
    return float4(coded * p.opacity + rgb * (1.0 - p.opacity), 1.0);
}
)msl";

using mtl_cpu::float4;

// The render system's full-target quad: positions and texture coordinates from vertex buffer 1.
void vertex_stage(const mtl_cpu::VertexIn& in, mtl_cpu::VertexOut& out) {
    const auto quad = in.arguments->buffers[1].as<const float>();
    const size_t i = static_cast<size_t>(in.vertex_id) * 4;
    if (i + 4 > quad.size()) return;
    out.position = {quad[i], -quad[i + 1], 0.0f, 1.0f};
    out.varyings[0] = quad[i + 2];
    out.varyings[1] = quad[i + 3];
}

const fs_params& params_of(const mtl_cpu::StageArguments& arguments) {
    static const fs_params zero{};
    const auto& b = arguments.buffers[0];
    return b.length >= sizeof(fs_params) ? *reinterpret_cast<const fs_params*>(b.data) : zero;
}

void fragment_span(const mtl_cpu::FragmentSpan& s, float4* out, uint8_t*) {
    const fs_params& p = params_of(*s.arguments);
    const int n = s.count;
    // The one sampler `smp` serves both textures.
    const mtl_cpu::SamplerDescription* smp = s.arguments->samplers[0];
    mtl_cpu::Sampler2D(s.arguments->textures[0], smp).sample(s.varyings[0], s.varyings[1], n, out);
    float u[mtl_cpu::max_span], level[mtl_cpu::max_span];
    for (int i = 0; i < n; ++i) {
        u[i] = 0.5f;
        level[i] = tintara_level(p.processing_mode, out[i][0], out[i][1], out[i][2]);
    }
    float4 table[mtl_cpu::max_span];
    mtl_cpu::Sampler2D(s.arguments->textures[1], smp).sample(u, level, n, table);
    const float opacity = p.opacity;
    for (int i = 0; i < n; ++i) {
        const float4& c = table[i];
        float4& o = out[i];
        for (int k = 0; k < 3; ++k) {
            const float coded = c[k] * c[3] + o[k] * (1.0f - c[3]);
            o[k] = coded * opacity + o[k] * (1.0f - opacity);
        }
        o[3] = 1.0f;
    }
}

}  // namespace

float tintara_level(std::int32_t processing_mode, float r, float g, float b) {
    const float mx = std::fmax(r, std::fmax(g, b));
    const float mn = std::fmin(r, std::fmin(g, b));
    const float d = mx - mn, s = mx + mn;
    switch (processing_mode) {
        case 2:
            if (d == 0.0f) return 0.0f;
            // The two HSL branches in this order: above half the sum takes d / s.
            return s / 2.0f > 0.5f ? d / s : d / (2.0f - mx - mn);
        case 3:
            return d == 0.0f ? 0.0f : d / (1.0f - std::fabs(s - 1.0f));
        default:
            return 0.2126f * r + 0.7152f * g + 0.0722f * b;
    }
}

const sg_shader_desc& tintara_program_shader_desc() {
    static const mtl_cpu::LibraryRegistration vertex_registration(
        k_vertex_text, {mtl_cpu::vertex("main0", vertex_stage, 2)});
    static const mtl_cpu::LibraryRegistration fragment_registration(
        k_fragment_text, {mtl_cpu::fragment_span("main0", fragment_span)});
    static const sg_shader_desc desc = [] {
        sg_shader_desc d{};
        d.vertex_func.source = k_vertex_text;
        d.vertex_func.entry = "main0";
        d.fragment_func.source = k_fragment_text;
        d.fragment_func.entry = "main0";
        d.attrs[0].glsl_name = "position";
        d.attrs[1].glsl_name = "uv";
        d.uniform_blocks[0].stage = SG_SHADERSTAGE_FRAGMENT;
        d.uniform_blocks[0].size = sizeof(fs_params);
        d.uniform_blocks[0].msl_buffer_n = 0;
        for (int i = 0; i < 2; ++i) {
            d.views[i].texture.stage = SG_SHADERSTAGE_FRAGMENT;
            d.views[i].texture.msl_texture_n = static_cast<uint8_t>(i);
            d.views[i].texture.image_type = 1;   // 2-D
            d.views[i].texture.sample_type = 1;  // float
            d.texture_sampler_pairs[i] = {SG_SHADERSTAGE_FRAGMENT, static_cast<uint8_t>(i), 0, nullptr};
        }
        d.texture_sampler_pairs[0].glsl_name = "image_smp";
        d.texture_sampler_pairs[1].glsl_name = "tintara_smp";
        d.samplers[0].stage = SG_SHADERSTAGE_FRAGMENT;
        d.samplers[0].sampler_type = 1;  // filtering
        d.samplers[0].msl_sampler_n = 0;
        d.label = "tintara_program_shader";
        return d;
    }();
    return desc;
}

}  // namespace qel::shaders
