// The hue models HSL, HSV and HSP with their logarithmic-saturation variants.
#pragma once

#include "kwel/color/color_transform.h"

namespace kwel::color {

// Pickers shared by the three hue models: wheel, colour lines and hue lines.
class hue_model_pickers : public color_transform {
public:
    using color_transform::color_transform;

    bool has_color_shift(const glm::vec3& rgb, ShiftType type) const override;
    glm::vec3 get_color_shift(const glm::vec3& rgb, const point_remapper& remapper, ShiftType type,
                              glm::vec2& from, glm::vec2& to) const override;
    glm::vec2 to_xy(const glm::vec3& model) const override;
    glm::vec2 to_xy_hl(const glm::vec3&) const override { return glm::vec2(0.0f); }
    glm::vec3 from_xy_hl(const glm::vec2&) const override { return glm::vec3(0.0f); }
    glm::vec2 to_xy_cl1(const glm::vec3& model) const override;
    glm::vec2 to_xy_cl2(const glm::vec3& model) const override;
    glm::vec3 from_xy_cl1(const glm::vec2& p) const override;
    glm::vec3 from_xy_cl2(const glm::vec2& p) const override;
    glm::vec2 to_xy_hl1(const glm::vec3& model) const override;
    glm::vec2 to_xy_hl2(const glm::vec3& model) const override;
    glm::vec3 from_xy_hl1(const glm::vec2& from, const glm::vec2& to, float saturation,
                          float hue) const override;
    glm::vec3 from_xy_hl2(const glm::vec2& from, const glm::vec2& to, float saturation,
                          float hue) const override;

protected:
    // Hue of the second hue line.
    virtual float second_line_hue() const;
    // Hue-line inverse about a line hue; the HSP form clamps hue and saturation.
    glm::vec3 from_xy_hue_line(const glm::vec2& from, const glm::vec2& to, float saturation, float hue,
                               float line) const;
    virtual bool clamps_hue_lines() const { return false; }
    // The colour-line result for a target point, blended back towards the colour by its hue distance.
    glm::vec3 shift_color_line(const glm::vec3& model, ShiftType type, glm::vec2 target) const;
};

class hsl_transform : public hue_model_pickers {
public:
    using hue_model_pickers::hue_model_pickers;
    color_space get_colorspace() const override { return color_space::hsl; }
    glm::vec3 from_rgb(const glm::vec3& rgb) const override;
    glm::vec3 to_rgb(const glm::vec3& hsl) const override;
    glm::vec3 from_xy(const glm::vec2& p) const override;
};

class hsv_transform : public hue_model_pickers {
public:
    using hue_model_pickers::hue_model_pickers;
    color_space get_colorspace() const override { return color_space::hsv; }
    glm::vec3 from_rgb(const glm::vec3& rgb) const override;
    glm::vec3 to_rgb(const glm::vec3& hsv) const override;
    glm::vec3 from_xy(const glm::vec2& p) const override;
};

class hsp_transform : public hue_model_pickers {
public:
    using hue_model_pickers::hue_model_pickers;
    color_space get_colorspace() const override { return color_space::hsp; }
    glm::vec3 from_rgb(const glm::vec3& rgb) const override;
    glm::vec3 to_rgb(const glm::vec3& hsp) const override;
    glm::vec3 from_xy(const glm::vec2& p) const override;
    glm::vec2 to_xy_hl(const glm::vec3& model) const override;
    glm::vec3 from_xy_hl(const glm::vec2& p) const override;
    glm::vec3 get_color_shift(const glm::vec3& rgb, const point_remapper& remapper, ShiftType type,
                              glm::vec2& from, glm::vec2& to) const override;

protected:
    float second_line_hue() const override;
    bool clamps_hue_lines() const override { return true; }
};

// Saturation maps of the log variants: t1/t2 (log) and tt1/tt2 (log2), each pair inverse to the other.
float t1(float s);
float t2(float s);
float tt1(float s);
float tt2(float s);

// A hue model whose saturation goes through a map after from_rgb and its inverse before to_rgb.
template <typename Base, color_space Space, float (*Forward)(float), float (*Inverse)(float)>
class log_saturation_transform : public Base {
public:
    using Base::Base;
    color_space get_colorspace() const override { return Space; }
    glm::vec3 from_rgb(const glm::vec3& rgb) const override {
        glm::vec3 m = Base::from_rgb(rgb);
        m.y = Forward(m.y);
        return m;
    }
    glm::vec3 to_rgb(const glm::vec3& model) const override {
        return Base::to_rgb(glm::vec3(model.x, Inverse(model.y), model.z));
    }
};

using hsl_log_transform = log_saturation_transform<hsl_transform, color_space::hsl_log, t1, t2>;
using hsl_log2_transform = log_saturation_transform<hsl_transform, color_space::hsl_log2, tt1, tt2>;
using hsv_log_transform = log_saturation_transform<hsv_transform, color_space::hsv_log, t1, t2>;
using hsv_log2_transform = log_saturation_transform<hsv_transform, color_space::hsv_log2, tt1, tt2>;
using hsp_log_transform = log_saturation_transform<hsp_transform, color_space::hsp_log, t1, t2>;
using hsp_log2_transform = log_saturation_transform<hsp_transform, color_space::hsp_log2, tt1, tt2>;

}  // namespace kwel::color
