// Fuzzes the .cube grammar (probe and full parse) and the LUT object's three file readers.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/color/scratch_file.h"
#include "kwel/color/cube_parser.h"
#include "kwel/color/lut.h"

namespace {

// True when exactly one line holds LUT_3D_SIZE and it reads the same to every reader: blanks, the keyword,
// blanks, digits and trailing blanks; and no letter n or i follows it, so that no data line holds a word the
// readers take differently (N/A, i12, ...). The stream and the mapped reader then agree.
bool one_plain_size_line(std::string_view text) {
    const auto keyword = text.find("LUT_3D_SIZE");
    if (keyword != std::string_view::npos &&
        text.find_first_of("nNiI", keyword + 11) != std::string_view::npos)
        return false;
    int lines = 0;
    bool plain = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.find("LUT_3D_SIZE") == std::string_view::npos) continue;
        ++lines;
        const auto skip = [&](std::string_view set) {
            std::size_t n = 0;
            while (n < line.size() && set.find(line[n]) != std::string_view::npos) ++n;
            line.remove_prefix(n);
            return n;
        };
        skip(" \t\r");
        if (!line.starts_with("LUT_3D_SIZE")) continue;
        line.remove_prefix(11);
        plain = skip(" \t") > 0 && skip("0123456789") > 0 && (skip(" \t\r\v\f"), line.empty());
    }
    return lines == 1 && plain;
}

// A load either fails and leaves the table alone, or gives a whole table of an accepted size.
void check_load(bool loaded, const kwel::color::lut& t, const kwel::color::lut& before) {
    if (!loaded) {
        if (t.size != before.size || t.table != before.table) std::abort();
        return;
    }
    if (t.size < kwel::color::k_lut_min_size || t.size > kwel::color::k_cube_3d_max_size) std::abort();
    if (t.table.size() != t.size * t.size * t.size * 3) std::abort();
}

}  // namespace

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
    kwel::color::lut before, stream, mapped, sized;
    before.create_identity(2);
    stream.create_identity(2);
    mapped.create_identity(2);
    const bool a = stream.load_slow(scratch.path(), false);
    const bool b = mapped.load_mmap(scratch.path(), false);
    check_load(a, stream, before);
    check_load(b, mapped, before);
    std::uint64_t count = 0;
    const bool counted = sized.load_size_slow(scratch.path(), count, false);
    if (a && (!counted || count != stream.table.size())) std::abort();
    if (one_plain_size_line(text) && (a != b || stream.table != mapped.table)) std::abort();
    if (a) {
        std::uint8_t r, g, bl;
        stream.get_mapping_8_q(255, 0, 128, r, g, bl);
        stream.get_mapping_8(255, 251, 1, r, g, bl);
        stream.get_mapping_8_3d(255, 254, 0, r, g, bl);
    }
    return 0;
}
