// Text functions of the core library: ring formatting, case, search, split/join, replacement.
#include "kwel/core/string_utils.h"

#include <boost/algorithm/string/finder.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/split.hpp>

#include <cstdarg>
#include <cstdio>
#include <locale>
#include <random>

namespace kwel::core::string_utils {

// Holds the formatting ring's storage and the ordinary text functions. string_fmt writes into a
// claimed slot that later claims reuse, while the functions returning std::string or a vector give
// the caller its own copy. replace_all edits in place and is the base of replace_all_copy and
// escape_quotes.
char string_buffer[k_ring_size + k_slot_size];
// A running byte offset that next_slot masks to the ring: after 1024 claims it is 1048576, which
// masks to 0. Its own 32-bit wrap is harmless because 2^32 is a multiple of the ring size.
std::atomic<uint32_t> string_idx{0};

const char* string_fmt(const char* format, ...) {
    // Every call claims a fresh slot, so an argument may itself be a recent ring text.
    char* slot = next_slot();
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(slot, k_slot_size, format, args);
    va_end(args);
    if (written < 0) slot[0] = '\0';
    return slot;
}

// Maps byte by byte under the global C++ locale, so the length never changes.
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
    // Adjacent separators are not merged: "a,,b" split at "," gives "a", "" and "b".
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
    // Inserted text is not searched again, so a replacement may contain the search text, as
    // escape_quotes needs: "it's" becomes "it''s".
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

std::string random_string(std::size_t count) {
    static constexpr char k_alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static std::mt19937 generator{std::random_device{"/dev/urandom"}()};
    // Both bounds are inclusive: 0 to 61 covers the 62 characters and leaves out the array's
    // closing NUL.
    std::uniform_int_distribution<int> pick(0, 61);
    std::string result(count, '\0');
    for (char& c : result) c = k_alphabet[pick(generator)];
    return result;
}

}  // namespace kwel::core::string_utils
