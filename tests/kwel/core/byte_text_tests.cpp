// Tests of byte lists carried in text.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "kwel/core/byte_text.h"

namespace su = kwel::core::string_utils;

// bytes2str puts "!!" before one character per byte, so two bytes give four characters; str2bytes
// removes it and throws on a text too short to hold it.
TEST(ByteText, MarkerRoundTrip) {
    const std::vector<uint8_t> bytes{0x00, 0xFF};
    const auto text = su::bytes2str(bytes);
    EXPECT_EQ(text.size(), 4u);
    EXPECT_TRUE(text.starts_with("!!"));
    EXPECT_EQ(su::str2bytes(text), bytes);
    EXPECT_TRUE(su::str2bytes("!!").empty());
    EXPECT_THROW(su::str2bytes("!"), std::length_error);
}
