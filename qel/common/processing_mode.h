// The processing modes: which level of a pixel picks its colour from the table.
#pragma once

#include <cstdint>

namespace qel {

constexpr std::int32_t luminosity_mode = 0;    // "Luminosity": Rec. 709 luma
constexpr std::int32_t hdr_mode = 1;           // "HDR": luma, stops placed on the PQ scale
constexpr std::int32_t saturation_mode = 2;    // "Saturation"
constexpr std::int32_t saturation_2_mode = 3;  // "Saturation (2)": the second saturation formula
constexpr std::int32_t hue_mode = 4;           // "Hue"
constexpr std::int32_t last_processing_mode = hue_mode;

}  // namespace qel
