// The transform factory, the saturation maps of the log variants and lum2sat.
#include "kwel/color/color_transform.h"

#include "kwel/color/hue_math.h"
#include "kwel/color/hue_transforms.h"

namespace kwel::color {

// Lifts mid saturations and keeps the ends: 0 gives 0, 0.5 gives 0.75, 1 gives 1. The pole lies at
// -0.5.
float t1(float s) {
    return (1.0f - 1.0f / ((s + 0.5f) * 2.0f)) * 1.5f;
}
// Inverse of t1: 0.75 gives 0.5 again. The pole lies at 1.5, outside t1's results for 0..1.
float t2(float s) {
    return -1.0f / ((s / 1.5f - 1.0f) * 2.0f) - 0.5f;
}
// A steeper curve than t1: 0.5 gives about 0.94. The rounded constants miss the ends slightly (0
// gives -0.0013), so the clamp is needed; tt2 undoes it approximately.
float tt1(float s) {
    return hue_math::clamp01((-0.5f / ((s + 0.07f) * 10.0f) + 0.7134f) * 1.5f);
}
float tt2(float s) {
    return hue_math::clamp01(-0.5f / ((s / 1.5f - 0.7134f) * 10.0f) - 0.07f);
}

// Peaks at 1 for x = 0.5 and falls to about 0 at 0 and 1.
float lum2sat(float x) {
    return std::sin(hue_math::pi * x);
}

namespace color_transform_utils {

std::unique_ptr<color_transform> create(color_space space, float hue, float line_hue, float tolerance,
                                        bool soft_edge, float rotation) {
    // T appears in no parameter and cannot be deduced, hence the explicit operator() calls below.
    const auto make = [&]<typename T>() -> std::unique_ptr<color_transform> {
        return std::make_unique<T>(hue, line_hue, tolerance, soft_edge, rotation);
    };
    switch (space) {
        case color_space::hsv:
            return make.operator()<hsv_transform>();
        case color_space::hsv_log:
            return make.operator()<hsv_log_transform>();
        case color_space::hsv_log2:
            return make.operator()<hsv_log2_transform>();
        case color_space::hsp_log:
            return make.operator()<hsp_log_transform>();
        case color_space::hsp_log2:
            return make.operator()<hsp_log2_transform>();
        case color_space::hsl:
            return make.operator()<hsl_transform>();
        case color_space::hsl_log:
            return make.operator()<hsl_log_transform>();
        case color_space::hsl_log2:
            return make.operator()<hsl_log2_transform>();
        // Takes hsp itself as well as xyz, lab and lch, so the result is never null.
        default:
            return make.operator()<hsp_transform>();
    }
}

}  // namespace color_transform_utils
}  // namespace kwel::color
