// The built-in programs' sokol-layout records: Metal source and entry of each stage, image and sampler slots.
#include "kwel/system/builtin_programs.h"

#include <array>

#include "kwel/system/builtin_shader_functions.h"
#include "kwel/system/builtin_shader_text.h"

namespace kwel::system::builtin {

namespace {

// Pairs each built-in program with its names and its shader description. The enum value is the
// index into both tables, so the rows here must stay in the enum's order. The first shader_desc
// call builds all the descriptions through make, taking labels from this table; later calls only
// look them up.
constexpr std::array<program_info, program_count> k_info = {{
    {"3D LUT shader", "lut_pass_program_shader"},
    {"1D LUT shader", "lut_1d_pass_program_shader"},
    {"3D LUT shader (tetrahedral)", "lut_pass_tetra_program_shader"},
    {"Convert pass shader", "convert_pass_program_shader"},
    {"Downsample pass shader", "downsample_pass_program_shader"},
    {"Lanczos pass shader", "lanczos_horiz_program_shader"},
    {"Lanczos pass vert shader", "lanczos_vert_program_shader"},
    {"Gaussian pass shader", "gaussian_blur_horiz_program_shader"},
    {"Gaussian pass vert shader", "gaussian_blur_vert_program_shader"},
    {"Geometry pass shader", "geometry_pass_program_shader"},
}};

// Stores the pointers it is given, so the texts and the label must outlive the description.
sg_shader_desc make(const char* vertex, const char* fragment, int images, const char* label) {
    sg_shader_desc d{};
    d.vertex_func.source = vertex;
    d.vertex_func.entry = "main0";
    d.fragment_func.source = fragment;
    d.fragment_func.entry = "main0";
    // Image i takes texture slot i and sampler slot i: with two images the pairs are 0/0 and 1/1,
    // and the fragment source must number its arguments the same way.
    for (int i = 0; i < images; ++i) {
        d.views[i].texture.stage = SG_SHADERSTAGE_FRAGMENT;
        d.views[i].texture.msl_texture_n = static_cast<uint8_t>(i);
        d.samplers[i].stage = SG_SHADERSTAGE_FRAGMENT;
        d.samplers[i].msl_sampler_n = static_cast<uint8_t>(i);
        d.texture_sampler_pairs[i] = {SG_SHADERSTAGE_FRAGMENT, static_cast<uint8_t>(i),
                                      static_cast<uint8_t>(i), nullptr};
    }
    d.uniform_blocks[0].stage = SG_SHADERSTAGE_FRAGMENT;
    d.label = label;
    return d;
}

}  // namespace

// No range check: p must be below program_count.
const program_info& info(program p) {
    return k_info[p];
}

const sg_shader_desc& shader_desc(program p) {
    // Initialization of a function-local static runs once even when threads race here, so
    // register_functions is also called once from here, before any description is made. The
    // returned references stay valid until the program exits.
    static const std::array<sg_shader_desc, program_count> descs = [] {
        register_functions();
        std::array<sg_shader_desc, program_count> d{};
        auto quad = [&](program p, const char* fragment, int images) {
            d[p] = make(text::quad_vertex, fragment, images, k_info[p].program_label);
        };
        quad(lut_3d, text::lut_3d_fragment, 2);
        quad(lut_1d, text::lut_1d_fragment, 2);
        quad(lut_tetrahedral, text::lut_tetrahedral_fragment, 2);
        quad(convert, text::convert_fragment, 1);
        quad(downsample, text::downsample_fragment, 1);
        quad(lanczos_horizontal, text::lanczos_horizontal_fragment, 1);
        quad(lanczos_vertical, text::lanczos_vertical_fragment, 1);
        quad(gaussian_horizontal, text::gaussian_horizontal_fragment, 1);
        quad(gaussian_vertical, text::gaussian_vertical_fragment, 1);
        d[geometry] = make(text::geometry_vertex, text::geometry_fragment, 1, k_info[geometry].program_label);
        // Overrides the fragment stage that make chose: here block 0 belongs to the vertex
        // function.
        d[geometry].uniform_blocks[0].stage = SG_SHADERSTAGE_VERTEX;
        return d;
    }();
    return descs[p];
}

}  // namespace kwel::system::builtin
