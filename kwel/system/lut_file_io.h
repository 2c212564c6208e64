// Safe file access of the LUT readers: the binary LUT cache file and .cube source text. One seam, so that
// the colour library's shared implementation can take its place.
#pragma once

#include <cstdint>
#include <string>

namespace kwel::system {

// The cache file's fixed header, as stored (little-endian, no padding).
struct lut_cache_header {
    char magic[4] = {'Q', 'V', 'T', 'R'};
    std::uint32_t version = 1;
    std::int64_t source_time = 0;
};
static_assert(sizeof(lut_cache_header) == 16);

// A whole cache file: its header and the entry bytes that follow it.
struct lut_cache_image {
    lut_cache_header header;
    std::string entries;
};

// The largest cache file read: a 256-point lattice of four floats per entry behind the header.
constexpr std::uint64_t lut_cache_max_bytes = 16 + 256ull * 256 * 256 * 4 * 4;
// The largest .cube text read (a 256-point lattice written with generous precision).
constexpr std::uint64_t cube_text_max_bytes = 1ull << 30;

// Reads a cache file that is a regular file owned by this user, reached without a symbolic link, longer
// than the header and no longer than lut_cache_max_bytes. False (nothing changed) otherwise.
bool read_lut_cache_image(const std::string& cache_path, lut_cache_image& out);
// Writes the header and the entries to a new private file (mode 0600) renamed over the cache path; a
// symbolic link planted at that path is replaced, never written through.
bool write_lut_cache_image(const std::string& cache_path, const lut_cache_header& header,
                           const float* entries, std::uint64_t count);
// Reads a .cube file's text (a regular file of at most cube_text_max_bytes).
bool read_cube_text(const std::string& path, std::string& out);

}  // namespace kwel::system
