// HSP: hue, saturation and perceived brightness, with its brightness wheel and its own picker forms.
#include "kwel/color/hue_math.h"
#include "kwel/color/hue_transforms.h"

namespace kwel::color {

using namespace hue_math;

namespace {

// Converts RGB to hue, saturation and a brightness that is the root of the weighted sum of squared
// channels, and solves that same equation to get back. These weights serve both directions and sum
// to 1, so white has brightness 1; changing them on one side only would break the round trip. The
// pickers here add a wheel whose radius is brightness, and leave the plain wheel and the hue lines
// to the base class.
constexpr float pr = 0.299f, pg = 0.587f, pb = 0.114f;

}  // namespace

glm::vec3 hsp_transform::from_rgb(const glm::vec3& c) const {
    const float r = c.r, g = c.g, b = c.b;
    const float p = std::sqrt(pr * r * r + pg * g * g + pb * b * b);
    // With greys gone, the largest channel exceeds the smallest, so no hue division below meets a
    // zero.
    if (r == g && r == b) return {0.0f, 0.0f, clamp01(p)};
    float h = 0.0f, s = 0.0f;
    if (r >= g && r >= b) {
        if (b >= g) {
            h = 1.0f - (b - g) / (r - g) / 6.0f;
            s = 1.0f - g / r;
        } else {
            h = (g - b) / (r - b) / 6.0f;
            s = 1.0f - b / r;
        }
    } else if (b >= r && b >= g) {
        if (r > g) {
            h = 2.0f / 3.0f + (r - g) / (b - g) / 6.0f;
            s = 1.0f - g / b;
        } else {
            h = 2.0f / 3.0f - (g - r) / (b - r) / 6.0f;
            s = 1.0f - r / b;
        }
    } else if (r >= b) {
        h = 1.0f / 3.0f - (r - b) / (g - b) / 6.0f;
        s = 1.0f - b / g;
    } else {
        h = 1.0f / 3.0f + (b - r) / (g - r) / 6.0f;
        s = 1.0f - r / g;
    }
    return {clamp01(h), clamp01(s), clamp01(p)};
}

glm::vec3 hsp_transform::to_rgb(const glm::vec3& m) const {
    float h = m.x;
    const float s = m.y, p = m.z;
    const float mom = 1.0f - s;  // smallest over largest channel
    float r = 0.0f, g = 0.0f, b = 0.0f;
    // Each sector: x runs 0..1 from the sector's primary towards the next; hi, mid, lo name the channels.
    const auto sector = [&](float x, float w_hi, float w_mid, float w_lo, float& hi, float& mid, float& lo) {
        if (mom > 0.0f) {
            // The middle channel is part times the lowest and the highest is 1/mom times it, so
            // the brightness equation has lo as its only unknown.
            const float part = 1.0f + x * (1.0f / mom - 1.0f);
            lo = p / std::sqrt(w_hi / mom / mom + w_mid * part * part + w_lo);
            hi = lo / mom;
            mid = lo + x * (hi - lo);
        } else {
            // At full saturation 1/mom would divide by zero, so the equation is solved for hi with
            // lo at 0. Pure red at brightness 1 gives hi = 1 / sqrt(0.299), about 1.83, which the
            // final clamp cuts to 1.
            hi = std::sqrt(p * p / (w_hi + w_mid * x * x));
            mid = hi * x;
            lo = 0.0f;
        }
    };
    // Every second sector measures x back from its upper end, where its primary lies: hue 0.25
    // gives x = 6 * (1/3 - 0.25) = 0.5 with green highest and red in the middle.
    if (h < 1.0f / 6.0f) {
        sector(6.0f * h, pr, pg, pb, r, g, b);
    } else if (h < 2.0f / 6.0f) {
        sector(6.0f * (2.0f / 6.0f - h), pg, pr, pb, g, r, b);
    } else if (h < 3.0f / 6.0f) {
        sector(6.0f * (h - 2.0f / 6.0f), pg, pb, pr, g, b, r);
    } else if (h < 4.0f / 6.0f) {
        sector(6.0f * (4.0f / 6.0f - h), pb, pg, pr, b, g, r);
    } else if (h < 5.0f / 6.0f) {
        sector(6.0f * (h - 4.0f / 6.0f), pb, pr, pg, b, r, g);
    } else {
        h = 6.0f * (1.0f - h);
        sector(h, pr, pb, pg, r, b, g);
    }
    return {clamp01(r), clamp01(g), clamp01(b)};
}

glm::vec3 hsp_transform::from_xy(const glm::vec2& p) const {
    const double vx = static_cast<double>(p.x) - 0.5, vy = static_cast<double>(p.y) - 0.5;
    double r = std::sqrt(vx * vx + vy * vy) / 0.425;
    r = r > 0.0 ? std::fmin(r, 1.0) : 0.0;
    const double turn = static_cast<double>(rotation) + 1.0 - (std::atan2(vy, vx) + pi) / (2.0 * pi);
    return {static_cast<float>(turn - std::trunc(turn)), static_cast<float>(r), 0.85f};
}

glm::vec2 hsp_transform::to_xy_hl(const glm::vec3& m) const {
    // Brightness takes the place of saturation as the wheel radius.
    return to_xy(glm::vec3(m.x, m.z, m.z));
}

glm::vec3 hsp_transform::from_xy_hl(const glm::vec2& p) const {
    const glm::vec3 wheel = from_xy(clamp01(p));
    // The radius comes back as brightness, and saturation is derived from it.
    return {wheel.x, lum2sat(wheel.y), wheel.y};
}

float hsp_transform::second_line_hue() const {
    return sfrac(line_hue + 0.25f);
}

glm::vec3 hsp_transform::get_color_shift(const glm::vec3& rgb, const point_remapper& remapper, ShiftType type,
                                         glm::vec2& from, glm::vec2& to) const {
    const glm::vec3 m = from_rgb(rgb);
    switch (type) {
        case ShiftType::Brightness: {
            from = to_xy_hl(m);
            if (!remapper.remap(from, to)) return rgb;
            const glm::vec3 picked = from_xy_hl(clamp01(to));
            // A move across the whole diagonal of the unit square gives k = 0.5, so such a pick
            // replaces at most half of the saturation.
            const float k = clamp01(glm::length(to - from) / std::sqrt(2.0f) * 0.5f);
            // Brightness follows the pick in proportion to the colour's own saturation, so a grey
            // keeps its brightness.
            return to_rgb(
                glm::vec3(picked.x, (1.0f - k) * m.y + k * picked.y, m.y * picked.z + (1.0f - m.y) * m.z));
        }
        case ShiftType::ColorLine1:
        case ShiftType::ColorLine2:
            if (!has_color_shift(rgb, type)) return rgb;
            from = type == ShiftType::ColorLine1 ? to_xy_cl1(m) : to_xy_cl2(m);
            // Unlike the base class, this form hands both points to the caller and leaves the
            // colour alone when remap returns false.
            if (!remapper.remap(from, to)) return rgb;
            return shift_color_line(m, type, to);
        default:
            return hue_model_pickers::get_color_shift(rgb, remapper, type, from, to);
    }
}

}  // namespace kwel::color
