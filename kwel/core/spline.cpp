// Kochanek-Bartels tangents and Hermite sampling in single precision.
#include "kwel/core/spline.h"

namespace kwel::core {

// Turns the control points into a sampled curve and hands the samples to the callback, or hands
// over the stored ones when nothing is dirty. Each point gets an incoming and an outgoing tangent
// from its neighbours, and each pair of points becomes one cubic. After changing points, colours
// or parameters, set dirty before calling, or the old samples are delivered.
void kochanek_bartels_spline::build(const callback& done) {
    const auto finish = [&] {
        if (done) done(out_points, out_colours);
    };
    if (!dirty) return finish();
    out_points.clear();
    out_colours.clear();
    const std::size_t n = points.size();
    // Too few points deliver empty results and leave dirty set, so the next call tries again.
    if (n < 2) return finish();
    if (samples_per_segment < 1) samples_per_segment = 1;
    const int32_t samples = samples_per_segment;
    const bool with_colours = colours.size() >= n;

    const float t = tension, c = continuity, b = bias;
    // With all three parameters 0 each weight is 1/2, making a tangent half the vector between the
    // two neighbours.
    const float in_a = (1 - t) * (1 - c) * (1 + b) / 2, in_b = (1 - t) * (1 + c) * (1 - b) / 2;
    const float out_a = (1 - t) * (1 + c) * (1 + b) / 2, out_b = (1 - t) * (1 - c) * (1 - b) / 2;
    // A missing neighbour at either end is the point itself, so that side's difference is zero.
    const auto neighbour = [&](std::size_t i, int step) {
        if (step < 0) return i == 0 ? points[i] : points[i - 1];
        return i + 1 == n ? points[i] : points[i + 1];
    };
    const auto incoming = [&](std::size_t i) {
        return in_a * (points[i] - neighbour(i, -1)) + in_b * (neighbour(i, 1) - points[i]);
    };
    const auto outgoing = [&](std::size_t i) {
        return out_a * (points[i] - neighbour(i, -1)) + out_b * (neighbour(i, 1) - points[i]);
    };

    // Both ends are sampled: 16 samples step by 1/15, and an inner control point appears twice,
    // closing one segment and opening the next.
    const float step =
        samples > 1 ? 1.0f / static_cast<float>(samples - 1) : 0.0f;  // one sample: the start only
    out_points.reserve((n - 1) * static_cast<std::size_t>(samples));
    for (std::size_t j = 0; j + 1 < n; ++j) {
        const glm::vec2 p0 = points[j], p1 = points[j + 1];
        const glm::vec2 t0 = outgoing(j), t1 = incoming(j + 1);
        // The coefficients make the cubic p0 at s = 0 and p1 at s = 1.
        const glm::vec2 k2 = 3.0f * p1 - 3.0f * p0 - 2.0f * t0 - t1;
        const glm::vec2 k3 = 2.0f * p0 - 2.0f * p1 + t0 + t1;
        float s = 0.0f;
        for (int32_t k = 0; k < samples; ++k) {
            out_points.push_back(p0 + s * t0 + s * s * k2 + s * s * s * k3);
            if (with_colours)
                out_colours.push_back(colour_mode == 1 ? colours[j] + s * (colours[j + 1] - colours[j])
                                                       : colours[j]);
            s += step;
        }
    }
    dirty = false;
    finish();
}

}  // namespace kwel::core
