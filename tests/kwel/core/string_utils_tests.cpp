// Tests of the formatting ring and the text functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kwel/core/perf_timer.h"
#include "kwel/core/string_utils.h"

namespace su = kwel::core::string_utils;

// Checks the text helpers and the millisecond timer by their results. The formatting functions
// return pointers into slots that are used again, so a caller has to read or copy a result before
// 1024 further calls come round to its slot. Here `first` reads "first 1" until the last pass of
// the loop writes "use 1023" into the same slot.
TEST(FormatRing, SlotsCycleAfter1024Uses) {
    const char* first = su::string_format_to("first {}", 1);
    const char* again = nullptr;
    for (int i = 0; i < 1024; ++i) again = su::string_format_to("use {}", i);
    EXPECT_EQ(first, again);
    EXPECT_STREQ(first, "use 1023");
}

TEST(FormatRing, LongResultIsCutAt1023Characters) {
    const std::string long_text(2000, 'x');
    const char* text = su::string_format_to("{}", long_text);
    EXPECT_EQ(std::strlen(text), 1023u);
    EXPECT_EQ(std::string(text), long_text.substr(0, 1023));
    EXPECT_EQ(std::strlen(su::string_fmt("%s", long_text.c_str())), 1023u);
}

TEST(FormatRing, PrintfTwinFormatsAndReportsEncodingFailureAsEmpty) {
    EXPECT_STREQ(su::string_fmt("%02d:%02d", 1, 2), "01:02");
    const wchar_t bad[] = {static_cast<wchar_t>(0x7FFFFFFF), 0};  // not encodable: vsnprintf fails
    EXPECT_STREQ(su::string_fmt("%ls", bad), "");
}

TEST(StringUtils, SplitKeepsEmptyPieces) {
    using list = std::vector<std::string>;
    // A separator at the end gives a last empty piece, whereas an empty text gives no piece at
    // all.
    EXPECT_EQ(su::split("a,,b,", ","), (list{"a", "", "b", ""}));
    EXPECT_EQ(su::split("", ","), list{});
    // An empty separator cannot cut anything, so the whole text comes back as one piece.
    EXPECT_EQ(su::split("a,b", ""), list{"a,b"});
    EXPECT_EQ(su::split("10::20::30", "::"), (list{"10", "20", "30"}));
    // The empty piece keeps the separators on both sides, hence four dashes.
    EXPECT_EQ(su::join({"a", "", "b"}, "--"), "a----b");
    EXPECT_EQ(su::join({}, ","), "");
}

TEST(StringUtils, SearchAndReplace) {
    EXPECT_TRUE(su::contains("abc", ""));
    EXPECT_FALSE(su::ends_with("preset.cube", ".CUBE"));
    EXPECT_TRUE(su::ends_with("preset.cube", ".cube"));
    EXPECT_FALSE(su::starts_with("ab", "abc"));
    // The search runs from the left: the first two letters become "b" and the single "a" left over
    // stays.
    EXPECT_EQ(su::replace_all_copy("aaa", "aa", "b"), "ba");
    EXPECT_EQ(su::replace_all_copy("abc", "", "x"), "abc");
    EXPECT_EQ(su::escape_quotes("it's"), "it''s");
    EXPECT_EQ(su::to_upper("aZ1-é"), "AZ1-é");
}

TEST(StringUtils, RandomStringUsesTheAlphabet) {
    const auto random = su::random_string(32);
    EXPECT_EQ(random.size(), 32u);
    EXPECT_EQ(random.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
              std::string::npos);
}

TEST(PerfTimer, WritesWholeUnitsOnDestruction) {
    // Starts at 99 so that the 0 below proves the destructor wrote; less than one whole
    // millisecond counts as 0.
    uint32_t ms = 99;
    { kwel::core::PerfTimerMs timer(ms); }
    EXPECT_EQ(ms, 0u);
    EXPECT_FALSE(kwel::core::PerfTimerMs::elapsed(kwel::core::PerfTimerMs::now(), 1000));
}
