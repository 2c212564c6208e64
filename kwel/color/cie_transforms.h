// CIE XYZ (0..100, D65), CIELAB and LCh transforms of display-encoded sRGB colours.
#pragma once

#include "kwel/color/color_transform.h"

namespace kwel::color {

// Shared by the CIE classes: no picker lines, every colour can be shifted.
class cie_transform_base : public color_transform {
public:
    using color_transform::color_transform;
    // Holds for each shift type, though the Lab and LCh shifts move a colour only for
    // ShiftType::Wheel and return it unchanged for the others.
    bool has_color_shift(const glm::vec3&, ShiftType) const override { return true; }
    // These overrides exist because the interface declares them pure virtual. Their zeros are
    // placeholders, yet (0, 0) is also a real picker corner, so a caller cannot tell the two apart
    // by value.
    glm::vec2 to_xy_hl(const glm::vec3&) const override { return glm::vec2(0.0f); }
    glm::vec3 from_xy_hl(const glm::vec2&) const override { return glm::vec3(0.0f); }
    glm::vec2 to_xy_cl1(const glm::vec3&) const override { return glm::vec2(0.0f); }
    glm::vec2 to_xy_cl2(const glm::vec3&) const override { return glm::vec2(0.0f); }
    glm::vec3 from_xy_cl1(const glm::vec2&) const override { return glm::vec3(0.0f); }
    glm::vec3 from_xy_cl2(const glm::vec2&) const override { return glm::vec3(0.0f); }
    glm::vec2 to_xy_hl1(const glm::vec3&) const override { return glm::vec2(0.0f); }
    glm::vec2 to_xy_hl2(const glm::vec3&) const override { return glm::vec2(0.0f); }
    glm::vec3 from_xy_hl1(const glm::vec2&, const glm::vec2&, float, float) const override {
        return glm::vec3(0.0f);
    }
    glm::vec3 from_xy_hl2(const glm::vec2&, const glm::vec2&, float, float) const override {
        return glm::vec3(0.0f);
    }
};

// Only the two conversions do work here, and they read none of the inherited settings. That lets
// the Lab code call them on a default-constructed temporary. color_transform_utils::create has no
// case for the CIE spaces, so these classes are constructed directly.
class xyz_transform : public cie_transform_base {
public:
    using cie_transform_base::cie_transform_base;
    color_space get_colorspace() const override { return color_space::xyz; }
    glm::vec3 from_rgb(const glm::vec3& rgb) const override;
    glm::vec3 to_rgb(const glm::vec3& xyz) const override;  // not limited to 0..1
    glm::vec3 from_xy(const glm::vec2&) const override { return glm::vec3(0.0f); }
    glm::vec2 to_xy(const glm::vec3&) const override { return glm::vec2(0.0f); }
    // Gives black whatever the input and leaves both picker points unwritten, whereas the Lab and
    // LCh versions return the input for a type they do not handle.
    glm::vec3 get_color_shift(const glm::vec3&, const point_remapper&, ShiftType, glm::vec2&,
                              glm::vec2&) const override {
        return glm::vec3(0.0f);
    }
};

// Works in plain Lab units, with L = 100 for white and signed a and b, unlike the scaled values of
// lch_transform. The picker covers a limited a/b window at no particular lightness, so a shift
// takes lightness from the source colour.
class lab_transform : public cie_transform_base {
public:
    using cie_transform_base::cie_transform_base;
    color_space get_colorspace() const override { return color_space::lab; }
    glm::vec3 from_rgb(const glm::vec3& rgb) const override;
    glm::vec3 to_rgb(const glm::vec3& lab) const override;
    glm::vec3 from_xy(const glm::vec2& p) const override;  // (75, a, b)
    glm::vec2 to_xy(const glm::vec3& lab) const override;
    glm::vec3 get_color_shift(const glm::vec3& rgb, const point_remapper& remapper, ShiftType type,
                              glm::vec2& from, glm::vec2& to) const override;
};

// Holds lightness and chroma as fractions of fixed maxima and hue in turns. The picker is a disc
// of radius 0.425 around (0.5, 0.5), with chroma as distance from the centre and hue as angle;
// lightness has no place on it.
class lch_transform : public cie_transform_base {
public:
    using cie_transform_base::cie_transform_base;
    color_space get_colorspace() const override { return color_space::lch; }
    glm::vec3 from_rgb(const glm::vec3& rgb) const override;  // (L / 99.6549, C / 133.41, hue), limited
    // Expects the scaled triple that from_rgb returns, not raw L and C. Hue is wrapped first, so
    // 1.25 and 0.25 give the same colour.
    glm::vec3 to_rgb(const glm::vec3& lch) const override;
    glm::vec3 from_xy(const glm::vec2& p) const override;
    glm::vec2 to_xy(const glm::vec3& lch) const override;
    glm::vec3 get_color_shift(const glm::vec3& rgb, const point_remapper& remapper, ShiftType type,
                              glm::vec2& from, glm::vec2& to) const override;
};

}  // namespace kwel::color
