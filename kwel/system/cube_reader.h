// Reading .cube LUT files in two passes: a probe for the kind and size, then a data pass into a buffer the
// caller allocated for exactly that size; three-dimensional tables go through the LUT cache file.
#pragma once

#include <cstdint>

#include "kwel/system/lut.h"

namespace kwel::system {

// Sizes a probe accepts; anything else is refused before a caller allocates for it.
constexpr std::uint64_t lut_3d_max_size = 256;
constexpr std::uint64_t lut_1d_max_size = 65536;
constexpr std::uint64_t lut_min_size = 2;

// Floats of a table: entries x (4 when channels is above 3, else 3).
std::uint64_t lut_get_fieds_num(std::uint64_t size, lut_type type, int channels);

// True when a size line with a size in range was found (or the cache gave one); sets size and type.
bool load_lut_size_slow(const char* path, std::uint64_t& size, lut_type& type, int channels, bool use_cache);
// True when exactly size x channels floats were read.
bool load_lut_slow_1d(const char* path, std::uint64_t size, int channels, float* destination);
// True when exactly size^3 x channels floats were read or taken from the cache.
bool load_lut_slow_3d(const char* path, bool use_cache, std::uint64_t size, int channels, float* destination);

}  // namespace kwel::system
