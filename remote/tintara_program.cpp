// The viewer's colour-coding program as Metal text, and the C++ functions registered for that text.
#include "remote/tintara_program.h"

#include <MetalCPU/registry.hpp>
#include <MetalCPU/render.hpp>
#include <MetalCPU/sampling.hpp>

#include <algorithm>
#include <cstdint>

#include "kwel/system/builtin_shader_functions.h"
#include "remote/texel_centres.h"
#include "remote/tintara_texels.h"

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
                      texture2d<uint> texel_records [[texture(2)]], sampler smp [[sampler(0)]]) {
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

const fs_params& params_of(const mtl_cpu::StageArguments& arguments) {
    static const fs_params zero{};
    const auto& b = arguments.buffers[0];
    return b.length >= sizeof(fs_params) ? *reinterpret_cast<const fs_params*>(b.data) : zero;
}

// The frame at the span's texture coordinates: centred RGBA8 texels directly, anything else through the
// sampler.
void sample_frame(const mtl_cpu::FragmentSpan& s, const mtl_cpu::SamplerDescription* smp, float4* out) {
    const int n = s.count;
    if (const uint8_t* row = centred_texels(s)) {
        constexpr float k = 1.0f / 255.0f;
        for (int i = 0; i < n; ++i)
            out[i] = {row[i * 4] * k, row[i * 4 + 1] * k, row[i * 4 + 2] * k, row[i * 4 + 3] * k};
        return;
    }
    mtl_cpu::Sampler2D(s.arguments->textures[0], smp).sample(s.varyings[0], s.varyings[1], n, out);
}

// The float table texture in the form that both forms read directly: one column of two or more RGBA32
// float entries. Empty (null entries) for any other table texture.
float_table direct_table(const mtl_cpu::TextureView& table) {
    if (!table.valid() || table.format != MTL::PixelFormatRGBA32Float || table.levels[0].width != 1 ||
        table.levels[0].height < 2 || table.levels[0].row_pitch % sizeof(float) != 0)
        return {};
    const auto& l = table.levels[0];
    return {reinterpret_cast<const float*>(l.data), l.row_pitch / sizeof(float), int(l.height)};
}

// The 1 x 1024 float table at the levels: linear between entry centres along the height, clamped at the
// ends (what the linear, clamped sampler gives); other table textures go through the sampler.
void sample_table(const mtl_cpu::FragmentSpan& s, const mtl_cpu::SamplerDescription* smp, const float* level,
                  float4* out) {
    const int n = s.count;
    if (const float_table t = direct_table(s.arguments->textures[1]); t.rgba) {
        const int last = t.entries - 1;
        auto entry = [&](int i) { return t.rgba + size_t(i) * t.pitch; };
        for (int i = 0; i < n; ++i) {
            float x = level[i] * float(t.entries) - 0.5f;
            x = x > 0.0f ? x : 0.0f;  // also NaN
            x = x < float(last) ? x : float(last);
            const int k = std::min(static_cast<int>(x), last - 1);
            const float f = x - float(k);
            const float* a = entry(k);
            const float* b = entry(k + 1);
            out[i] = {a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f,
                      a[3] + (b[3] - a[3]) * f};
        }
        return;
    }
    float u[mtl_cpu::max_span];
    std::fill_n(u, n, 0.5f);
    mtl_cpu::Sampler2D(s.arguments->textures[1], smp).sample(u, level, n, out);
}

void fragment_span(const mtl_cpu::FragmentSpan& s, float4* out, uint8_t*) {
    const fs_params& p = params_of(*s.arguments);
    const int n = s.count;
    // The one sampler `smp` serves both textures.
    const mtl_cpu::SamplerDescription* smp = s.arguments->samplers[0];
    sample_frame(s, smp, out);
    // One loop per measure, so that each compiles to straight vector code.
    float level[mtl_cpu::max_span];
    auto measure = [&](auto&& f) {
        for (int i = 0; i < n; ++i) level[i] = f(out[i][0], out[i][1], out[i][2]);
    };
    switch (p.processing_mode) {
        case 2:
            measure(saturation_hsl);
            break;
        case 3:
            measure(saturation_chroma);
            break;
        default:
            measure(luma);
            break;
    }
    float4 table[mtl_cpu::max_span];
    sample_table(s, smp, level, table);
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

// The records texture when it holds the texel records of a table of `entries` entries, tightly packed;
// empty otherwise.
struct records_view {
    const texel_record* data = nullptr;
    std::size_t count = 0;
};
records_view direct_records(const mtl_cpu::TextureView& records, int entries) {
    if (!records.valid() || records.format != MTL::PixelFormatRGBA32Uint) return {};
    const auto& l = records.levels[0];
    if (l.width != k_texel_record_columns || int(l.height) < entries - 1 ||
        l.row_pitch != sizeof(texel_record) * k_texel_record_columns ||
        reinterpret_cast<uintptr_t>(l.data) % alignof(texel_record) != 0)
        return {};
    return {reinterpret_cast<const texel_record*>(l.data), std::size_t(l.height) * k_texel_record_columns};
}

// The texel form: centred RGBA8 frame texels, the direct float table and the texel records of that table
// and the pass's opacity (make_texel_records); any other span takes the colour form. Of the coordinates it
// reads the first values and the rasteriser's statements, or every value where those do not prove the
// centres.
bool fragment_texels(const mtl_cpu::FragmentSpan& s, mtl_cpu::Unorm8Order order, std::byte* texels) {
    const fs_params& p = params_of(*s.arguments);
    const float_table table = direct_table(s.arguments->textures[1]);
    if (!table.rgba) return false;
    const records_view records = direct_records(s.arguments->textures[k_texel_record_texture], table.entries);
    if (!records.data) return false;
    const uint8_t* row = centred_texels(s);
    if (!row) return false;
    code_texels(row, s.count, table, records.data, records.count, p.processing_mode, p.opacity,
                order == mtl_cpu::Unorm8Order::bgra, reinterpret_cast<uint8_t*>(texels));
    return true;
}

}  // namespace

const sg_shader_desc& tintara_program_shader_desc() {
    static const mtl_cpu::LibraryRegistration vertex_registration(
        k_vertex_text, {mtl_cpu::vertex("main0", kwel::system::builtin::quad_vertex, 2)});
    static const mtl_cpu::LibraryRegistration fragment_registration(
        k_fragment_text,
        {mtl_cpu::fragment_span("main0", fragment_span, fragment_texels, mtl_cpu::TexelDraws::replacing,
                                mtl_cpu::SpanBounds::stated)});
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
        // The texel records are read, not sampled: their texture's sampler goes to a slot of its own, so
        // that binding them leaves `smp` alone.
        sg_shader_texture_view& records = d.views[k_texel_record_texture].texture;
        records.stage = SG_SHADERSTAGE_FRAGMENT;
        records.msl_texture_n = static_cast<uint8_t>(k_texel_record_texture);
        records.image_type = 1;   // 2-D
        records.sample_type = 4;  // unsigned integer
        d.samplers[k_texel_record_texture].stage = SG_SHADERSTAGE_FRAGMENT;
        d.samplers[k_texel_record_texture].sampler_type = 2;  // non-filtering
        d.samplers[k_texel_record_texture].msl_sampler_n = 1;
        d.label = "tintara_program_shader";
        return d;
    }();
    return desc;
}

}  // namespace qel::shaders
