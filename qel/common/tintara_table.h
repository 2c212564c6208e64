// Building the 1024-entry colour table from a stop list and the preset settings.
#pragma once

#include <cstdint>
#include <vector>

#include "qel/common/tintara.h"

namespace qel {

constexpr int table_size = 1024;

// Builds the float table (4096 floats) into out. Erases deleted stops, re-anchors and sorts the list.
void process_tintara(std::vector<indicator_data>& stops, const tintara_settings& settings, float* out);

// The bracketing pair of stops for position x (percent); false when it fell back to the pair (0, 1).
bool get_range(const tintara_settings& settings, float x, const std::vector<indicator_data>& stops, int& lo,
               int& hi);

// Position a stop counts at for bracketing and sorting (moved between white and mastering level in HDR).
float effective_position(const indicator_data& stop, const tintara_settings& settings);

// One table entry as (R8 << 24) | (G8 << 16) | (B8 << 8) | A8, each channel limited to 0..1 first.
std::uint32_t pack_entry(const float* rgba);

}  // namespace qel
