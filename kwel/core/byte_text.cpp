// Byte lists carried in text behind the "!!" marker.
#include "kwel/core/byte_text.h"

#include <stdexcept>

namespace kwel::core::string_utils {

std::string bytes2str(const std::vector<uint8_t>& bytes) {
    std::string text = "!!";
    text.append(bytes.begin(), bytes.end());
    return text;
}

std::vector<uint8_t> str2bytes(const std::string& text) {
    if (text.size() < 2) throw std::length_error("str2bytes: text shorter than its marker");
    return {text.begin() + 2, text.end()};
}

}  // namespace kwel::core::string_utils
