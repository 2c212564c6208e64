// The binary LUT cache file in /tmp: its name, its layout, and safe reading and writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kwel::color {

constexpr std::uint32_t LUT_CACHE_VERSION = 1;
constexpr std::size_t k_lut_cache_header_size = 16;  // "QVTR", version, source time

// "/tmp/" + decimal 64-bit FNV-1a hash of the source path's bytes + ".cache"; stable across runs.
std::string lut_cache_filename(const std::string& source_path);

// Why a cache file was not used.
enum class lut_cache_status {
    ok,
    unreadable,   // missing, not a regular file, a symbolic link, another user's file, or too large
    too_short,    // 16 bytes or less
    bad_magic,    // not "QVTR"
    bad_version,  // not LUT_CACHE_VERSION
    stale,        // the source file's modification time differs
};

// A cache file's contents: the header's source time and every float after it.
struct lut_cache_contents {
    std::uint32_t version = LUT_CACHE_VERSION;
    std::int64_t source_time = 0;
    std::vector<float> entries;
};

// Reads a cache file that is a regular file owned by the current user (never through a symbolic link)
// and checks magic, version and source time, in that order. `out` is filled only when the result is ok.
lut_cache_status read_lut_cache_file(const std::string& cache_path, std::int64_t source_time,
                                     lut_cache_contents& out);

// Writes header and entries to a unique private temporary file (mode 0600) in the cache's folder and renames
// it over the cache path: a reader never sees a half-written cache, and a symbolic link planted at the name
// is replaced, never written through. False (logged) on failure.
bool write_lut_cache_file(const std::string& cache_path, std::int64_t source_time, const float* entries,
                          std::size_t count);

// The largest s with s^3 <= float_count / channels: the lattice size a cache of that many floats holds.
std::uint64_t lut_cache_lattice_size(std::size_t float_count, int channels);

// Short text of a status for log lines.
const char* to_string(lut_cache_status status);

}  // namespace kwel::color
