// Fuzzes the .cube grammar (probe and full parse) and the LUT object's two file readers.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/color/scratch_file.h"
#include "kwel/color/cube_parser.h"
#include "kwel/color/lut.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const scratch_file scratch("cube_fuzz");
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kwel::color::cube_data probe, full;
    const bool probed = kwel::color::parse_cube(text, probe, true);
    if (kwel::color::parse_cube(text, full)) {
        if (!probed || probe.kind != full.kind || probe.size != full.size) std::abort();
        if (full.values.size() != kwel::color::cube_entry_count(full.kind, full.size) * 3) std::abort();
    }
    if (!scratch.fill(data, size)) return 0;
    kwel::color::lut stream, mapped;
    const bool a = stream.load_slow(scratch.path(), false);
    const bool b = mapped.load_mmap(scratch.path(), false);
    if (a != b || stream.table != mapped.table) std::abort();
    if (a) {
        std::uint8_t r, g, bl;
        stream.get_mapping_8_q(255, 0, 128, r, g, bl);
        stream.get_mapping_8(255, 251, 1, r, g, bl);
        stream.get_mapping_8_3d(255, 254, 0, r, g, bl);
    }
    return 0;
}
