// The preset editor's colour-coding program: Metal source texts, their registered C++ functions and the
// program description, filled once per process.
#pragma once

#include <cstdint>

#include <sokol_shader_desc.h>

namespace shaders {

extern const char* const tintara_vs_source_metal_macos;
extern const char* const tintara_fs_source_metal_macos;

// Filled by the first call, then the same record for every editor of the process.
const sg_shader_desc& tintara_program_shader_desc();

}  // namespace shaders

namespace qel {

// The program's uniform block.
struct fs_params {
    float opacity;
    std::int32_t processing_mode;
};

// The signal level the program looks the colour table up by: mode 2 splits d / s for light colours and
// d / (2 - s) for dark ones, mode 3 is d / (1 - |s - 1|), every other mode the Rec. 709 luma.
float editor_level(float r, float g, float b, std::int32_t mode);

}  // namespace qel
