// The .cube grammar as the runtime reads it: size lines, data lines of three numbers in the "C" locale.
//
//   TITLE "Warm grade"          keyword lines (TITLE, DOMAIN_MIN, ...) and # comments are skipped
//   LUT_3D_SIZE 17              or LUT_1D_SIZE N
//   0.0000 0.0000 0.0000        one entry per line, red changing fastest, then green, then blue
//   0.0625 0.0000 0.0000
//   ...                         17^3 data lines in all
#include "kwel/system/cube_reader.h"

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kwel/core/logger.h"
#include "kwel/fs/fs.h"
#include "kwel/system/lut_cache.h"
#include "kwel/system/lut_file_io.h"

namespace kwel::system {

namespace {

// Reads a .cube table into a float array the caller provides. load_lut_size_slow finds the size
// and kind, lut_get_fieds_num turns them into the number of floats to allocate, and the 1D or 3D
// loader then fills the array. An entry takes three floats, or four with a fourth of 1.0 when more
// than three channels are asked for. Only 3D tables use the binary cache, which is tried before
// the text and written after a full parse.
int stride(int channels) {
    return channels > 3 ? 4 : 3;
}

// atof in the "C" locale, whatever the process locale says.
double c_atof(const std::string& text) {
    // The locale is created once and kept for the life of the process. Under a process locale with
    // a decimal comma, plain strtod would read "0.5" as 0.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(text.c_str(), nullptr, c_locale);
}

// Calls f with each line, the line feed removed (a carriage return before it stays); stops when f says so.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // The last line may lack a line feed; it is still delivered. Stopping here matters, since
        // npos + 1 wraps to 0 and remove_prefix would then never shorten the text.
        if (!f(line) || end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Fields between runs of blanks; a blank at the end leaves an empty last field.
std::vector<std::string> split_runs(std::string_view line) {
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (!is_blank(line[i])) {
            fields.back() += line[i];
            continue;
        }
        while (i + 1 < line.size() && is_blank(line[i + 1])) ++i;
        // The new field is opened before its text is seen, so "0.1  0.2 " gives "0.1", "0.2" and
        // an empty field.
        fields.emplace_back();
    }
    return fields;
}

// Fields between blanks, empty ones dropped.
std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> fields;
    std::string current;
    for (char c : line) {
        if (is_blank(c)) {
            if (!current.empty()) fields.push_back(std::move(current));
            // A moved-from string has unspecified contents, so it is cleared before the next word
            // is gathered.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) fields.push_back(std::move(current));
    return fields;
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const std::size_t first = s.find_first_not_of(space);
    // Without this return, a line of nothing but white space would make substr throw.
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(space) - first + 1);
}

bool cache_exists(const std::string& cache) {
    try {
        return kwel::fs::exists(cache);
    } catch (const std::exception&) {
        // A failed check counts as no cache, so the loaders go on to the text file.
        return false;
    }
}

bool size_in_range(std::uint64_t size, lut_type type) {
    return size >= lut_min_size && size <= (type == lut_desc::lut_1d ? lut_1d_max_size : lut_3d_max_size);
}

}  // namespace

std::uint64_t lut_get_fieds_num(std::uint64_t size, lut_type type, int channels) {
    // A 3D size of 17 has 4913 entries, so 14739 floats with three channels and 19652 with four.
    // The size isn't checked here; the loaders below check it first.
    const std::uint64_t entries = type == lut_desc::lut_3d ? size * size * size : size;
    return entries * static_cast<std::uint64_t>(stride(channels));
}

bool load_lut_size_slow(const char* path, std::uint64_t& size, lut_type& type, int channels, bool use_cache) {
    if (!path) return false;
    if (use_cache) {
        const std::string cache = get_lut_cache_filename(path);
        if (cache_exists(cache)) {
            const std::uint64_t cached = read_lut_cache_size(cache.c_str(), path, stride(channels));
            // A cached size of 0 or one out of range is ignored and the text is read instead. The
            // kind needs no lookup, since only the 3D loader writes caches.
            if (cached != 0 && size_in_range(cached, lut_desc::lut_3d)) {
                size = cached;
                type = lut_desc::lut_3d;
                return true;
            }
        }
    }
    std::string text;
    if (!read_cube_text(path, text)) return false;
    bool found = false;
    long long number = 0;
    lut_type found_type = lut_desc::none;
    std::string bad_line;
    for_each_line(text, [&](std::string_view line) {
        // Both keywords have 11 characters, so a shorter line can't hold one.
        if (line.size() < 11) return true;
        if (line.find("LUT_1D_SIZE") != std::string_view::npos) {
            found_type = lut_desc::lut_1d;
        } else if (line.find("LUT_3D_SIZE") != std::string_view::npos) {
            found_type = lut_desc::lut_3d;
        } else {
            return true;
        }
        found = true;
        try {
            // Skips the keyword and one separator: "LUT_3D_SIZE 17" leaves "17". stoll stops at a
            // trailing carriage return, and throws when no number is there, which the catch turns
            // into bad_line.
            number = std::stoll(std::string(line.substr(std::min<std::size_t>(12, line.size()))));
        } catch (const std::exception&) {
            bad_line = std::string(line);
        }
        // The first size line decides, even if its number is bad.
        return false;
    });
    if (!found) return false;
    // The type is set before the number is judged, so a false result can still change type, while
    // size is written only on success.
    type = found_type;
    if (!bad_line.empty()) {
        kwel::core::log()->warn("load_lut_size_slow: no size in line '{}' of {}", bad_line, path);
        return false;
    }
    if (number == 0) return false;
    if (number < 0 || !size_in_range(static_cast<std::uint64_t>(number), found_type)) {
        kwel::core::log()->warn("load_lut_size_slow: size {} out of range in {}", number, path);
        return false;
    }
    size = static_cast<std::uint64_t>(number);
    return true;
}

bool load_lut_slow_1d(const char* path, std::uint64_t size, int channels, float* destination) {
    if (!path || !destination || !size_in_range(size, lut_desc::lut_1d)) return false;
    const std::uint64_t target = lut_get_fieds_num(size, lut_desc::lut_1d, channels);
    std::uint64_t counter = 0;
    std::string text;
    if (!read_cube_text(path, text)) return false;
    for_each_line(text, [&](std::string_view line) {
        // Lines beyond the table are ignored. The target is a multiple of the stride and an
        // accepted line adds exactly one stride, so the counter lands on the target and never
        // passes it.
        if (counter >= target) return false;
        if (line.empty() || !is_digit(line[0])) return true;
        const std::vector<std::string> fields = split_runs(line);
        if (fields.size() != 3) {
            kwel::core::log()->debug("load_lut_slow: Parsing error {}", line);
            return true;
        }
        // A carriage return stays attached to the third field; the conversion stops before it.
        for (const std::string& f : fields) destination[counter++] = static_cast<float>(c_atof(f));
        if (channels > 3) destination[counter++] = 1.0f;
        return true;
    });
    return counter == target;
}

bool load_lut_slow_3d(const char* path, bool use_cache, std::uint64_t size, int channels,
                      float* destination) {
    if (!path || !destination || !size_in_range(size, lut_desc::lut_3d)) return false;
    const std::string cache = get_lut_cache_filename(path);
    if (use_cache && cache_exists(cache)) {
        kwel::core::log()->debug("Lut::load_slow: reading cache from {}", cache);
        // If the cache can't be used, the text parse below refills the destination from its first
        // float.
        if (read_lut_cache(cache.c_str(), path, size, stride(channels), destination)) {
            kwel::core::log()->debug("Lut::load_slow: cache file loaded {}", cache);
            return true;
        }
    }
    const std::uint64_t target = lut_get_fieds_num(size, lut_desc::lut_3d, channels);
    std::uint64_t counter = 0;
    std::string text;
    if (!read_cube_text(path, text)) return false;
    for_each_line(text, [&](std::string_view raw) {
        if (counter >= target) return false;
        const std::string_view line = trim(raw);
        if (line.empty()) return true;
        const char first = line[0];
        // Letting 'N' and 'n' through keeps an entry that starts with "nan" in its place; dropping
        // the line would shift the entries after it.
        if (!is_digit(first) && first != '-' && first != '.' && first != 'N' && first != 'n') return true;
        const std::vector<std::string> fields = split_words(line);
        if (fields.size() != 3) {
            kwel::core::log()->debug("load_lut_slow_3d: Parsing error (got {} values): {}", fields.size(),
                                     line);
            return true;
        }
        for (const std::string& f : fields) {
            const float v = static_cast<float>(c_atof(f));
            // Infinities and NaNs become 0, so the table and the cache made from it hold finite
            // values.
            destination[counter++] = std::isfinite(v) ? v : 0.0f;
        }
        if (channels > 3) destination[counter++] = 1.0f;
        return true;
    });
    // Only a complete table is cached, and an existing cache file isn't overwritten. Whether the
    // cache gets written doesn't affect the result.
    if (use_cache && counter == target && !cache_exists(cache))
        create_lut_cache(cache.c_str(), path, size, stride(channels), destination);
    // Too few data lines give false, with the destination already partly filled.
    return counter == target;
}

}  // namespace kwel::system
