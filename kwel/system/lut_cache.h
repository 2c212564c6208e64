// The binary cache of a three-dimensional .cube LUT under /tmp, keyed by the source path and invalidated
// when the source file's modification time changes.
#pragma once

#include <cstdint>
#include <string>

namespace kwel::system {

// "/tmp/<64-bit hash of the source path>.cache".
std::string get_lut_cache_filename(const char* source_path);
// The lattice size when the cache is usable for the source with `channels` floats per entry, else 0.
std::uint64_t read_lut_cache_size(const char* cache_path, const char* source_path, int channels);
// True when the cache matched and holds exactly size^3 x channels floats, copied into destination.
bool read_lut_cache(const char* cache_path, const char* source_path, std::uint64_t size, int channels,
                    float* destination);
// Writes size^3 x channels floats behind a header stamped with the source's modification time.
void create_lut_cache(const char* cache_path, const char* source_path, std::uint64_t size, int channels,
                      const float* entries);

}  // namespace kwel::system
