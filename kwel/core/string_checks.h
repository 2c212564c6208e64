// Validators of outside texts: 32-bit integers and e-mail addresses.
#pragma once

#include <string>

namespace kwel::core::string_utils {

bool is_integer(const std::string& text);
bool is_email_valid(const char* text);

}  // namespace kwel::core::string_utils
