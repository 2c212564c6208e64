// The render system's built-in shader programs: sokol-layout records with Metal source, whose functions
// are registered as C++ implementations for their exact source texts.
#pragma once

#include <cstdint>

#include <sokol_shader_desc.h>

namespace kwel::system::builtin {

enum program : int {
    lut_3d = 0,
    lut_1d,
    lut_tetrahedral,
    convert,
    downsample,
    lanczos_horizontal,
    lanczos_vertical,
    gaussian_horizontal,
    gaussian_vertical,
    geometry,
    program_count
};

struct program_info {
    const char* label;          // shader label, e.g. "3D LUT shader"
    const char* program_label;  // e.g. "lut_pass_program_shader"
};

const program_info& info(program p);
// The record of a program; the registry holds its functions from the first call on.
const sg_shader_desc& shader_desc(program p);

// Uniform blocks (buffer 0 of the fragment stage; the geometry program's matrix is vertex buffer 0).
struct convert_uniforms {
    int32_t flip_y, flip_x, flip_rgb, clamp_rgb, scale_to_range, pad0;
    float clamp_range[2];
    float image_aspect_ratio[2];
    float render_aspect_ratio[2];
    int32_t rotate_cw, rotate_ccw;
    int32_t pad1[2];
};
static_assert(sizeof(convert_uniforms) == 64);

struct downsample_uniforms {
    float inv_width, inv_height;
    int32_t filter_type;
    int32_t pad;
};

struct lanczos_uniforms {
    float source_width, source_height, width_ratio, height_ratio;
};

struct gaussian_uniforms {
    float source_width, source_height;
    int32_t radius;
    float sigma;
};

struct lut_uniforms {
    int32_t lut_size;
    int32_t bypass;
};

}  // namespace kwel::system::builtin
