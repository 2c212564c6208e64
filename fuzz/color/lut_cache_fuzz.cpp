// Fuzzes the LUT cache file reader and the LUT object's use of a cache's contents.
#include <cstdint>

#include "fuzz/color/scratch_file.h"
#include "kwel/color/lut.h"
#include "kwel/color/lut_cache_file.h"
#include "kwel/fs/fs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const scratch_file scratch("lut_cache_fuzz");
    if (!scratch.fill(data, size)) return 0;
    // The cache file stands for itself as the source, so its own time stamp matches when the input says so.
    kwel::color::lut_cache_contents contents;
    kwel::color::read_lut_cache_file(scratch.path(), kwel::fs::last_write_time(scratch.path()), contents);
    kwel::color::lut table;
    table.path = scratch.path();
    if (table.read_cache(scratch.path())) {
        std::uint8_t r, g, b;
        table.get_mapping_8_q(1, 2, 3, r, g, b);
        table.get_mapping_8_3d(255, 128, 0, r, g, b);
    }
    return 0;
}
