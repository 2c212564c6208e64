// The binary LUT cache file: name, little-endian layout, private atomic writes and checked reads.
#include "kwel/color/lut_cache_file.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "kwel/core/logger.h"
#include "kwel/fs/safe_file.h"

namespace kwel::color {

namespace {

static_assert(std::endian::native == std::endian::little, "the cache layout is little-endian");

constexpr char k_magic[4] = {'Q', 'V', 'T', 'R'};
// The largest cache: a 256-point lattice with four floats per entry.
constexpr std::size_t k_max_cache_bytes = k_lut_cache_header_size + 256ull * 256 * 256 * 4 * sizeof(float);

}  // namespace

std::string lut_cache_filename(const std::string& source_path) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : source_path) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return "/tmp/" + std::to_string(hash) + ".cache";
}

lut_cache_status read_lut_cache_file(const std::string& cache_path, std::int64_t source_time,
                                     lut_cache_contents& out) {
    fs::read_limits limits;
    limits.max_bytes = k_max_cache_bytes;
    limits.no_follow = true;
    limits.owned_by_user = true;
    std::string bytes;
    if (!fs::read_regular_file(cache_path, bytes, limits)) return lut_cache_status::unreadable;
    if (bytes.size() <= k_lut_cache_header_size) return lut_cache_status::too_short;
    if (std::memcmp(bytes.data(), k_magic, 4) != 0) return lut_cache_status::bad_magic;
    std::uint32_t version = 0;
    std::memcpy(&version, bytes.data() + 4, 4);
    if (version != LUT_CACHE_VERSION) {
        out.version = version;
        return lut_cache_status::bad_version;
    }
    std::int64_t stamp = 0;
    std::memcpy(&stamp, bytes.data() + 8, 8);
    if (stamp != source_time) return lut_cache_status::stale;
    out.version = version;
    out.source_time = stamp;
    // Bytes past the last whole float are left out; with none whole there is nothing to copy (and no
    // storage to copy to).
    out.entries.resize((bytes.size() - k_lut_cache_header_size) / sizeof(float));
    if (!out.entries.empty())
        std::memcpy(out.entries.data(), bytes.data() + k_lut_cache_header_size,
                    out.entries.size() * sizeof(float));
    return lut_cache_status::ok;
}

bool write_lut_cache_file(const std::string& cache_path, std::int64_t source_time, const float* entries,
                          std::size_t count) {
    std::string bytes(k_lut_cache_header_size + count * sizeof(float), '\0');
    std::memcpy(bytes.data(), k_magic, 4);
    const std::uint32_t version = LUT_CACHE_VERSION;
    std::memcpy(bytes.data() + 4, &version, 4);
    std::memcpy(bytes.data() + 8, &source_time, 8);
    if (count != 0) std::memcpy(bytes.data() + k_lut_cache_header_size, entries, count * sizeof(float));

    // Private (0600) and renamed over the cache name: a symbolic link planted there is replaced, never
    // written through; in a sticky folder another user's file cannot be replaced at all.
    fs::write_options options;
    options.mode = 0600;
    options.exact_mode = true;
    options.no_follow = true;
    std::string error;
    if (fs::write_file_atomic(cache_path, bytes.data(), bytes.size(), options, &error)) return true;
    core::log()->error("write_lut_cache_file: {}", error);
    return false;
}

std::uint64_t lut_cache_lattice_size(std::size_t float_count, int channels) {
    if (channels <= 0) return 0;
    const std::uint64_t count = float_count / static_cast<std::uint64_t>(channels);
    auto s = static_cast<std::uint64_t>(std::cbrt(static_cast<double>(count)));
    while (s > 0 && s * s * s > count) --s;
    while ((s + 1) * (s + 1) * (s + 1) <= count) ++s;
    return s;
}

const char* to_string(lut_cache_status status) {
    switch (status) {
        case lut_cache_status::ok:
            return "ok";
        case lut_cache_status::unreadable:
            return "unreadable";
        case lut_cache_status::too_short:
            return "too short";
        case lut_cache_status::bad_magic:
            return "invalid magic (legacy or corrupt cache)";
        case lut_cache_status::bad_version:
            return "version mismatch";
        case lut_cache_status::stale:
            return "cache invalidated (source modified)";
    }
    return "unknown";
}

}  // namespace kwel::color
