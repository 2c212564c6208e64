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

bool is_data_line(std::string_view line) {
    const char c = line.front();
    return is_digit(c) || c == '-' || c == '.' || starts_with_word(line, "nan") ||
           starts_with_word(line, "inf");
}

// One value token; nan, inf and out-of-range values become 0.0. False when the token is no number.
bool parse_value(std::string_view token, float& value) {
    const char* last = token.data() + token.size();
    auto [ptr, ec] = std::from_chars(token.data(), last, value, std::chars_format::general);
    if (ptr != last) return false;
    if (ec == std::errc::result_out_of_range) {
        value = 0.0f;
        return true;
    }
    if (ec != std::errc()) return false;
    if (!std::isfinite(value)) value = 0.0f;
    return true;
}

// Splits a trimmed data line into exactly three values; false for any other count or a bad token.
bool parse_triple(std::string_view line, float* rgb, int& count) {
    count = 0;
    while (!line.empty()) {
        std::size_t end = 0;
        while (end < line.size() && !is_blank(line[end])) ++end;
        if (count == 3) {
            ++count;
            return false;
        }
        if (!parse_value(line.substr(0, end), rgb[count])) return false;
        ++count;
        line.remove_prefix(end);
        while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    }
    return count == 3;
}

bool refuse(std::string* error, std::string reason) {
    if (error) *error = std::move(reason);
    return false;
}

// Reads "LUT_xD_SIZE <n>" after its keyword; false when the rest is not one unsigned decimal number.
bool parse_size(std::string_view rest, std::uint64_t& size) {
    if (rest.empty() || !is_blank(rest.front())) return false;
    rest = trim(rest);
    if (rest.empty()) return false;
    const char* last = rest.data() + rest.size();
    auto [ptr, ec] = std::from_chars(rest.data(), last, size);
    return ec == std::errc() && ptr == last && is_digit(rest.front());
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
                cube_parse_events* events) {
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
        std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        if (line.empty() || line.front() == '#') continue;
        if (kind == cube_kind::none) {
            const bool is_3d = line.starts_with("LUT_3D_SIZE");
            if (!is_3d && !line.starts_with("LUT_1D_SIZE")) continue;  // keywords and data before the size
            if (!parse_size(line.substr(11), size))
                return refuse(error, "line " + std::to_string(line_number) + ": bad size line");
            kind = is_3d ? cube_kind::lut_3d : cube_kind::lut_1d;
            const auto lo = is_3d ? k_cube_3d_min_size : k_cube_1d_min_size;
            const auto hi = is_3d ? k_cube_3d_max_size : k_cube_1d_max_size;
            if (size < lo || size > hi)
                return refuse(error, "size " + std::to_string(size) + " lies outside " + std::to_string(lo) +
                                         ".." + std::to_string(hi));
            target = cube_entry_count(kind, size);
            on.size_found(kind, size);
            if (!header_only) values.assign(target * 3, 0.0f);
            continue;
        }
        if (!is_data_line(line)) {  // TITLE, DOMAIN_MIN, a second size line, ...
            on.line_skipped(line_number, line, -1);
            continue;
        }
        int got = 0;
        if (!parse_triple(line, &values[count * 3], got)) {
            on.line_skipped(line_number, line, got);
            continue;
        }
        ++count;
    }
    if (kind == cube_kind::none) {
        on.no_size_line();
        return refuse(error, "no LUT_3D_SIZE or LUT_1D_SIZE line");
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
