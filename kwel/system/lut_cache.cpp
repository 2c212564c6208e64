// The LUT cache file: name, probe, read and write; the file access itself goes through lut_file_io.
#include "kwel/system/lut_cache.h"

#include <cstring>
#include <functional>
#include <string_view>

#include "kwel/core/logger.h"
#include "kwel/fs/fs.h"
#include "kwel/system/lut_file_io.h"

namespace kwel::system {

namespace {

constexpr std::uint32_t k_version = 1;

// The source's modification time; false when it cannot be examined (the cache then counts as unusable).
bool source_time(const char* source_path, std::int64_t& time) {
    try {
        time = kwel::fs::last_write_time(source_path ? source_path : "");
        return true;
    } catch (const std::exception& e) {
        kwel::core::log()->debug("LUT cache: cannot examine the source: {}", e.what());
        return false;
    }
}

// The cache image when its header is valid for the source, logging the reason of a rejection.
bool load_valid(const char* op, const char* cache_path, const char* source_path, lut_cache_image& image) {
    if (!cache_path || !read_lut_cache_image(cache_path, image)) return false;
    if (std::memcmp(image.header.magic, "QVTR", 4) != 0) {
        kwel::core::log()->debug("{}: invalid magic (legacy or corrupt cache)", op);
        return false;
    }
    if (image.header.version != k_version) {
        kwel::core::log()->debug("{}: version mismatch", op);
        return false;
    }
    std::int64_t now = 0;
    if (!source_time(source_path, now)) return false;
    if (image.header.source_time != now) {
        kwel::core::log()->debug("{}: cache invalidated (source modified)", op);
        return false;
    }
    return true;
}

bool valid_channels(int channels) {
    return channels >= 1 && channels <= 4;
}

}  // namespace

std::string get_lut_cache_filename(const char* source_path) {
    const std::size_t hash = std::hash<std::string_view>{}(source_path ? source_path : "");
    return "/tmp/" + std::to_string(static_cast<std::uint64_t>(hash)) + ".cache";
}

std::uint64_t read_lut_cache_size(const char* cache_path, const char* source_path, int channels) {
    lut_cache_image image;
    if (!valid_channels(channels) || !load_valid("read_lut_cache_size", cache_path, source_path, image))
        return 0;
    const std::uint64_t count = image.entries.size() / static_cast<std::uint64_t>(channels) / 4;
    std::uint64_t size = 0;
    while ((size + 1) * (size + 1) * (size + 1) <= count) ++size;
    return size;
}

bool read_lut_cache(const char* cache_path, const char* source_path, std::uint64_t size, int channels,
                    float* destination) {
    lut_cache_image image;
    if (!destination || !valid_channels(channels) || size == 0 || size > 256 ||
        !load_valid("read_lut_cache", cache_path, source_path, image)) {
        return false;
    }
    if (image.entries.size() / 4 != size * size * size * static_cast<std::uint64_t>(channels)) return false;
    std::memcpy(destination, image.entries.data(), image.entries.size() / 4 * 4);
    return true;
}

void create_lut_cache(const char* cache_path, const char* source_path, std::uint64_t size, int channels,
                      const float* entries) {
    lut_cache_header header;
    header.version = k_version;
    if (!cache_path || !entries || !valid_channels(channels) || size == 0 || size > 256 ||
        !source_time(source_path, header.source_time)) {
        return;
    }
    write_lut_cache_image(cache_path, header, entries,
                          size * size * size * static_cast<std::uint64_t>(channels));
}

}  // namespace kwel::system
