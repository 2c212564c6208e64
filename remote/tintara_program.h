// The viewer's colour-coding program: its shader description, uniform block and level measure.
#pragma once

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

// The program's record (Metal vertex and fragment text, images `image` and `tintara`, sampler `smp`);
// the first call registers the C++ functions that the Metal stand-in runs for those exact texts.
const sg_shader_desc& tintara_program_shader_desc();

// The level the program measures for one colour: 2 and 3 are the two saturation measures, any other
// mode the Rec. 709 luma.
float tintara_level(std::int32_t processing_mode, float r, float g, float b);

}  // namespace qel::shaders
