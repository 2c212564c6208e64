// Fuzzes the LUT cache file reader and the LUT object's use of a cache's contents.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "kwel/color/lut.h"
#include "kwel/color/lut_cache_file.h"
#include "kwel/fs/fs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = [] {
        std::string p = "/tmp/lut_cache_fuzz_XXXXXX";
        const int fd = mkstemp(p.data());
        if (fd >= 0) close(fd);
        return p;
    }();
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) return 0;
    const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    if (!written) return 0;
    // The cache file stands for itself as the source, so its own time stamp matches when the input says so.
    kwel::color::lut_cache_contents contents;
    kwel::color::read_lut_cache_file(path, kwel::fs::last_write_time(path), contents);
    kwel::color::lut table;
    table.path = path;
    if (table.read_cache(path)) {
        std::uint8_t r, g, b;
        table.get_mapping_8_q(1, 2, 3, r, g, b);
        table.get_mapping_8_3d(255, 128, 0, r, g, b);
    }
    return 0;
}
