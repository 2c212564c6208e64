// The viewer's colour-coding program: its shader description, uniform block and level measure.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <sokol_shader_desc.h>

namespace qel::shaders {

// Uniform block `fs_params` of the fragment stage (48 bytes).
struct fs_params {
    float image_size[2] = {0, 0};  // frame width and height in pixels; not read by the fragment stage
    float opacity = 1.0f;
    std::int32_t processing_mode = 0;
    std::uint8_t reserved[32] = {};
};
static_assert(sizeof(fs_params) == 48);

// The fragment stage's texture of the texel records (make_texel_records in remote/tintara_texels.h) of
// the bound table at the pass's opacity: RGBA32Uint, k_texel_record_columns wide, one row fewer than the
// table has entries and the rows of the split eighths' pieces. Optional: without it, or with another size,
// every pixel takes the float arithmetic.
constexpr int k_texel_record_texture = 2;

// The program's record (Metal vertex and fragment text, images `image` and `tintara`, sampler `smp`);
// the first call registers the C++ functions that the Metal stand-in runs for those exact texts.
const sg_shader_desc& tintara_program_shader_desc();

// The three level measures of the program. Saturation 1 takes the two HSL branches in this order: above
// half the sum d / s, else d / (2 - max - min).
inline float luma(float r, float g, float b) {
    return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}
inline float saturation_hsl(float r, float g, float b) {
    const float mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
    const float d = mx - mn, s = mx + mn;
    const float level = s / 2.0f > 0.5f ? d / s : d / (2.0f - mx - mn);
    return d == 0.0f ? 0.0f : level;
}
inline float saturation_chroma(float r, float g, float b) {
    const float mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
    const float d = mx - mn, s = mx + mn;
    const float level = d / (1.0f - std::fabs(s - 1.0f));
    return d == 0.0f ? 0.0f : level;
}
// The level for a processing mode: 2 and 3 are the saturation measures, any other mode the luma.
inline float tintara_level(std::int32_t processing_mode, float r, float g, float b) {
    return processing_mode == 2   ? saturation_hsl(r, g, b)
           : processing_mode == 3 ? saturation_chroma(r, g, b)
                                  : luma(r, g, b);
}

}  // namespace qel::shaders
