// Luminance weights of the common RGB spaces and the RGB-to-XYZ matrix of a set of primaries.
#pragma once

#include <glm/glm.hpp>

namespace kwel::color {

// Chromaticity coordinates (x, y) of three primaries and a white point.
struct rgb_chromaticities {
    glm::vec2 red;
    glm::vec2 green;
    glm::vec2 blue;
    glm::vec2 white;
};

// Normalised primary matrix (SMPTE RP 177), column i holding primary i's XYZ.
// Primaries on one line give a non-finite result.
glm::mat3 rgb_to_xyz_from_chromaticities(const rgb_chromaticities& c);

namespace color_utils {

// Luminance rows (red, green, blue weights) of each space's RGB-to-XYZ matrix.
extern const glm::vec3 rec709_coeff;
extern const glm::vec3 rec2020_coeff;
extern const glm::vec3 p3_dci_coeff;
extern const glm::vec3 p3_d65_coeff;
extern const glm::vec3 p3_d60_coeff;

}  // namespace color_utils
}  // namespace kwel::color
