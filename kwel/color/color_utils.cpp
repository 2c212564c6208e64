// Luminance weights, derived at compile time from primaries and white points, and the RP 177 matrix.
#include "kwel/color/color_utils.h"

namespace kwel::color {

namespace {

struct xy {
    double x;
    double y;
};

// Luminance row of the normalised primary matrix, in double precision, rounded to float once.
constexpr glm::vec3 luminance_row(xy r, xy g, xy b, xy w) {
    const double xr = r.x / r.y, zr = (1 - r.x - r.y) / r.y;
    const double xg = g.x / g.y, zg = (1 - g.x - g.y) / g.y;
    const double xb = b.x / b.y, zb = (1 - b.x - b.y) / b.y;
    const double xw = w.x / w.y, zw = (1 - w.x - w.y) / w.y;
    // Cramer's rule for [X; 1; Z] columns times S = white.
    const double det = xr * (zb - zg) - xg * (zb - zr) + xb * (zg - zr);
    const double sr = (xw * (zb - zg) - xg * (zb - zw) + xb * (zg - zw)) / det;
    const double sg = (xr * (zb - zw) - xw * (zb - zr) + xb * (zw - zr)) / det;
    const double sb = (xr * (zw - zg) - xg * (zw - zr) + xw * (zg - zr)) / det;
    return glm::vec3(static_cast<float>(sr), static_cast<float>(sg), static_cast<float>(sb));
}

constexpr xy d65{0.3127, 0.3290};
constexpr xy dci_white{0.314, 0.351};
constexpr xy d60{0.32168, 0.33767};
constexpr xy p3_r{0.680, 0.320}, p3_g{0.265, 0.690}, p3_b{0.150, 0.060};

}  // namespace

namespace color_utils {

// Constant-initialised, so every other module's static initialisation can read them.
constinit const glm::vec3 rec709_coeff = luminance_row({0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}, d65);
constinit const glm::vec3 rec2020_coeff = luminance_row({0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, d65);
constinit const glm::vec3 p3_dci_coeff = luminance_row(p3_r, p3_g, p3_b, dci_white);
constinit const glm::vec3 p3_d65_coeff = luminance_row(p3_r, p3_g, p3_b, d65);
constinit const glm::vec3 p3_d60_coeff = luminance_row(p3_r, p3_g, p3_b, d60);

}  // namespace color_utils

glm::mat3 rgb_to_xyz_from_chromaticities(const rgb_chromaticities& c) {
    const auto column = [](glm::vec2 p) { return glm::vec3(p.x / p.y, 1.0f, (1.0f - p.x - p.y) / p.y); };
    const glm::vec3 r = column(c.red), g = column(c.green), b = column(c.blue), w = column(c.white);
    // Cramer's rule: S_i = det(primaries with column i replaced by the white) / det(primaries).
    const float det = glm::determinant(glm::mat3(r, g, b));
    const glm::vec3 s(glm::determinant(glm::mat3(w, g, b)) / det, glm::determinant(glm::mat3(r, w, b)) / det,
                      glm::determinant(glm::mat3(r, g, w)) / det);
    return glm::mat3(r * s.x, g * s.y, b * s.z);
}

}  // namespace kwel::color
