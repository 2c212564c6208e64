// CIE transforms: sRGB decoding and the Rec. 709 / D65 XYZ matrix, CIELAB and its polar form LCh.
#include "kwel/color/cie_transforms.h"

#include <algorithm>

#include "kwel/color/color_utils.h"
#include "kwel/color/hue_math.h"
#include "kwel/color/transfer_functions.h"

namespace kwel::color {

using namespace hue_math;

namespace {

// The matrix is built on the first call and kept, so it depends on no other module's static
// initialisation. The chromaticities go in as red, green, blue, white.
const glm::mat3& rgb_to_xyz() {
    static const glm::mat3 m =
        rgb_to_xyz_from_chromaticities({{0.64f, 0.33f}, {0.30f, 0.60f}, {0.15f, 0.06f}, {0.3127f, 0.3290f}});
    return m;
}

const glm::mat3& xyz_to_rgb() {
    static const glm::mat3 m = glm::inverse(rgb_to_xyz());
    return m;
}

// On the 0..100 scale of xyz_transform::from_rgb; both Lab directions must use the same white or
// the round trip drifts.
constexpr glm::vec3 k_white{95.047f, 100.0f, 108.883f};
constexpr float k_epsilon = 216.0f / 24389.0f;
constexpr float k_kappa = 903.2963f;

// The linear piece avoids the cube root's infinite slope at zero. Its constants are k_kappa / 116
// and 16 / 116, so both pieces meet at k_epsilon: the cube root of 0.008856 is 0.2069, and so is
// 7.787 * 0.008856 + 0.1379.
float lab_f(float t) {
    return t > k_epsilon ? std::cbrt(t) : 7.7870374f * t + 0.13793103f;
}
// Picks the piece by the cube, since lab_f maps k_epsilon to the f whose cube is k_epsilon again.
// An f below 16 / 116 gives a negative result.
float lab_f_inverse(float f) {
    const float cube = f * f * f;
    return cube > k_epsilon ? cube : (116.0f * f - 16.0f) / k_kappa;
}

glm::vec3 lab_from_rgb(const glm::vec3& rgb) {
    const glm::vec3 xyz = xyz_transform().from_rgb(rgb) / k_white;
    const float fx = lab_f(xyz.x), fy = lab_f(xyz.y), fz = lab_f(xyz.z);
    return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

glm::vec3 rgb_from_lab(const glm::vec3& lab) {
    const float fy = (lab.x + 16.0f) / 116.0f;
    const float fx = fy + lab.y / 500.0f;
    const float fz = fy - lab.z / 200.0f;
    return xyz_transform().to_rgb(glm::vec3(lab_f_inverse(fx), lab_f_inverse(fy), lab_f_inverse(fz)) *
                                  k_white);
}

// from_rgb divides by these and to_rgb multiplies, so the pair must stay shared. Since from_rgb
// clamps, a white of L = 100 is stored as 1 and comes back as 99.6549.
constexpr float k_lch_lightness = 99.6549f;
constexpr float k_lch_chroma = 133.41f;

}  // namespace

glm::vec3 xyz_transform::from_rgb(const glm::vec3& rgb) const {
    return 100.0f * (rgb_to_xyz() * transfer_functions::srgb_to_linear(rgb));
}

glm::vec3 xyz_transform::to_rgb(const glm::vec3& xyz) const {
    return transfer_functions::linear_to_srgb(xyz_to_rgb() * (xyz / 100.0f));
}

glm::vec3 lab_transform::from_rgb(const glm::vec3& rgb) const {
    return lab_from_rgb(rgb);
}

glm::vec3 lab_transform::to_rgb(const glm::vec3& lab) const {
    return rgb_from_lab(lab);
}

// Maps a from -39.5..34.5 and b from -22.5..41 onto 0..1, so a neutral colour sits near (0.534,
// 0.354), not in the centre. Values outside land on the edge, and from_xy cannot recover them.
glm::vec2 lab_transform::to_xy(const glm::vec3& lab) const {
    return clamp01((glm::vec2(lab.y, lab.z) + glm::vec2(39.5f, 22.5f)) / glm::vec2(74.0f, 63.5f));
}

glm::vec3 lab_transform::from_xy(const glm::vec2& p) const {
    return {75.0f, std::clamp(74.0f * p.x - 39.5f, -39.5f, 34.5f),
            std::clamp(63.5f * p.y - 22.5f, -22.5f, 41.0f)};
}

glm::vec3 lab_transform::get_color_shift(const glm::vec3& rgb, const point_remapper& remapper, ShiftType type,
                                         glm::vec2& from, glm::vec2& to) const {
    if (type != ShiftType::Wheel) return rgb;
    const glm::vec3 lab = from_rgb(rgb);
    from = to_xy(lab);
    remapper.remap(from, to);
    const glm::vec3 picked = from_xy(to);
    // Only a and b come from the picker; the fixed 75 in picked.x is dropped for the colour's own
    // lightness.
    return to_rgb(glm::vec3(lab.x, picked.y, picked.z));
}

glm::vec3 lch_transform::from_rgb(const glm::vec3& rgb) const {
    const glm::vec3 lab = lab_from_rgb(rgb);
    const float c = std::sqrt(lab.y * lab.y + lab.z * lab.z);
    // atan2 gives -0.5..0.5 of a turn, so the negative half needs wrapping: a = 0 with negative b
    // is -0.25, stored as 0.75.
    const float h = wrap(std::atan2(lab.z, lab.y) / (2.0f * pi));
    return {clamp01(lab.x / k_lch_lightness), clamp01(c / k_lch_chroma), h};
}

glm::vec3 lch_transform::to_rgb(const glm::vec3& lch) const {
    const float c = k_lch_chroma * lch.y;
    const float angle = 2.0f * pi * wrap(lch.z);
    return rgb_from_lab(glm::vec3(k_lch_lightness * lch.x, c * std::cos(angle), c * std::sin(angle)));
}

glm::vec2 lch_transform::to_xy(const glm::vec3& lch) const {
    // The half turn puts hue 0 left of the centre: full chroma there gives (0.075, 0.5). from_xy
    // adds the half turn back.
    const float angle = 2.0f * pi * wrap(lch.z - 0.5f);
    return glm::vec2(0.5f) + 0.425f * lch.y * glm::vec2(std::cos(angle), std::sin(angle));
}

glm::vec3 lch_transform::from_xy(const glm::vec2& p) const {
    const glm::vec2 v = clamp01(p) - glm::vec2(0.5f);
    const float len = glm::length(v) / 0.425f;
    // Points outside the disc count as full chroma: the corner (1, 1) has length 1.66 and gives 1.
    const float r = len > 0.0f ? std::fmin(len, 1.0f) : 0.0f;
    return {0.6f, r, wrap(std::atan2(v.y, v.x) / (2.0f * pi) + 0.5f)};
}

glm::vec3 lch_transform::get_color_shift(const glm::vec3& rgb, const point_remapper& remapper, ShiftType type,
                                         glm::vec2& from, glm::vec2& to) const {
    if (type != ShiftType::Wheel) return rgb;
    const glm::vec3 lch = from_rgb(rgb);
    from = to_xy(lch);
    // An unmoved point returns the input itself, sparing it the rounding and the chroma limit of
    // the round trip; `from` has been written by then.
    if (!remapper.remap(from, to)) return rgb;
    const glm::vec3 picked = from_xy(clamp01(to));
    return to_rgb(glm::vec3(lch.x, picked.y, picked.z));
}

}  // namespace kwel::color
