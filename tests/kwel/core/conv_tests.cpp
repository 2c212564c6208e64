// Tests of the strict text-to-number conversion.
#include <gtest/gtest.h>

#include <cstdint>

#include "kwel/core/conv.h"

// The whole text must be a number that fits the type, otherwise conversion_error is thrown:
// spaces, a trailing letter, a lone plus and 256 for uint8_t are all refused, never trimmed or
// wrapped.
TEST(Conv, AcceptsOnlyWholeNumbersThatFit) {
    EXPECT_EQ(kwel::core::to<int32_t>("-42"), -42);
    EXPECT_EQ(kwel::core::to<uint8_t>("255"), 255);
    EXPECT_FLOAT_EQ(kwel::core::to<float>("0.5"), 0.5f);
    for (const char* bad : {"", " 1", "1 ", "1x", "+", "0x10"})
        EXPECT_THROW(kwel::core::to<int32_t>(bad), kwel::core::conversion_error) << '"' << bad << '"';
    EXPECT_THROW(kwel::core::to<uint8_t>("256"), kwel::core::conversion_error);
    EXPECT_THROW(kwel::core::to<int32_t>("2147483648"), kwel::core::conversion_error);
}
