// Byte lists carried in text behind the "!!" marker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kwel::core::string_utils {

std::string bytes2str(const std::vector<uint8_t>& bytes);  // "!!" followed by the bytes
std::vector<uint8_t> str2bytes(const std::string& text);   // throws std::length_error below two characters

}  // namespace kwel::core::string_utils
