// HSL: hue, saturation and lightness, and its hue-wheel inverse.
#include "kwel/color/hue_math.h"
#include "kwel/color/hue_transforms.h"
#include "kwel/core/debug_assert.h"

namespace kwel::color {

using namespace hue_math;

// Converts RGB to hue, saturation and lightness and back, with hue counted in turns from 0 to 1.
// The shared pickers call from_rgb, move the triple, then return through to_rgb. from_xy undoes
// their to_xy, so both must keep the 0.425 radius and the same use of rotation.
glm::vec3 hsl_transform::from_rgb(const glm::vec3& c) const {
    const float mx = std::fmax(c.r, std::fmax(c.g, c.b));
    const float mn = std::fmin(c.r, std::fmin(c.g, c.b));
    const float d = mx - mn;
    const float l = (mx + mn) / 2.0f;
    // Greys must leave here, because the hue below divides by d.
    if (d == 0.0f) return {0.0f, 0.0f, l};
    float h = 0.0f;
    if (c.r == mx)
        h = (c.g - c.b) / 6.0f / d;
    else if (c.g == mx)
        h = (c.b - c.r) / 6.0f / d + 1.0f / 3.0f;
    else
        h = (c.r - c.g) / 6.0f / d + 2.0f / 3.0f;
    // Red-led colours with more blue than green come out negative: (1, 0, 0.5) gives -1/12,
    // wrapped to 11/12.
    if (h < 0.0f) h += 1.0f;
    if (h > 1.0f) h -= 1.0f;
    const float s = l <= 0.5f ? d / (mx + mn) : d / (2.0f - mx - mn);
    return {h, s, l};
}

glm::vec3 hsl_transform::to_rgb(const glm::vec3& m) const {
    const float h = m.x, s = m.y, l = m.z;
    if (s == 0.0f) return glm::vec3(l);
    const float q = l < 0.5f ? l * (1.0f + s) : l + s - l * s;
    const float p = 2.0f * l - q;
    // One curve between p and q serves all three channels, read a third of a turn apart.
    const auto channel = [&](float t) {
        if (t < 0.0f) t += 1.0f;
        if (t > 1.0f) t -= 1.0f;
        if (6.0f * t < 1.0f) return p + (q - p) * 6.0f * t;
        if (2.0f * t < 1.0f) return q;
        if (3.0f * t < 2.0f) return p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
        return p;
    };
    return {channel(h + 1.0f / 3.0f), channel(h), channel(h - 1.0f / 3.0f)};
}

glm::vec3 hsl_transform::from_xy(const glm::vec2& p) const {
    const glm::vec2 v = clamp01(p) - glm::vec2(0.5f);
    const float r = clamp01(glm::length(v) / 0.425f);
    const float angle = r == 0.0f ? 0.0f : clamp01((std::atan2(v.y, v.x) + pi) / (2.0f * pi));
    DEBUG_ASSERT(angle >= 0.0f && angle <= 1.0f, kwel::core::KwelModule{}, "angle out of range");
    DEBUG_ASSERT(r >= 0.0f && r <= 1.0f, kwel::core::KwelModule{}, "sat out of range");
    // The wheel shift takes only hue and saturation from here and keeps the colour's own
    // lightness.
    return {sfrac(1.0f - angle + rotation), r, 0.5f};
}

}  // namespace kwel::color
