// Pickers of the hue models: the hue wheel, two colour lines through a reference hue, two hue lines.
#include "kwel/color/hue_math.h"
#include "kwel/color/hue_transforms.h"

namespace kwel::color {

using namespace hue_math;

namespace {

// The reference hue of a colour-line picker.
float reference_hue(float hue, ShiftType type) {
    // The second line lies a quarter turn on; sfrac wraps it, so 0.9 becomes 0.15.
    return type == ShiftType::ColorLine2 ? sfrac(hue + 0.25f) : hue;
}

// A colour line covers a hue and its opposite, so the nearer one counts: for reference 0.1 and h
// 0.55 the opposite is 0.6 and the distance 0.05.
float nearest_distance(float reference, float h) {
    return std::fmin(fold(std::fabs(reference - h)), fold(std::fabs(opp(reference) - h)));
}

}  // namespace

// Places hue as angle and saturation as radius. With rotation 0, a fully saturated hue 0 has angle
// -pi and lands at (0.075, 0.5).
glm::vec2 hue_model_pickers::to_xy(const glm::vec3& m) const {
    const float a = (2.0f * sfrac(1.0f - m.x + rotation) - 1.0f) * pi;
    return {0.5f + 0.425f * m.y * std::cos(a), 0.5f + 0.425f * m.y * std::sin(a)};
}

// The left half holds the reference hue and the right half its opposite, with saturation growing
// outwards and lightness upwards. Greys sit on the centre line.
glm::vec2 hue_model_pickers::to_xy_cl1(const glm::vec3& m) const {
    const float h = m.x, s = m.y, l = m.z;
    if (s == 0.0f) return {0.5f, 1.0f - l};
    const float d1 = fold(std::fabs(h - hue));
    const float d2 = fold(std::fabs(h - opp(hue)));
    const bool near1 = d1 < tolerance, near2 = d2 < tolerance;
    float x = 0.0f;
    // Both can be near only when the tolerance exceeds a quarter turn; the closer one then decides
    // the side.
    if (near1 && near2)
        x = d1 < d2 ? 0.5f - s / 2.0f : 0.5f + s / 2.0f;
    else if (near1)
        x = 0.5f - s / 2.0f;
    else if (near2)
        x = 0.5f + s / 2.0f;
    else
        return {0.5f, 1.0f};
    return {x, 1.0f - l};
}

// Tests only the opposite hue and puts everything else on the left, so callers check
// has_color_shift first.
glm::vec2 hue_model_pickers::to_xy_cl2(const glm::vec3& m) const {
    const float h = m.x, s = m.y, l = m.z;
    if (s == 0.0f) return {0.5f, 1.0f - l};
    const float q = opp(sfrac(hue + 0.25f));
    const float x = fold(std::fabs(h - q)) < tolerance ? 0.5f + s / 2.0f : 0.5f - s / 2.0f;
    return {x, 1.0f - l};
}

glm::vec3 hue_model_pickers::from_xy_cl1(const glm::vec2& p) const {
    const float x = clamp01(p.x);
    // Reverses to_xy_cl1: x = 0.75 gives the opposite hue at saturation 0.5.
    return {x > 0.5f ? opp(hue) : hue, std::fabs(1.0f - 2.0f * x), 1.0f - clamp01(p.y)};
}

glm::vec3 hue_model_pickers::from_xy_cl2(const glm::vec2& p) const {
    const float reference = sfrac(hue + 0.25f);
    const float x = clamp01(p.x);
    return {x > 0.5f ? opp(reference) : reference, std::fabs(1.0f - 2.0f * x), 1.0f - clamp01(p.y)};
}

float hue_model_pickers::second_line_hue() const {
    return opp(line_hue);
}

glm::vec2 hue_model_pickers::to_xy_hl1(const glm::vec3& m) const {
    // Subtracting line_hue - rotation cancels the rotation that to_xy adds, so the line hue itself
    // falls at the left end.
    return {to_xy(glm::vec3(m.x - (line_hue - rotation), m.y, m.z)).x, 1.0f - clamp01(m.z)};
}

glm::vec2 hue_model_pickers::to_xy_hl2(const glm::vec3& m) const {
    // second_line_hue is virtual, which gives HSP its quarter-turn line here.
    return {to_xy(glm::vec3(m.x - (second_line_hue() - rotation), m.y, m.z)).x, 1.0f - clamp01(m.z)};
}

glm::vec3 hue_model_pickers::from_xy_hue_line(const glm::vec2& f, const glm::vec2& t, float s0, float h0,
                                              float line) const {
    const float c = sfrac(1.0f - h0 + line);
    // k measures how far the source hue lies off the line. Holding this offset while x moves makes
    // the new hue follow from the angle.
    const float k = std::sin((2.0f * c - 1.0f) * pi);
    const float o = clamp01(t.x);
    const float angle = std::atan2(k * s0 / 2.0f, o - 0.5f);
    // The picked saturation takes over fully after a move of 1/6. From x 0.7 to 0.8 with s0 = 0.5,
    // w is 0.6 and s = 0.6 * 0.6 + 0.5 * 0.4 = 0.56.
    float w = std::fmin(std::fabs(clamp01(f.x) - o) * 6.0f, 1.0f);
    // A target exactly on the centre must give saturation 0 however short the move was.
    if (t.x == 0.5f && f.x != t.x) w = 1.0f;
    float h = sfrac(line + 1.0f - (angle + pi) / (2.0f * pi));
    const double wd = w;
    float s = static_cast<float>(std::fabs(1.0 - 2.0 * o) * wd + static_cast<double>(s0) * (1.0 - wd));
    if (clamps_hue_lines()) {
        h = clamp01(h);
        s = clamp01(s);
    }
    return {h, s, 1.0f - clamp01(t.y)};
}

glm::vec3 hue_model_pickers::from_xy_hl1(const glm::vec2& f, const glm::vec2& t, float s0, float h0) const {
    return from_xy_hue_line(f, t, s0, h0, line_hue);
}

glm::vec3 hue_model_pickers::from_xy_hl2(const glm::vec2& f, const glm::vec2& t, float s0, float h0) const {
    return from_xy_hue_line(f, t, s0, h0, second_line_hue());
}

bool hue_model_pickers::has_color_shift(const glm::vec3& rgb, ShiftType type) const {
    if (type == ShiftType::Wheel || type == ShiftType::HueLine1 || type == ShiftType::HueLine2) return true;
    const glm::vec3 m = from_rgb(rgb);
    // A grey has no meaningful hue to test.
    if (m.y == 0.0f) return true;
    return nearest_distance(reference_hue(hue, type), m.x) < tolerance;
}

glm::vec3 hue_model_pickers::shift_color_line(const glm::vec3& m, ShiftType type, glm::vec2 target) const {
    const glm::vec3 r = type == ShiftType::ColorLine1 ? from_xy_cl1(target) : from_xy_cl2(target);
    // For a colour with a hue, f runs from 0 on the reference hue to 1 at the tolerance, so the
    // shift fades out without a seam.
    const float f = nearest_distance(reference_hue(hue, type), m.x) / tolerance;
    return to_rgb(glm::vec3(m.x, (1.0f - f) * r.y + f * m.y, (1.0f - f) * r.z + f * m.z));
}

glm::vec3 hue_model_pickers::get_color_shift(const glm::vec3& rgb, const point_remapper& remapper,
                                             ShiftType type, glm::vec2& from, glm::vec2& to) const {
    const glm::vec3 m = from_rgb(rgb);
    switch (type) {
        case ShiftType::Wheel: {
            from = to_xy(m);
            if (!remapper.remap(from, to)) return rgb;
            const glm::vec3 picked = from_xy(clamp01(to));
            // 0.7071 is half the diagonal of the unit square, so the soft weight falls to 0 at its
            // corners.
            const float u = soft_edge ? 0.70710677f - glm::length(to - glm::vec2(0.5f)) : 1.0f;
            return to_rgb(glm::vec3(picked.x, picked.y * u + m.y * (1.0f - u), m.z));
        }
        case ShiftType::ColorLine1:
        case ShiftType::ColorLine2: {
            if (!has_color_shift(rgb, type)) return rgb;
            const glm::vec2 point = type == ShiftType::ColorLine1 ? to_xy_cl1(m) : to_xy_cl2(m);
            // A remapper that writes no target leaves the point where it is.
            glm::vec2 target = point;
            remapper.remap(point, target);
            return shift_color_line(m, type, target);
        }
        case ShiftType::HueLine1:
        case ShiftType::HueLine2: {
            const bool first = type == ShiftType::HueLine1;
            // From here from and to stay unwritten; only the wheel case fills them.
            const glm::vec2 point = first ? to_xy_hl1(m) : to_xy_hl2(m);
            glm::vec2 target = point;
            remapper.remap(point, target);
            return to_rgb(first ? from_xy_hl1(point, target, m.y, m.x)
                                : from_xy_hl2(point, target, m.y, m.x));
        }
        // Brightness ends here for models without their own handling of it.
        default:
            return rgb;
    }
}

}  // namespace kwel::color
