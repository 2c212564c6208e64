// The .cube grammar: line splitting, size line, keyword lines and data lines, with strict limits.
//
//   TITLE "Warm grade"          keyword lines (TITLE, DOMAIN_MIN, ...) and # comments are skipped
//   LUT_3D_SIZE 17              or LUT_1D_SIZE N
//   0.0000 0.0000 0.0000        one entry per line, red changing fastest, then green, then blue
//   0.0625 0.0000 0.0000
//   ...                         17^3 data lines in all
#include "kwel/color/cube_parser.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "kwel/core/logger.h"

namespace kwel::color {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}
bool is_space(char c) {
    return is_blank(c) || c == '\r' || c == '\v' || c == '\f';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

bool starts_with_word(std::string_view s, std::string_view word) {
    if (s.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if ((s[i] | 0x20) != word[i]) return false;
    return true;
}

// Whether a (trimmed, non-empty) line after the size line is a data line: one that starts a number, or the
// word nan or inf; the stream reader takes any line starting with N, the mapped reader no line starting with
// a letter.
bool is_data_line(std::string_view line, cube_dialect dialect) {
    const char c = line.front();
    if (is_digit(c) || c == '-' || c == '.') return true;
    switch (dialect) {
        case cube_dialect::lut_stream:
            return c == 'N' || c == 'n';
        case cube_dialect::lut_mapped:
            return false;
        default:
            return starts_with_word(line, "nan") || starts_with_word(line, "inf");
    }
}

// The stream reader's words for 0.0: a value starting with N, or with I when at least three characters of the
// line are left from it (nan, N/A, inf, ...). It reaches to the next blank.
bool is_zero_word(char c, std::size_t left_on_line) {
    return c == 'N' || c == 'n' || ((c == 'I' || c == 'i') && left_on_line >= 3);
}

// One value token; nan, inf and out-of-range values become 0.0. False when the token is no number, or
// (with `whole`) when text follows the number in it.
bool parse_value(std::string_view token, float& value, bool whole) {
    const char* last = token.data() + token.size();
    auto [ptr, ec] = std::from_chars(token.data(), last, value, std::chars_format::general);
    if (ptr == token.data() || (whole && ptr != last)) return false;
    if (ec == std::errc::result_out_of_range) {
        value = 0.0f;
        return true;
    }
    if (ec != std::errc()) return false;
    if (!std::isfinite(value)) value = 0.0f;
    return true;
}

// Splits a trimmed data line into three values; false for a bad token or a count other than three. The LUT
// object's readers ignore what follows the third value; the strict grammar wants it to end the line. `tail`:
// the characters trimmed from the line's end, which the stream reader counts as left on the line.
bool parse_triple(std::string_view line, std::size_t tail, cube_dialect dialect, float* rgb, int& count) {
    const bool rest_ignored = dialect != cube_dialect::strict;
    count = 0;
    while (!line.empty()) {
        std::size_t end = 0;
        while (end < line.size() && !is_blank(line[end])) ++end;
        if (count == 3) {
            ++count;
            return false;
        }
        if (dialect == cube_dialect::lut_stream && is_zero_word(line.front(), line.size() + tail))
            rgb[count] = 0.0f;
        else if (!parse_value(line.substr(0, end), rgb[count], !(rest_ignored && count == 2)))
            return false;
        if (++count == 3 && rest_ignored) return true;
        line.remove_prefix(end);
        while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    }
    return count == 3;
}

bool refuse(std::string* error, std::string reason) {
    if (error) *error = std::move(reason);
    return false;
}

bool parse_decimal(std::string_view text, std::uint64_t& value) {
    const char* last = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), last, value);
    return ec == std::errc() && ptr == last && !text.empty() && is_digit(text.front());
}

// What one line says about the size.
struct size_line {
    enum { none, number, no_number, bad } found = none;
    cube_kind kind = cube_kind::lut_3d;
    std::uint64_t size = 0;
};

// "LUT_xD_SIZE", blanks and an unsigned decimal number ending the (trimmed) line.
size_line strict_size_line(std::string_view line) {
    const bool is_3d = line.starts_with("LUT_3D_SIZE");
    if (!is_3d && !line.starts_with("LUT_1D_SIZE")) return {};
    size_line s;
    s.kind = is_3d ? cube_kind::lut_3d : cube_kind::lut_1d;
    const std::string_view rest = line.substr(11);
    const bool read = !rest.empty() && is_blank(rest.front()) && parse_decimal(trim(rest), s.size);
    s.found = read ? size_line::number : size_line::bad;
    return s;
}

// LUT_3D_SIZE anywhere in the (trimmed) line; the number from the first digit after it to the line's end.
size_line stream_size_line(std::string_view line) {
    const auto at = line.find("LUT_3D_SIZE");
    if (at == std::string_view::npos) return {};
    size_line s;
    std::string_view rest = line.substr(at + 11);
    const auto digit = rest.find_first_of("0123456789");
    if (digit == std::string_view::npos) {
        s.found = size_line::no_number;
        return s;
    }
    s.found = parse_decimal(trim(rest.substr(digit)), s.size) ? size_line::number : size_line::bad;
    return s;
}

// A line that starts with LUT_3D_SIZE and one more character; the run of digits after the blanks that
// follow the keyword.
size_line mapped_size_line(std::string_view raw) {
    while (!raw.empty() && (is_blank(raw.front()) || raw.front() == '\r')) raw.remove_prefix(1);
    if (!raw.starts_with("LUT_3D_SIZE") || raw.size() < 12) return {};
    raw.remove_prefix(11);
    while (!raw.empty() && is_blank(raw.front())) raw.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < raw.size() && is_digit(raw[digits])) ++digits;
    size_line s;
    const bool read = digits == 0 || parse_decimal(raw.substr(0, digits), s.size);
    s.found = read ? size_line::number : size_line::bad;  // bad: too large for 64 bits
    return s;
}

size_line find_size_line(cube_dialect dialect, std::string_view raw, std::string_view trimmed) {
    switch (dialect) {
        case cube_dialect::lut_stream:
            return stream_size_line(trimmed);
        case cube_dialect::lut_mapped:
            return mapped_size_line(raw);
        default:
            return strict_size_line(trimmed);
    }
}

}  // namespace

std::uint64_t cube_entry_count(cube_kind kind, std::uint64_t size) {
    switch (kind) {
        case cube_kind::lut_1d:
            return size;
        case cube_kind::lut_3d:
            return size * size * size;
        default:
            return 0;
    }
}

namespace {
// Logs the data lines a parse skips, for callers that log nothing of their own.
class skipped_line_log : public cube_parse_events {
public:
    void line_skipped(std::size_t number, std::string_view line, int values) override {
        if (values >= 0)
            core::log()->debug("parse_cube: line {} skipped (got {} values): {}", number, values, line);
    }
};
}  // namespace

bool parse_cube(std::string_view text, cube_data& out, bool header_only, std::string* error,
                cube_parse_events* events, cube_dialect dialect) {
    skipped_line_log default_events;
    cube_parse_events& on = events ? *events : default_events;
    cube_kind kind = cube_kind::none;
    std::uint64_t size = 0;
    std::vector<float> values;
    std::uint64_t target = 0;
    std::uint64_t count = 0;
    std::size_t line_number = 0;
    while (!text.empty() && (kind == cube_kind::none || (!header_only && count < target))) {
        const std::size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        const std::string_view line = trim(raw);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        if (line.empty() || line.front() == '#') continue;
        if (kind == cube_kind::none) {
            const size_line found = find_size_line(dialect, raw, line);
            const std::string where = "line " + std::to_string(line_number) + ": ";
            switch (found.found) {
                case size_line::none:
                    continue;  // keywords and data before the size
                case size_line::bad:
                    on.size_line_rejected();
                    return refuse(error, where + "bad size line");
                case size_line::no_number:
                    on.no_size_line();
                    return refuse(error, where + "no size after LUT_3D_SIZE");
                case size_line::number:
                    break;
            }
            const bool is_3d = found.kind == cube_kind::lut_3d;
            const bool lut = dialect != cube_dialect::strict;
            const auto lo = lut ? k_lut_min_size : is_3d ? k_cube_3d_min_size : k_cube_1d_min_size;
            const auto hi = is_3d ? k_cube_3d_max_size : k_cube_1d_max_size;
            const bool accepted = found.size >= lo && found.size <= hi;
            on.size_found(found.kind, found.size, accepted);
            if (!accepted)
                return refuse(error, "size " + std::to_string(found.size) + " lies outside " +
                                         std::to_string(lo) + ".." + std::to_string(hi));
            kind = found.kind;
            size = found.size;
            target = cube_entry_count(kind, size);
            if (!header_only) values.assign(target * 3, 0.0f);
            continue;
        }
        if (!is_data_line(line, dialect)) {  // TITLE, DOMAIN_MIN, a second size line, ...
            on.line_skipped(line_number, line, -1);
            continue;
        }
        const std::size_t tail =
            static_cast<std::size_t>(raw.data() + raw.size() - (line.data() + line.size()));
        int got = 0;
        if (!parse_triple(line, tail, dialect, &values[count * 3], got)) {
            on.line_skipped(line_number, line, got);
            continue;
        }
        ++count;
    }
    if (kind == cube_kind::none) {
        on.no_size_line();
        return refuse(error, dialect == cube_dialect::strict ? "no LUT_3D_SIZE or LUT_1D_SIZE line"
                                                             : "no LUT_3D_SIZE line");
    }
    if (!header_only) on.data_ended(count, target);
    if (!header_only && count < target)
        return refuse(error, "only " + std::to_string(count) + " of " + std::to_string(target) + " entries");
    out.kind = kind;
    out.size = size;
    out.values = std::move(values);
    return true;
}

}  // namespace kwel::color
