// A Kochanek-Bartels (tension, continuity, bias) spline through 2-D control points with a colour each,
// sampled along cubic Hermite segments; rebuilt only when marked dirty.
#pragma once

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <functional>
#include <vector>

namespace kwel::core {

struct kochanek_bartels_spline {
    using callback =
        std::function<void(const std::vector<glm::vec2>& points, const std::vector<glm::vec4>& colours)>;

    int32_t samples_per_segment = 16;  // raised to 1 when below
    float tension = 0.0f;              // 0, 0, 0 gives the Catmull-Rom shape
    float continuity = 0.0f;
    float bias = 0.0f;
    int32_t reserved = 0;
    uint8_t colour_mode = 1;  // 1 blends colours along each segment; else each segment has its first point's
    bool dirty = true;
    std::vector<glm::vec2> points;
    std::vector<glm::vec4> colours;  // one per control point; read only when there are as many as points
    std::vector<glm::vec2> out_points;
    std::vector<glm::vec4> out_colours;

    // Rebuilds the samples when dirty, then hands them to `done` (an empty callback is skipped). With
    // fewer colours than points the samples get no colours.
    void build(const callback& done);
};

}  // namespace kwel::core
