// Safe reading of .cube source text for the runtime's .cube reader (the cache file itself is the colour
// library's, kwel/color/lut_cache_file.h).
#pragma once

#include <cstdint>
#include <string>

namespace kwel::system {

// The largest .cube text read (a 256-point lattice written with generous precision).
constexpr std::uint64_t cube_text_max_bytes = 1ull << 30;

// Reads a .cube file's text (a regular file of at most cube_text_max_bytes).
bool read_cube_text(const std::string& path, std::string& out);

}  // namespace kwel::system
