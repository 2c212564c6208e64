// Text functions of the core library: ring formatting, UTF-8, case, search, split/join, files, validators.
#include "kwel/core/string_utils.h"

#include "kwel/fs/safe_file.h"

#include <boost/algorithm/string/finder.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/split.hpp>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <limits>
#include <locale>
#include <random>
#include <regex>
#include <sstream>

namespace kwel::core::string_utils {

char string_buffer[k_ring_size + k_slot_size];
std::atomic<uint32_t> string_idx{0};

const char* string_fmt(const char* format, ...) {
    char* slot = next_slot();
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(slot, k_slot_size, format, args);
    va_end(args);
    if (written < 0) slot[0] = '\0';
    return slot;
}

std::wstring string_to_wide(const std::string& text) {
    std::wstring result;
    result.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        int length = 0;
        char32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else
            throw utf8_error("string_to_wide: invalid UTF-8 lead byte");
        if (i + length > size) throw utf8_error("string_to_wide: truncated UTF-8 sequence");
        for (int k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) throw utf8_error("string_to_wide: invalid UTF-8 continuation");
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        static constexpr char32_t k_min_for_length[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < k_min_for_length[length]) throw utf8_error("string_to_wide: overlong UTF-8 sequence");
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            throw utf8_error("string_to_wide: invalid code point");
        result.push_back(static_cast<wchar_t>(code));
        i += length;
    }
    return result;
}

std::string wide_to_string(const std::wstring& text) {
    std::string result;
    result.reserve(text.size());
    for (wchar_t wide : text) {
        const auto code = static_cast<uint32_t>(wide);
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            throw utf8_error("wide_to_string: invalid code point");
        if (code < 0x80) {
            result.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            result.push_back(static_cast<char>(0xC0 | (code >> 6)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            result.push_back(static_cast<char>(0xE0 | (code >> 12)));
            result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            result.push_back(static_cast<char>(0xF0 | (code >> 18)));
            result.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return result;
}

static std::string map_case(const std::string& text, bool upper) {
    const std::locale locale;
    std::string result = text;
    for (char& c : result) c = upper ? std::toupper(c, locale) : std::tolower(c, locale);
    return result;
}

std::string to_lower(const std::string& text) {
    return map_case(text, false);
}
std::string to_upper(const std::string& text) {
    return map_case(text, true);
}

bool contains(const std::string& text, const std::string& needle) {
    return text.find(needle) != std::string::npos;
}
bool starts_with(const std::string& text, const std::string& prefix) {
    return text.starts_with(prefix);
}
bool ends_with(const std::string& text, const std::string& suffix) {
    return text.ends_with(suffix);
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    if (separator.empty()) return {text};
    boost::algorithm::iter_split(pieces, text, boost::algorithm::first_finder(separator));
    return pieces;
}

std::string join(const std::vector<std::string>& items, const std::string& separator) {
    std::string result;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) result += separator;
        result += items[i];
    }
    return result;
}

void replace_all(std::string& text, const std::string& search, const std::string& replacement) {
    if (text.empty() || search.empty()) return;
    boost::algorithm::replace_all(text, search, replacement);
}

std::string replace_all_copy(const std::string& text, const std::string& search,
                             const std::string& replacement) {
    std::string copy = text;
    replace_all(copy, search, replacement);
    return copy;
}

std::string escape_quotes(const std::string& text) {
    return replace_all_copy(text, "'", "''");
}

std::string load_file(const std::string& path) {
    // Only regular files of sane size: a FIFO would block the caller, /dev/zero would never end.
    std::string content;
    kwel::fs::read_regular_file(path, content, {k_max_loaded_file});
    return content;
}

bool save_file(const std::string& content, const std::string& path) {
    // Through a temporary file: a failed write leaves the old file as it was.
    return kwel::fs::write_file_atomic(path, content);
}

std::string bytes2str(const std::vector<uint8_t>& bytes) {
    std::string text = "!!";
    text.append(bytes.begin(), bytes.end());
    return text;
}

std::vector<uint8_t> str2bytes(const std::string& text) {
    if (text.size() < 2) throw std::length_error("str2bytes: text shorter than its marker");
    return {text.begin() + 2, text.end()};
}

bool is_integer(const std::string& text) {
    std::size_t digits_from = text.starts_with('-') ? 1 : 0;
    if (text.size() == digits_from) return false;
    long long value = 0;
    for (std::size_t i = digits_from; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(std::numeric_limits<int32_t>::max()) + 1) return false;
    }
    return digits_from == 1 ? true : value <= std::numeric_limits<int32_t>::max();
}

bool is_email_valid(const char* text) {
    if (text == nullptr) return false;
    static const std::regex pattern("^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}$",
                                    std::regex::ECMAScript);
    return std::regex_match(text, pattern);
}

std::string random_string(std::size_t count) {
    static constexpr char k_alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static std::mt19937 generator{std::random_device{"/dev/urandom"}()};
    std::uniform_int_distribution<int> pick(0, 61);
    std::string result(count, '\0');
    for (char& c : result) c = k_alphabet[pick(generator)];
    return result;
}

}  // namespace kwel::core::string_utils
