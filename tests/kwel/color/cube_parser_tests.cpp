// The .cube grammar: a table of accepted and refused texts, and the LUT object's two readers agreeing.
#include <gtest/gtest.h>

#include <array>

#include "color_test_support.h"
#include "kwel/color/cube_parser.h"
#include "kwel/color/lut.h"

namespace {

using kwel::color::cube_data;
using kwel::color::cube_kind;
using kwel::color::parse_cube;

// Eight lattice lines of a 2-point table; entry i is (i / 8, 0.5, 1 - i / 8).
std::string lines_2(const char* eol = "\n") {
    std::string s;
    // Eighths fit into the six decimals that to_string prints (1 / 8 is 0.125000), so the text
    // holds the values without rounding. Every line ends with eol, the last one too.
    for (int i = 0; i < 8; ++i) s += std::to_string(i / 8.0) + " 0.5 " + std::to_string(1.0 - i / 8.0) + eol;
    return s;
}

// The kind and size count only for accepted texts; refused rows carry none and 0 as fillers.
struct grammar_case {
    const char* name;
    std::string text;
    bool accepted;
    cube_kind kind;
    std::uint64_t size;
};

class cube_grammar : public testing::TestWithParam<grammar_case> {};

TEST_P(cube_grammar, parses_or_refuses) {
    const auto& c = GetParam();
    cube_data data;
    data.size = 99;  // a refusal leaves the output alone
    std::string error;
    EXPECT_EQ(parse_cube(c.text, data, false, &error), c.accepted) << error;
    if (!c.accepted) {
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(data.size, 99u);
        // A refused text has no kind or table to compare, so the checks below are for accepted
        // ones.
        return;
    }
    EXPECT_EQ(data.kind, c.kind);
    EXPECT_EQ(data.size, c.size);
    // Three floats per entry: a 3D table of size 2 has 2 x 2 x 2 x 3 = 24 values, a 1D table of
    // size 3 has 9.
    ASSERT_EQ(data.values.size(), kwel::color::cube_entry_count(c.kind, c.size) * 3);
}

// Several rows work by line count. bad_line_skipped adds a two-value line and one with a leading
// plus; neither counts, so the eight good lines still fill the table. one_line_short cuts the
// first of the eight and leaves seven. In first_size_line_wins two data lines are enough for the
// 1D size 2, while the 3D size 2 would need eight, so acceptance shows which keyword counted. The
// refused sizes 1, 257 and 65537 sit just outside the limits.
INSTANTIATE_TEST_SUITE_P(
    table, cube_grammar,
    testing::Values(
        grammar_case{"plain", "TITLE \"x\"\nLUT_3D_SIZE 2\n" + lines_2(), true, cube_kind::lut_3d, 2},
        grammar_case{"crlf", "TITLE \"x\"\r\nLUT_3D_SIZE 2\r\n" + lines_2("\r\n"), true, cube_kind::lut_3d,
                     2},
        grammar_case{"comments_and_blank_lines", "# c\n\n  # indented\nLUT_3D_SIZE 2\n# mid\n" + lines_2(),
                     true, cube_kind::lut_3d, 2},
        grammar_case{
            "keywords_ignored",
            "DOMAIN_MIN 0 0 0\nLUT_3D_SIZE 2\nDOMAIN_MAX 1 1 1\nLUT_3D_INPUT_RANGE 0 1\n" + lines_2(), true,
            cube_kind::lut_3d, 2},
        grammar_case{"size_with_two_blanks_and_indent", "   LUT_3D_SIZE  2\n" + lines_2(), true,
                     cube_kind::lut_3d, 2},
        grammar_case{"tabs_between_values",
                     "LUT_3D_SIZE 2\n"
                     "0\t0\t0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n",
                     true, cube_kind::lut_3d, 2},
        grammar_case{"one_d", "LUT_1D_SIZE 3\n0 0 0\n0.5 0.5 0.5\n1 1 1\n", true, cube_kind::lut_1d, 3},
        grammar_case{"first_size_line_wins", "LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n0 0 0\n1 1 1\n", true,
                     cube_kind::lut_1d, 2},
        grammar_case{"data_before_size_ignored", "0.3 0.3 0.3\nLUT_3D_SIZE 2\n" + lines_2(), true,
                     cube_kind::lut_3d, 2},
        grammar_case{"bad_line_skipped", "LUT_3D_SIZE 2\n0 0\n+1 0 0\n" + lines_2(), true, cube_kind::lut_3d,
                     2},
        grammar_case{"one_line_short", "LUT_3D_SIZE 2\n" + lines_2().substr(lines_2().find('\n') + 1), false,
                     cube_kind::none, 0},
        grammar_case{"no_size_line", lines_2(), false, cube_kind::none, 0},
        grammar_case{"empty", "", false, cube_kind::none, 0},
        grammar_case{"size_with_comment", "LUT_3D_SIZE 2 # two\n" + lines_2(), false, cube_kind::none, 0},
        grammar_case{"size_negative", "LUT_3D_SIZE -2\n" + lines_2(), false, cube_kind::none, 0},
        grammar_case{"size_missing", "LUT_3D_SIZE\n" + lines_2(), false, cube_kind::none, 0},
        grammar_case{"size_glued", "LUT_3D_SIZE2\n" + lines_2(), false, cube_kind::none, 0},
        grammar_case{"size_0", "LUT_3D_SIZE 0\n", false, cube_kind::none, 0},
        grammar_case{"size_1", "LUT_3D_SIZE 1\n0 0 0\n", false, cube_kind::none, 0},
        grammar_case{"size_257", "LUT_3D_SIZE 257\n", false, cube_kind::none, 0},
        grammar_case{"size_huge", "LUT_3D_SIZE 99999999999999999999\n", false, cube_kind::none, 0},
        grammar_case{"size_1d_too_large", "LUT_1D_SIZE 65537\n", false, cube_kind::none, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(cube_values, words_and_out_of_range_values_count_as_zero) {
    // The first four lines carry the odd spellings, and the four zero lines only complete the
    // eight entries. 1e999 is beyond the range of double and becomes 0 rather than infinity, so
    // the table holds finite numbers. A leading dot and an exponent are ordinary numbers.
    const std::string text =
        "LUT_3D_SIZE 2\nnan inf 1\nNaN -INF 0.25\n1e999 -1e999 1e-3\n-0.5 .5 2.5e-1\n"
        "0 0 0\n0 0 0\n0 0 0\n0 0 0\n";
    cube_data data;
    ASSERT_TRUE(parse_cube(text, data));
    const std::array<float, 12> expected = {0, 0, 1, 0, 0, 0.25f, 0, 0, 1e-3f, -0.5f, 0.5f, 0.25f};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_FLOAT_EQ(data.values[i], expected[i]) << i;
}

TEST(cube_values, third_value_must_end_the_line_and_tokens_must_be_whole_numbers) {
    cube_data data;
    // Seven good lines: the four-value line was skipped.
    EXPECT_FALSE(
        parse_cube("LUT_3D_SIZE 2\n0 0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n", data));
    // A reader that takes hexadecimal would see 1 in "0x1", and one that stops at the x would see
    // 0. Either would complete the table; refusing the token leaves seven lines for eight entries.
    EXPECT_FALSE(
        parse_cube("LUT_3D_SIZE 2\n0 0 0x1\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n", data));
}

TEST(cube_values, locale_independent) {
    // A comma is never a decimal point: the line is no data line of three values.
    cube_data data;
    EXPECT_FALSE(
        parse_cube("LUT_3D_SIZE 2\n0,5 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n", data));
}

TEST(cube_values, header_only_probe_reads_no_data) {
    cube_data data;
    // The flag ends the parse after the size line. The full table would need 64 x 64 x 64 = 262144
    // lines and the text has one, so success in this mode says nothing about the data that
    // follows.
    ASSERT_TRUE(parse_cube("LUT_3D_SIZE 64\n0 0 0\n", data, true));
    EXPECT_EQ(data.size, 64u);
    EXPECT_TRUE(data.values.empty());
}

// The stream and the mapped reader of the LUT object read the same fixtures alike.
TEST(cube_readers, stream_and_mapped_reader_agree) {
    color_tests::temp_folder dir;
    // Each channel follows its own axis, and blue runs downwards, so mixed-up axes or channels
    // would change the table. Multiples of 0.2 have no exact binary form, so both readers also
    // have to round decimal text to the same float.
    const auto ramp = [](int r, int g, int b) {
        return std::array<float, 3>{r / 4.0f, g * 0.2f, 1.0f - b / 4.0f};
    };
    // Failing files belong to the set as well: one is cut after 200 characters, in the middle of
    // the table, and one declares a size above the limit. In the last one the final digit is the
    // last byte of the file, so the mapped reader has to stop by length and cannot wait for a line
    // end.
    const std::vector<std::pair<std::string, std::string>> fixtures = {
        {"lf.cube", color_tests::cube_text(5, ramp)},
        {"crlf.cube", color_tests::cube_text(5, ramp, "TITLE \"t\"\r\n", "\r\n")},
        {"comments.cube", color_tests::cube_text(5, ramp, "# a comment\nDOMAIN_MIN 0 0 0\n")},
        {"short.cube", color_tests::cube_text(5, ramp).substr(0, 200)},
        {"one_d.cube", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n"},
        {"oversized.cube", "LUT_3D_SIZE 300\n"},
        {"no_newline_at_end.cube", "LUT_3D_SIZE 2\n" + lines_2().substr(0, lines_2().size() - 1)},
    };
    for (const auto& [name, text] : fixtures) {
        color_tests::write_text(dir.file(name), text);
        // Both objects are new for each file, so nothing from an earlier load can hide a
        // difference.
        kwel::color::lut stream, mapped;
        const bool a = stream.load_slow(dir.file(name), false);
        const bool b = mapped.load_mmap(dir.file(name), false);
        // Only agreement is checked here, not whether the file should load. Size and table are
        // compared after a failure too, so both readers have to leave the object in the same state
        // when they refuse a file.
        EXPECT_EQ(a, b) << name;
        EXPECT_EQ(stream.size, mapped.size) << name;
        EXPECT_EQ(stream.table, mapped.table) << name;
    }
}

}  // namespace
