// LUT export: the signal of a lattice colour per mode and the limits of the two LUT formats.
#pragma once

namespace qel {

// The level that indexes the colour table for an input colour, as the mode defines it (0 for unknown modes).
float lut_signal(int mode, float r, float g, float b);
// Table entry of a signal: s x 1024 truncated, limited to 0..1023 (NaN gives 0).
int lut_entry_index(float signal);

constexpr int k_cube_min_size = 2;    // the lattice divides by size - 1
constexpr int k_cube_max_size = 256;  // the largest lattice the .cube format allows
constexpr int k_vlt_size = 17;        // .vlt files always have 17 points per axis

}  // namespace qel
