// Strict text-to-number conversion: the whole text must be one number that fits the target type.
#pragma once

#include <charconv>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace kwel::core {

class conversion_error : public std::range_error {
public:
    using std::range_error::range_error;
};

// Converts decimal text to an integer or floating-point type; throws conversion_error on empty text,
// trailing characters, blanks or overflow.
template <typename T>
T to(std::string_view text) {
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "to<T> converts to numbers");
    T value{};
    const char* first = text.data();
    const char* last = text.data() + text.size();
    std::from_chars_result result{};
    if constexpr (std::is_integral_v<T>) {
        result = std::from_chars(first, last, value);
    } else {
        result = std::from_chars(first, last, value, std::chars_format::general);
    }
    if (text.empty() || result.ec == std::errc::invalid_argument)
        throw conversion_error("Invalid leading character: \"" + std::string(text) + "\"");
    if (result.ec == std::errc::result_out_of_range)
        throw conversion_error("Overflow during conversion: \"" + std::string(text) + "\"");
    if (result.ptr != last)
        throw conversion_error("Non-whitespace character found after end of conversion: \"" +
                               std::string(text) + "\"");
    return value;
}

}  // namespace kwel::core
