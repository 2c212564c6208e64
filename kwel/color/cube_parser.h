// The .cube text grammar shared by every reader of .cube files: size probe and lattice data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kwel::color {

enum class cube_kind : std::int32_t { none = 0, lut_1d = 1, lut_3d = 2 };

// Accepted lattice sizes; anything else is refused before any allocation.
constexpr std::uint64_t k_cube_3d_min_size = 2;
constexpr std::uint64_t k_cube_3d_max_size = 256;
constexpr std::uint64_t k_cube_1d_min_size = 2;
constexpr std::uint64_t k_cube_1d_max_size = 65536;
constexpr std::uint64_t k_lut_min_size = 1;  // the LUT object's readers also take a one-point lattice

// What a .cube text holds: its kind and size, and (unless only the header was asked for) its values,
// three floats per entry in file order (red fastest for 3-D tables).
struct cube_data {
    cube_kind kind = cube_kind::none;
    std::uint64_t size = 0;
    std::vector<float> values;
};

// Number of entries of a table: size for 1-D, size^3 for 3-D.
std::uint64_t cube_entry_count(cube_kind kind, std::uint64_t size);

// What a parse meets, for a reader that logs its own lines. The default does nothing.
class cube_parse_events {
public:
    virtual ~cube_parse_events() = default;
    // The number of a size line, before its range is checked; `accepted` when the table is allocated.
    virtual void size_found(cube_kind, std::uint64_t /*size*/, bool /*accepted*/) {}
    virtual void no_size_line() {}        // the text ended without one, or its size line holds no number
    virtual void size_line_rejected() {}  // a size line whose number text is no unsigned decimal number
    // A line after the size line that is no data line (values < 0), or a data line that does not hold
    // exactly three good values (values: how many were read); numbered from 1.
    virtual void line_skipped(std::size_t /*number*/, std::string_view /*line*/, int /*values*/) {}
    virtual void data_ended(std::uint64_t /*entries*/, std::uint64_t /*expected*/) {}  // after the data pass
};

// How a reader finds its size line and ends its data lines. `strict` is the grammar below; the LUT
// object's readers (lut_stream and lut_mapped) differ from it in these points:
// - only LUT_3D_SIZE counts, sizes are 1..256, and text after a data line's third value is ignored (the
//   third value ends where its number ends);
// - lut_stream: the size line is the first line (comments aside) that holds LUT_3D_SIZE anywhere; its number
//   runs from the first digit after the keyword to the end of the line and must be an unsigned decimal
//   number and nothing else; a line without a digit after the keyword gives no size. Data lines start with
//   a digit, "-", "." or N (other lines are logged and skipped: "+1", inf, ...); a value starting with N, or
//   with I when at least three characters of the line are left from it, is a word for 0.0 that reaches to
//   the next blank (nan, N/A, inf, ...);
// - lut_mapped: the size line is the first line that starts with LUT_3D_SIZE and one more character; its
//   size is the run of digits after the blanks that follow the keyword (no digits: 0); the rest is ignored.
//   Data lines start with a digit, "-" or "." (lines starting with a letter are skipped); nan and inf
//   values count as 0.0 as in the strict grammar.
enum class cube_dialect { strict, lut_stream, lut_mapped };

// Parses .cube text, independent of the locale:
// - lines end at a line feed; a carriage return before it, and blanks or tabs around the text, are ignored;
// - empty lines and lines starting with "#" are comments;
// - the first line starting with "LUT_3D_SIZE" or "LUT_1D_SIZE" gives kind and size: the keyword, blanks,
//   and an unsigned decimal number ending the line; any other size text refuses the file; later size
//   lines are ignored; a 3-D size outside 2..256 or a 1-D size outside 2..65536 refuses the file;
// - other lines starting with a letter (TITLE, DOMAIN_MIN, ...) are keywords and ignored, except the
//   words nan and inf, which start data lines;
// - a data line (after the size line) holds exactly three values separated by blanks or tabs: decimal
//   floats with "." (no leading "+"); nan, inf and values out of float range count as 0.0; other data lines
//   are logged and skipped; data before the size line is ignored;
// - reading stops when every entry is read; fewer entries than the size declares refuses the file.
// On refusal `out` is left unchanged and `error` (when given) says why. With header_only the data is not
// read. Without `events`, skipped data lines are logged at debug level.
bool parse_cube(std::string_view text, cube_data& out, bool header_only = false, std::string* error = nullptr,
                cube_parse_events* events = nullptr, cube_dialect dialect = cube_dialect::strict);

}  // namespace kwel::color
