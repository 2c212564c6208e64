// Line walking and rectangle outlines into a CPU pixel buffer.
#include <algorithm>
#include <cmath>

#include <glm/common.hpp>

#include "qel/common/tintara_legend.h"

namespace qel {

namespace {

// Draws straight lines by stepping along the longer axis one pixel at a time and overwriting the
// pixels it lands on, without blending. A rectangle is four such lines, so the clipping sits in
// the line walk alone. Float colours are clamped to bytes once per line.
std::uint8_t to_byte(float v) {
    return static_cast<std::uint8_t>(std::clamp(v * 255.0f, 0.0f, 255.0f));
}

}  // namespace

void cpu_geometry_builder::add_line(glm::vec2 from, glm::vec2 to, glm::vec4 rgba) {
    if (!data) return;
    const glm::vec2 delta = to - from;
    const glm::vec2 d = glm::abs(delta);
    const float longest = std::max(d.x, d.y);
    // Written as a negated comparison so that a NaN length is rejected too.
    if (!(longest >= 1.0f) || !std::isfinite(longest) || !std::isfinite(from.x) || !std::isfinite(from.y))
        return;
    const int n = static_cast<int>(std::min(longest, 1.0e9f));
    const glm::vec2 step = delta / longest;
    const std::uint8_t colour[4] = {to_byte(rgba.r), to_byte(rgba.g), to_byte(rgba.b), to_byte(rgba.a)};
    const std::size_t channels = std::min<std::size_t>(bytes_per_pixel, 4);
    glm::vec2 p = from;
    // The end point is left out: from x = 2 to x = 5, n is 3 and pixels 2, 3 and 4 are painted.
    for (int i = 0; i < n; ++i, p += step) {
        if (!(p.x >= 0.0f && p.y >= 0.0f)) continue;
        if (p.x >= static_cast<float>(width) || p.y >= static_cast<float>(height)) continue;
        const std::size_t offset =
            (static_cast<std::size_t>(p.y) * width + static_cast<std::size_t>(p.x)) * bytes_per_pixel;
        std::copy(colour, colour + channels, data + offset);
    }
}

void cpu_geometry_builder::add_rect(glm::vec2 min, glm::vec2 max, glm::vec4 rgba) {
    // The sides run corner to corner in one direction, so each side's omitted end is painted as
    // the next side's start.
    add_line(min, {max.x, min.y}, rgba);
    add_line({max.x, min.y}, max, rgba);
    add_line(max, {min.x, max.y}, rgba);
    add_line({min.x, max.y}, min, rgba);
}

}  // namespace qel
