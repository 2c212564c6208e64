// RGB and YCbCr conversions for the colour spaces of the frame header.
#pragma once

#include <glm/glm.hpp>

#include "kwel/core/color_space.h"

namespace kwel::color {

// RGB-to-YCbCr and YCbCr-to-RGB matrices of one colour space (Y 0..1, Cb and Cr -0.5..0.5).
struct ycbcr_matrices {
    glm::mat3 to_ycbcr;
    glm::mat3 to_rgb;
};

// Matrices from the luminance weights (Kr, Kg, Kb).
ycbcr_matrices derive_ycbcr_matrices(glm::vec3 weights);

namespace convert {

using kwel::network::color_space;

// (to_ycbcr x rgb) / scale - offset.
glm::vec3 rgb_to_ycbcr(const glm::vec3& rgb, color_space space, const glm::vec3& offset,
                       const glm::vec3& scale);
// to_rgb x ((ycc + offset) x scale), each channel limited to 0..1.
glm::vec3 ycbcr_to_rgb(const glm::vec3& ycc, color_space space, const glm::vec3& offset,
                       const glm::vec3& scale);
// The same without the limit.
glm::vec3 ycbcr_to_rgb_nc(const glm::vec3& ycc, color_space space, const glm::vec3& offset,
                          const glm::vec3& scale);
glm::mat3 rgb_to_ycbcr_mat(color_space space);
glm::mat3 ycbcr_to_rgb_mat(color_space space);

}  // namespace convert
}  // namespace kwel::color
