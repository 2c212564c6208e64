// HSV: hue, saturation and value, and its hue-wheel inverse.
#include "kwel/color/hue_math.h"
#include "kwel/color/hue_transforms.h"
#include "kwel/core/debug_assert.h"

namespace kwel::color {

using namespace hue_math;

// Converts RGB to hue, saturation and value and back, with hue in turns. from_rgb orders the
// channels with min and max and corrects the hue by an offset, while to_rgb picks one of six
// sectors. from_xy undoes the wheel placement of the shared pickers, which keep the colour's own
// value instead of the 0.85 given here.
glm::vec3 hsv_transform::from_rgb(const glm::vec3& c) const {
    const float k = c.g < c.b ? -1.0f : 0.0f;
    const float m2 = std::fmax(c.g, c.b);
    const float v = std::fmax(m2, c.r);
    const float a = std::fmin(m2, c.r);
    const float n = std::fmin(c.g, c.b);
    const float chroma = v - std::fmin(a, n);
    // The tiny terms keep greys and black from dividing by zero. Pure blue has k = -1 and a - n =
    // 0, so its hue is |-1/3 + 1| = 2/3.
    const float h = std::fabs((a - n) / (6.0f * chroma + 1e-20f) + (m2 > c.r ? -1.0f / 3.0f - k : k));
    return {h, chroma / (v + 1e-20f), v};
}

glm::vec3 hsv_transform::to_rgb(const glm::vec3& m) const {
    const float h = m.x, s = m.y, v = m.z;
    if (s == 0.0f) return glm::vec3(v);
    const float x = sfrac(h) / 0.16666667f;
    // NaN and far-off hues take the last sector instead of an undefined conversion.
    const int i = x > -1.0f && x < 7.0f ? static_cast<int>(x) : 6;
    // Hue 0.25 with s = v = 1 gives x = 1.5, so sector 1 with f = 0.5 and the colour (0.5, 1, 0).
    const float f = x - static_cast<float>(i);
    const float p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
    switch (i) {
        case 0:
            return {v, t, p};
        case 1:
            return {q, v, p};
        case 2:
            return {p, v, t};
        case 3:
            return {p, q, v};
        case 4:
            return {t, p, v};
        default:
            return {v, p, q};
    }
}

glm::vec3 hsv_transform::from_xy(const glm::vec2& p) const {
    const glm::vec2 v = clamp01(p) - glm::vec2(0.5f);
    const float r = clamp01(glm::length(v) / 0.425f);
    const float angle = r == 0.0f ? 0.0f : clamp01((std::atan2(v.y, v.x) + pi) / (2.0f * pi));
    DEBUG_ASSERT(angle >= 0.0f && angle <= 1.0f, kwel::core::KwelModule{}, "angle out of range");
    DEBUG_ASSERT(r >= 0.0f && r <= 1.0f, kwel::core::KwelModule{}, "sat out of range");
    return {sfrac(1.0f - angle + rotation), r, 0.85f};
}

}  // namespace kwel::color
