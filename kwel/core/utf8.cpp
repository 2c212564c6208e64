// Validating UTF-8 decoder and encoder between std::string and one wide character per code point.
#include "kwel/core/utf8.h"

#include <cstdint>

namespace kwel::core::string_utils {

std::wstring string_to_wide(const std::string& text) {
    std::wstring result;
    // Each code point takes at least one byte, so the byte count is an upper bound and the loop
    // never reallocates.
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
            // Leads 0xF5 to 0xF7 also pass here; the range check below rejects them, as F5 already
            // gives at least 0x140000.
            length = 4;
            code = lead & 0x07;
        } else
            throw utf8_error("string_to_wide: invalid UTF-8 lead byte");
        if (i + length > size) throw utf8_error("string_to_wide: truncated UTF-8 sequence");
        for (int k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) throw utf8_error("string_to_wide: invalid UTF-8 continuation");
            // Each continuation byte adds six bits: C3 A9 starts with 0x03 and becomes (0x03 << 6)
            // | 0x29 = 0xE9.
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // Smallest code that needs each length, indexed by length. C0 80 decodes to 0, below the
        // 0x80 required of two bytes, so a character has just one accepted spelling.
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
        // The unsigned cast turns a negative wchar_t into a huge value, which the range check then
        // refuses.
        const auto code = static_cast<uint32_t>(wide);
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            throw utf8_error("wide_to_string: invalid code point");
        if (code < 0x80) {
            result.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            result.push_back(static_cast<char>(0xC0 | (code >> 6)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            // The top four bits go into the lead byte, then six and six: 0x20AC becomes E2 82 AC.
            result.push_back(static_cast<char>(0xE0 | (code >> 12)));
            result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            // Three bits, then six, six and six: 0x1F600 becomes F0 9F 98 80.
            result.push_back(static_cast<char>(0xF0 | (code >> 18)));
            result.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return result;
}

}  // namespace kwel::core::string_utils
