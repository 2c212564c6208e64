// Colour-space transforms: RGB to hue models and CIE spaces and back, and the 2-D pickers laid out on them.
#pragma once

#include <cstdint>
#include <memory>

#include <glm/glm.hpp>

namespace kwel::color {

enum class color_space : std::int32_t {
    hsv = 0,
    hsv_log = 1,
    hsv_log2 = 2,
    hsp = 3,
    hsp_log = 4,
    hsp_log2 = 5,
    hsl = 6,
    hsl_log = 7,
    hsl_log2 = 8,
    xyz = 9,
    lab = 10,
    lch = 11,
};

enum class ShiftType : std::int32_t {
    Wheel = 0,
    Brightness = 1,
    ColorLine1 = 2,
    ColorLine2 = 3,
    HueLine1 = 4,
    HueLine2 = 5
};

// The caller's rule that moves a picker point: writes the target and answers whether the point moved.
class point_remapper {
public:
    virtual bool remap(const glm::vec2& from, glm::vec2& to) const = 0;
    virtual ~point_remapper() = default;
};

// Common interface; hues are fractions of a turn (0..1), picker points lie in 0..1 with y down.
class color_transform {
public:
    float hue = 0.0f;        // reference hue of the colour lines
    float line_hue = 0.0f;   // reference hue of the hue lines
    float tolerance = 0.0f;  // hue distance counted as near
    bool soft_edge = false;
    float rotation = 0.0f;  // rotation of the hue wheel in turns

    color_transform() = default;
    color_transform(float hue, float line_hue, float tolerance, bool soft_edge, float rotation)
        : hue(hue), line_hue(line_hue), tolerance(tolerance), soft_edge(soft_edge), rotation(rotation) {}
    virtual ~color_transform() = default;

    virtual color_space get_colorspace() const = 0;
    virtual bool has_color_shift(const glm::vec3& rgb, ShiftType type) const = 0;
    // The colour moved by the remapper on the picker `type`; `from` and `to` receive the picker points
    // where the form says so.
    virtual glm::vec3 get_color_shift(const glm::vec3& rgb, const point_remapper& remapper, ShiftType type,
                                      glm::vec2& from, glm::vec2& to) const = 0;
    virtual glm::vec3 from_rgb(const glm::vec3& rgb) const = 0;
    virtual glm::vec3 to_rgb(const glm::vec3& model) const = 0;
    virtual glm::vec3 from_xy(const glm::vec2& p) const = 0;  // hue wheel
    virtual glm::vec2 to_xy(const glm::vec3& model) const = 0;
    virtual glm::vec2 to_xy_hl(const glm::vec3& model) const = 0;  // brightness wheel
    virtual glm::vec3 from_xy_hl(const glm::vec2& p) const = 0;
    virtual glm::vec2 to_xy_cl1(const glm::vec3& model) const = 0;  // colour lines
    virtual glm::vec2 to_xy_cl2(const glm::vec3& model) const = 0;
    virtual glm::vec3 from_xy_cl1(const glm::vec2& p) const = 0;
    virtual glm::vec3 from_xy_cl2(const glm::vec2& p) const = 0;
    virtual glm::vec2 to_xy_hl1(const glm::vec3& model) const = 0;  // hue lines
    virtual glm::vec2 to_xy_hl2(const glm::vec3& model) const = 0;
    virtual glm::vec3 from_xy_hl1(const glm::vec2& from, const glm::vec2& to, float saturation,
                                  float hue) const = 0;
    virtual glm::vec3 from_xy_hl2(const glm::vec2& from, const glm::vec2& to, float saturation,
                                  float hue) const = 0;
};

namespace color_transform_utils {
// Spaces 0..8 give their class; any other value gives an hsp_transform.
std::unique_ptr<color_transform> create(color_space space, float hue, float line_hue, float tolerance,
                                        bool soft_edge, float rotation);
}  // namespace color_transform_utils

// sin(pi x).
float lum2sat(float x);

}  // namespace kwel::color
