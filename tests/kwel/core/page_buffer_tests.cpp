// Tests of page buffers: growth keeps the bytes and zero-fills, smaller requests keep the buffer unless it is
// far too large, moves hand the pages over, and pages are resident before the first write.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <utility>
#include <vector>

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

namespace {

// Pages of the buffer that are not in memory yet (each would fault on its first touch).
std::size_t pages_not_resident(const kwel::core::page_buffer& b) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((b.size() + page - 1) / page);
    if (mincore(b.data(), b.size(), resident.data()) != 0) return resident.size();
    std::size_t missing = 0;
    for (unsigned char r : resident) missing += (r & 1) ? 0 : 1;
    return missing;
}

}  // namespace

// Buffers filled at once are resident before the first write; others cost no memory until touched (pools
// that make buffers ahead of use rely on that).
TEST(PageBuffer, PagesAreMappedInWhenMadeAndGrownOnlyWhenAskedTo) {
    for (const std::size_t bytes : {std::size_t{100}, std::size_t{3} << 20, std::size_t{33} << 20}) {
        SCOPED_TRACE(bytes);
        kwel::core::page_buffer at_once, on_touch;
        ASSERT_TRUE(at_once.fit(bytes, 0, kwel::core::page_use::at_once));
        ASSERT_TRUE(on_touch.fit(bytes, 0));
        EXPECT_EQ(pages_not_resident(at_once), 0u) << "made";
        EXPECT_EQ(pages_not_resident(on_touch), on_touch.size() / 4096 + (on_touch.size() % 4096 != 0));
        ASSERT_TRUE(at_once.fit(2 * bytes + 12345, 0, kwel::core::page_use::at_once));
        EXPECT_EQ(pages_not_resident(at_once), 0u) << "grown";
    }
}
