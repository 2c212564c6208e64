// Safe file access of the LUT readers, on the core library's bounded reads and atomic writes.
#include "kwel/system/lut_file_io.h"

#include <cstring>

#include "kwel/core/logger.h"
#include "kwel/fs/safe_file.h"

namespace kwel::system {

bool read_lut_cache_image(const std::string& cache_path, lut_cache_image& out) {
    kwel::fs::read_limits limits;
    limits.max_bytes = lut_cache_max_bytes;
    limits.no_follow = true;
    limits.owned_by_user = true;
    std::string bytes, error;
    if (!kwel::fs::read_regular_file(cache_path, bytes, limits, &error)) {
        kwel::core::log()->debug("read_lut_cache: {}", error);
        return false;
    }
    if (bytes.size() <= sizeof(lut_cache_header)) return false;
    std::memcpy(&out.header, bytes.data(), sizeof(lut_cache_header));
    out.entries.assign(bytes, sizeof(lut_cache_header));
    return true;
}

bool write_lut_cache_image(const std::string& cache_path, const lut_cache_header& header,
                           const float* entries, std::uint64_t count) {
    std::string bytes(sizeof header + count * sizeof(float), '\0');
    std::memcpy(bytes.data(), &header, sizeof header);
    if (count) std::memcpy(bytes.data() + sizeof header, entries, count * sizeof(float));
    std::string error;
    if (!kwel::fs::write_file_atomic(cache_path, bytes, 0600, true, &error)) {
        kwel::core::log()->debug("create_lut_cache: {}", error);
        return false;
    }
    return true;
}

bool read_cube_text(const std::string& path, std::string& out) {
    kwel::fs::read_limits limits;
    limits.max_bytes = cube_text_max_bytes;
    return kwel::fs::read_regular_file(path, out, limits);
}

}  // namespace kwel::system
