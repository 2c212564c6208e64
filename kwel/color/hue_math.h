// Small hue helpers of the colour transforms: limiting, signed fraction, wrapping and hue distance.
#pragma once

#include <cmath>

#include <glm/glm.hpp>

namespace kwel::color::hue_math {

constexpr float pi = 3.1415927f;

// Limits to 0..1; NaN gives 0.
inline float clamp01(float x) {
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}
inline glm::vec2 clamp01(glm::vec2 p) {
    return {clamp01(p.x), clamp01(p.y)};
}
// x - trunc(x), keeping the sign.
inline float sfrac(float x) {
    return x - std::trunc(x);
}
inline float wrap(float x) {
    const float f = sfrac(x);
    return f < 0.0f ? f + 1.0f : f;
}
// Distance of two hues |a - b| folded onto 0..0.5.
inline float fold(float d) {
    return d > 0.5f ? 1.0f - d : d;
}
inline float opp(float x) {
    return wrap(clamp01(x) + 0.5f);
}

}  // namespace kwel::color::hue_math
