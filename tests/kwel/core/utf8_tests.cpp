// Tests of the UTF-8 and wide-string conversions.
#include <gtest/gtest.h>

#include <string>

#include "kwel/core/utf8.h"

namespace su = kwel::core::string_utils;

// Converts text to wide characters and back, one per code point: eight, the euro sign, a space and
// the emoji make 11. Cut-off, stray, overlong and surrogate sequences raise, as does 0x110000,
// just past Unicode's end.
TEST(Utf8, RoundTripAndRejection) {
    const std::string text = "Tintara \xE2\x82\xAC \xF0\x9F\x8E\xA8";
    const auto wide = su::string_to_wide(text);
    EXPECT_EQ(wide.size(), 11u);
    EXPECT_EQ(su::wide_to_string(wide), text);
    for (const char* bad : {"\xC3", "\x80", "\xC0\x80", "\xED\xA0\x80"})
        EXPECT_THROW(su::string_to_wide(bad), su::utf8_error) << bad;
    EXPECT_THROW(su::wide_to_string(std::wstring(1, static_cast<wchar_t>(0x110000))), su::utf8_error);
}
