// YCbCr matrices of BT.601, BT.709 and BT.2020, built once on first use.
#include "kwel/color/ycbcr.h"

#include <cmath>

#include "kwel/color/color_utils.h"

namespace kwel::color {

namespace {

// num / den, or -0.0 when the divisor is (nearly) zero.
float coefficient(float num, float den) {
    // Weights such as Kb = 1, Kr = 1 or Kg = 0 would otherwise put an infinity or a NaN into a
    // matrix.
    return std::fabs(den) <= 1e-20f ? -0.0f : num / den;
}

// The returned reference points into a static array, so callers may hold it without copying;
// concurrent first calls are serialised by the language.
const ycbcr_matrices& matrices_for(convert::color_space space) {
    static const ycbcr_matrices all[3] = {
        derive_ycbcr_matrices({0.299f, 0.587f, 0.114f}),
        derive_ycbcr_matrices(color_utils::rec709_coeff),
        derive_ycbcr_matrices(color_utils::rec2020_coeff),
    };
    // A switch rather than an index, because unknown is -1; it and unlisted values take the BT.709
    // pair.
    switch (space) {
        case convert::color_space::ccir601:
            return all[0];
        case convert::color_space::rec2020:
            return all[2];
        default:
            return all[1];
    }
}

}  // namespace

// Cb is (B - Y) / (2(1 - Kb)) and Cr is (R - Y) / (2(1 - Kr)), so blue's Cb and red's Cr
// coefficients reduce to 0.5. With Kr = 0.299 and Kb = 0.114 the divisors are 1.402 and 1.772, and
// red adds -0.299 / 1.772 = -0.1687 to Cb.
ycbcr_matrices derive_ycbcr_matrices(glm::vec3 k) {
    const float kr = k.x, kg = k.y, kb = k.z;
    ycbcr_matrices m;
    // glm matrices are indexed [column][row]; a column holds the coefficients of one input component.
    m.to_ycbcr[0] = {kr, coefficient(-kr, 2.0f * (1.0f - kb)), 0.5f};
    m.to_ycbcr[1] = {kg, coefficient(-kg, 2.0f * (1.0f - kb)), coefficient(-kg, 2.0f * (1.0f - kr))};
    m.to_ycbcr[2] = {kb, 0.5f, coefficient(-kb, 2.0f * (1.0f - kr))};
    m.to_rgb[0] = {1.0f, 1.0f, 1.0f};
    // Green comes from solving the Y equation for G, hence the division by Kg: with the BT.601
    // weights, -2 x 0.114 x 0.886 / 0.587 = -0.3441.
    m.to_rgb[1] = {0.0f, coefficient(-2.0f * kb * (1.0f - kb), kg), 2.0f * (1.0f - kb)};
    m.to_rgb[2] = {2.0f * (1.0f - kr), coefficient(-2.0f * kr * (1.0f - kr), kg), 0.0f};
    return m;
}

namespace convert {

glm::vec3 rgb_to_ycbcr(const glm::vec3& rgb, color_space space, const glm::vec3& offset,
                       const glm::vec3& scale) {
    // The division precedes the subtraction so that ycbcr_to_rgb_nc can undo both in reverse order
    // with the same arguments; no component of scale may be zero. With offset (0, -0.5, -0.5) and
    // scale 1, a neutral grey gets Cb = Cr = 0.5.
    return matrices_for(space).to_ycbcr * rgb / scale - offset;
}

glm::vec3 ycbcr_to_rgb_nc(const glm::vec3& ycc, color_space space, const glm::vec3& offset,
                          const glm::vec3& scale) {
    return matrices_for(space).to_rgb * ((ycc + offset) * scale);
}

glm::vec3 ycbcr_to_rgb(const glm::vec3& ycc, color_space space, const glm::vec3& offset,
                       const glm::vec3& scale) {
    return glm::clamp(ycbcr_to_rgb_nc(ycc, space, offset, scale), 0.0f, 1.0f);
}

glm::mat3 rgb_to_ycbcr_mat(color_space space) {
    return matrices_for(space).to_ycbcr;
}
glm::mat3 ycbcr_to_rgb_mat(color_space space) {
    return matrices_for(space).to_rgb;
}

}  // namespace convert
}  // namespace kwel::color
