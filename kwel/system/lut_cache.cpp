// The runtime's LUT cache: name, probe, read and write, on the colour library's one safe implementation of
// the cache file (four floats per entry here).
#include "kwel/system/lut_cache.h"

#include <cstring>

#include "kwel/color/lut_cache_file.h"
#include "kwel/core/logger.h"
#include "kwel/fs/fs.h"

namespace kwel::system {

namespace {

// The source's modification time; false when it cannot be examined (the cache then counts as unusable).
bool source_time(const char* source_path, std::int64_t& time) {
    // A file time that cannot be read arrives as an exception. It is turned into false here, so a
    // source that cannot be examined only costs the cache and does not stop the caller.
    try {
        time = kwel::fs::last_write_time(source_path ? source_path : "");
        return true;
    } catch (const std::exception& e) {
        kwel::core::log()->debug("LUT cache: cannot examine the source: {}", e.what());
        return false;
    }
}

// The cache's entries when its header is valid for the source, logging the reason of a rejection.
bool load_valid(const char* op, const char* cache_path, const char* source_path,
                kwel::color::lut_cache_contents& contents) {
    std::int64_t now = 0;
    if (!cache_path || !source_time(source_path, now)) return false;
    const char* reason = nullptr;
    // The source's present time goes in with the path, so a cache stamped with another time comes
    // back as stale.
    switch (kwel::color::read_lut_cache_file(cache_path, now, contents)) {
        case kwel::color::lut_cache_status::ok:
            return true;
        case kwel::color::lut_cache_status::bad_magic:
            reason = "invalid magic (legacy or corrupt cache)";
            break;
        case kwel::color::lut_cache_status::bad_version:
            reason = "version mismatch";
            break;
        case kwel::color::lut_cache_status::stale:
            reason = "cache invalidated (source modified)";
            break;
        // Other failures count as a miss too, but without a log line.
        default:
            break;
    }
    if (reason) kwel::core::log()->debug("{}: {}", op, reason);
    return false;
}

// The channel count is a factor in every entry count below, so the public functions test it before
// they touch a file.
bool valid_channels(int channels) {
    return channels >= 1 && channels <= 4;
}

}  // namespace

std::string get_lut_cache_filename(const char* source_path) {
    return kwel::color::lut_cache_filename(source_path ? source_path : "");
}

// Reads the whole cache to count its entries: 143,748 floats with 4 channels mean size 33. A
// caller can size its buffer from the result before read_lut_cache, which loads the file again.
std::uint64_t read_lut_cache_size(const char* cache_path, const char* source_path, int channels) {
    kwel::color::lut_cache_contents contents;
    if (!valid_channels(channels) || !load_valid("read_lut_cache_size", cache_path, source_path, contents))
        return 0;
    return kwel::color::lut_cache_lattice_size(contents.entries.size(), channels);
}

bool read_lut_cache(const char* cache_path, const char* source_path, std::uint64_t size, int channels,
                    float* destination) {
    kwel::color::lut_cache_contents contents;
    if (!destination || !valid_channels(channels) || size == 0 || size > 256 ||
        !load_valid("read_lut_cache", cache_path, source_path, contents)) {
        return false;
    }
    // The exact match bounds the copy: for size 33 and 4 channels it is 143,748 floats, and
    // destination must have room for them.
    if (contents.entries.size() != size * size * size * static_cast<std::uint64_t>(channels)) return false;
    std::memcpy(destination, contents.entries.data(), contents.entries.size() * sizeof(float));
    return true;
}

void create_lut_cache(const char* cache_path, const char* source_path, std::uint64_t size, int channels,
                      const float* entries) {
    std::int64_t time = 0;
    // Bad arguments or an unreadable source time end the call without a cache and without a result
    // to the caller. The limit of 256 matches read_lut_cache, so no size is written that it would
    // refuse.
    if (!cache_path || !entries || !valid_channels(channels) || size == 0 || size > 256 ||
        !source_time(source_path, time)) {
        return;
    }
    kwel::color::write_lut_cache_file(cache_path, time, entries,
                                      size * size * size * static_cast<std::size_t>(channels));
}

}  // namespace kwel::system
