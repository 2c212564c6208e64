// Tests of whole text files read and written as strings.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kwel/core/text_file.h"

namespace su = kwel::core::string_utils;

// Saves a text below the test's temporary folder and loads it back unchanged. A missing file loads
// as an empty string without raising, and saving into a missing folder returns false.
TEST(TextFile, SaveLoadAndFailures) {
    const auto dir = std::filesystem::path(testing::TempDir()) / "string_utils_files";
    std::filesystem::create_directories(dir);
    const auto path = (dir / "text.txt").string();
    EXPECT_TRUE(su::save_file("line\n", path));
    EXPECT_EQ(su::load_file(path), "line\n");
    EXPECT_EQ(su::load_file((dir / "missing").string()), "");
    EXPECT_FALSE(su::save_file("x", (dir / "missing" / "x.txt").string()));
}
