// UTF-8 and wide-string conversions with validation.
#pragma once

#include <stdexcept>
#include <string>

namespace kwel::core::string_utils {

class utf8_error : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

std::wstring string_to_wide(const std::string& text);  // throws utf8_error on invalid UTF-8
std::string wide_to_string(const std::wstring& text);  // throws utf8_error on an invalid code point

}  // namespace kwel::core::string_utils
