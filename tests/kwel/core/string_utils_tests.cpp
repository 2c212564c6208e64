// Tests of the formatting ring and the text functions.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "kwel/core/perf_timer.h"
#include "kwel/core/string_utils.h"

namespace su = kwel::core::string_utils;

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
    EXPECT_EQ(su::split("a,,b,", ","), (list{"a", "", "b", ""}));
    EXPECT_EQ(su::split("", ","), list{});
    EXPECT_EQ(su::split("a,b", ""), list{"a,b"});
    EXPECT_EQ(su::split("10::20::30", "::"), (list{"10", "20", "30"}));
    EXPECT_EQ(su::join({"a", "", "b"}, "--"), "a----b");
    EXPECT_EQ(su::join({}, ","), "");
}

TEST(StringUtils, SearchAndReplace) {
    EXPECT_TRUE(su::contains("abc", ""));
    EXPECT_FALSE(su::ends_with("preset.cube", ".CUBE"));
    EXPECT_TRUE(su::ends_with("preset.cube", ".cube"));
    EXPECT_FALSE(su::starts_with("ab", "abc"));
    EXPECT_EQ(su::replace_all_copy("aaa", "aa", "b"), "ba");
    EXPECT_EQ(su::replace_all_copy("abc", "", "x"), "abc");
    EXPECT_EQ(su::escape_quotes("it's"), "it''s");
    EXPECT_EQ(su::to_upper("aZ1-é"), "AZ1-é");
}

TEST(StringUtils, IsInteger) {
    struct Case {
        const char* text;
        bool expected;
    };
    for (const auto& c :
         {Case{"0", true}, Case{"-17", true}, Case{"2147483647", true}, Case{"-2147483648", true},
          Case{"2147483648", false}, Case{"-2147483649", false}, Case{"+1", false}, Case{" 1", false},
          Case{"1a", false}, Case{"", false}, Case{"-", false}, Case{"99999999999999999999999", false}})
        EXPECT_EQ(su::is_integer(c.text), c.expected) << c.text;
}

TEST(StringUtils, Utf8RoundTripAndRejection) {
    const std::string text = "Tintara \xE2\x82\xAC \xF0\x9F\x8E\xA8";
    const auto wide = su::string_to_wide(text);
    EXPECT_EQ(wide.size(), 11u);
    EXPECT_EQ(su::wide_to_string(wide), text);
    for (const char* bad : {"\xC3", "\x80", "\xC0\x80", "\xED\xA0\x80"})
        EXPECT_THROW(su::string_to_wide(bad), su::utf8_error) << bad;
    EXPECT_THROW(su::wide_to_string(std::wstring(1, static_cast<wchar_t>(0x110000))), su::utf8_error);
}

TEST(StringUtils, BytesMarker) {
    const std::vector<uint8_t> bytes{0x00, 0xFF};
    const auto text = su::bytes2str(bytes);
    EXPECT_EQ(text.size(), 4u);
    EXPECT_TRUE(text.starts_with("!!"));
    EXPECT_EQ(su::str2bytes(text), bytes);
    EXPECT_TRUE(su::str2bytes("!!").empty());
    EXPECT_THROW(su::str2bytes("!"), std::length_error);
}

TEST(StringUtils, Validators) {
    EXPECT_TRUE(su::is_email_valid("a.b@example.org"));
    EXPECT_FALSE(su::is_email_valid("a@b"));
    const auto random = su::random_string(32);
    EXPECT_EQ(random.size(), 32u);
    EXPECT_EQ(random.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"),
              std::string::npos);
}

TEST(StringUtils, WholeFiles) {
    const auto dir = std::filesystem::path(testing::TempDir()) / "string_utils_files";
    std::filesystem::create_directories(dir);
    const auto path = (dir / "text.txt").string();
    EXPECT_TRUE(su::save_file("line\n", path));
    EXPECT_EQ(su::load_file(path), "line\n");
    EXPECT_EQ(su::load_file((dir / "missing").string()), "");
    EXPECT_FALSE(su::save_file("x", (dir / "missing" / "x.txt").string()));
}

TEST(PerfTimer, WritesWholeUnitsOnDestruction) {
    uint32_t ms = 99;
    { kwel::core::PerfTimerMs timer(ms); }
    EXPECT_EQ(ms, 0u);
    EXPECT_FALSE(kwel::core::PerfTimerMs::elapsed(kwel::core::PerfTimerMs::now(), 1000));
}
