// Tests of page buffers: growth keeps the bytes and zero-fills, smaller requests keep the buffer unless it is
// far too large, moves hand the pages over.
#include <gtest/gtest.h>

#include <utility>

#include "kwel/core/page_buffer.h"

TEST(PageBuffer, GrowsKeepingItsBytesAndShrinksOnlyWhenFarTooLarge) {
    constexpr std::size_t slack = 1 << 20;
    kwel::core::page_buffer b;
    EXPECT_EQ(b.data(), nullptr);
    ASSERT_TRUE(b.fit(100, slack));
    b.data()[99] = 0x5a;
    ASSERT_TRUE(b.fit(3 << 20, slack));
    EXPECT_EQ(b.size(), std::size_t(3) << 20);
    EXPECT_EQ(b.data()[99], 0x5a) << "grown in place or moved with its bytes";
    EXPECT_EQ(b.data()[(3 << 20) - 1], 0) << "new bytes are zero";
    const unsigned char* kept = b.data();
    ASSERT_TRUE(b.fit(2 << 20, slack));
    EXPECT_EQ(b.data(), kept) << "not twice the request: kept";
    ASSERT_TRUE(b.fit(1000, slack));
    EXPECT_EQ(b.size(), 1000u) << "far too large: made anew at the asked size";
    kwel::core::page_buffer other = std::move(b);
    EXPECT_EQ(b.data(), nullptr);
    EXPECT_EQ(other.size(), 1000u);
    other.reset();
    EXPECT_EQ(other.size(), 0u);
}
