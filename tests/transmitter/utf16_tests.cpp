// UTF-32 to UTF-16 conversion of the display name.
#include "transmitter/utf16.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<unsigned short> convert(const wchar_t* text, std::size_t room) {
    std::vector<unsigned short> out(room, 0xBEEF);
    copyConvertStringLiteralIntoUTF16(text, out.data());
    return out;
}

TEST(Utf16, DisplayNameIsNineteenUnitsAndAZero) {
    const auto out = convert(L"Tintara Transmitter", 21);
    const char* expected = "Tintara Transmitter";
    for (int i = 0; i < 19; ++i) EXPECT_EQ(out[i], static_cast<unsigned char>(expected[i])) << i;
    EXPECT_EQ(out[19], 0);
    EXPECT_EQ(out[20], 0xBEEF);  // nothing past the terminator
}

TEST(Utf16, SurrogatePairsInvalidPointsAndRoom) {
    // U+1F600 needs two units; with n = 2 characters there is room for both.
    auto out = convert(L"\U0001F600a", 4);
    EXPECT_EQ(out[0], 0xD83D);
    EXPECT_EQ(out[1], 0xDE00);
    EXPECT_EQ(out[2], 0);  // 'a' no longer fits in n units
    EXPECT_EQ(out[3], 0xBEEF);

    const wchar_t invalid[] = {static_cast<wchar_t>(0x110000), static_cast<wchar_t>(0xD800), L'x', 0};
    out = convert(invalid, 5);
    EXPECT_EQ(out[0], 0xFFFD);
    EXPECT_EQ(out[1], 0xFFFD);
    EXPECT_EQ(out[2], u'x');
    EXPECT_EQ(out[3], 0);

    out = convert(L"", 2);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0xBEEF);
}

}  // namespace
