// Tests of the integer and e-mail validators.
#include <gtest/gtest.h>

#include "kwel/core/string_checks.h"

namespace su = kwel::core::string_utils;

// Runs is_integer over a table of texts and is_email_valid over two addresses. The accepted range
// ends at the signed 32-bit limits, so 2147483647 passes and 2147483648 fails, and a leading plus
// sign or space is refused.
TEST(StringChecks, IsInteger) {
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

TEST(StringChecks, EmailAddress) {
    EXPECT_TRUE(su::is_email_valid("a.b@example.org"));
    EXPECT_FALSE(su::is_email_valid("a@b"));
}
