// Validators of outside texts: 32-bit integers and e-mail addresses.
#include "kwel/core/string_checks.h"

#include <cstdint>
#include <limits>
#include <regex>

namespace kwel::core::string_utils {

// Checks texts by form before they are used as values. is_integer accumulates digits and stops
// once the value passes 2147483648, so long input cannot overflow the sum; that limit itself
// passes only with a minus sign. Empty text, a lone "-" and a leading "+" fail.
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

}  // namespace kwel::core::string_utils
