// The LUT object: step tables, readers' refusals, look-ups against the numpy reference, identity and writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "color_test_support.h"
#include "kwel/color/lut.h"
#include "tests/support/log_capture.h"

namespace {

using kwel::color::lut;

// Follows the lut object from file text to looked-up colour and back to text. load_slow and
// load_size_slow read the file as a stream and load_mmap through a mapping; the same files go to
// both kinds, which pins down where they differ. size counts the lattice points along one axis,
// table holds three floats per point with red running fastest, and recalculate derives step,
// inv_step and remainders from size. Three look-ups map 8-bit colours through the table and are
// compared with a Python reference. A load or look-up that fails returns false and leaves the
// table or the outputs as they were.
TEST(lut_steps, step_inverse_and_remainders_follow_the_size) {
    lut t;
    // step is 256 / size rounded down: 256 / 33 is 7.76 and gives 7, 256 / 17 is 15.06 and gives
    // 15.
    const struct { std::uint64_t size, step; } cases[] = {{33, 7}, {64, 4}, {256, 1}, {17, 15}, {2, 128}};
    for (const auto& c : cases) {
        t.size = c.size;
        t.recalculate();
        EXPECT_EQ(t.step, c.step);
        EXPECT_FLOAT_EQ(t.inv_step, 1.0f / static_cast<float>(c.step));
        // The remainder is the distance of an 8-bit value from the start of its cell. With step 7,
        // the value 200 lies in cell 28, which starts at 196, and leaves 4.
        for (unsigned i = 0; i < 256; ++i) ASSERT_EQ(t.remainders[i], i % c.step) << c.size << " " << i;
    }
    // 256 / 300 rounds down to 0. A remainder by zero is undefined in C++, so this step needs a
    // case of its own, and the remainders become 0.
    t.size = 300;
    t.recalculate();
    EXPECT_EQ(t.step, 0u);
    EXPECT_EQ(t.remainders[200], 0);
}

TEST(lut_readers, refused_files_leave_the_table_alone) {
    color_tests::temp_folder dir;
    lut t;
    // The object gets a table first, so that a failed load which cleared or overwrote it would
    // show.
    ASSERT_TRUE(t.create_identity(2));
    const auto before = t.table;
    const std::pair<const char*, std::string> files[] = {
        {"one_d.cube", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n"},
        {"short.cube", "LUT_3D_SIZE 2\n0 0 0\n1 1 1\n"},
        {"huge.cube", "LUT_3D_SIZE 100000\n"},
        {"comment_after_size.cube", "LUT_3D_SIZE 2 # x\n"},
    };
    for (const auto& [name, text] : files) {
        color_tests::write_text(dir.file(name), text);
        EXPECT_FALSE(t.load_slow(dir.file(name), false)) << name;
        EXPECT_FALSE(t.load_mmap(dir.file(name), false)) << name;
        std::uint64_t count = 7;
        // The size probe reads no data lines, so it would accept the valid size line of
        // short.cube; the missing entries matter only to the two loaders.
        if (std::string(name) != "short.cube") {
            EXPECT_FALSE(t.load_size_slow(dir.file(name), count, false)) << name;
        }
        EXPECT_EQ(t.size, 2u);
        EXPECT_EQ(t.table, before);
    }
    EXPECT_FALSE(t.load_slow(dir.file("missing.cube"), false));
    EXPECT_FALSE(t.load_mmap(dir.file("missing.cube"), false));
    EXPECT_FALSE(t.load_slow(dir.path(), false));  // a folder
    EXPECT_EQ(t.table, before);
    // path is set even by a load that fails. Here it names the folder of the last attempt, not the
    // origin of the table still held.
    EXPECT_EQ(t.path, dir.path());
}

TEST(lut_readers, size_probe_counts_floats_without_reading_data) {
    color_tests::temp_folder dir;
    color_tests::write_text(dir.file("a.cube"), "TITLE \"x\"\n  LUT_3D_SIZE 33\n0 0 0\n");
    lut t;
    std::uint64_t count = 0;
    ASSERT_TRUE(t.load_size_slow(dir.file("a.cube"), count, false));
    // 35,937 points of three floats make 107,811. The single data line in the file shows that the
    // count comes from the size line alone.
    EXPECT_EQ(count, 33u * 33 * 33 * 3);
    EXPECT_TRUE(t.table.empty());
}

// Size lines and data lines as each reader reads them: the stream readers (load_slow, load_size_slow) take
// LUT_3D_SIZE anywhere in a line and its number from the first digit after it to the line's end; the mapped
// reader takes a line that starts with the keyword and the digits after it, whatever follows. Both store the
// three values of a data line whatever text follows the third. Sizes: 1..256.
TEST(lut_readers, read_size_and_data_lines_as_each_reader_does) {
    // The eight points of a two-point identity with red running fastest, so a file that is read
    // correctly equals create_identity(2).
    const std::string lattice = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    const struct {
        const char* name;
        std::string text;
        // The stream readers skip ahead to the first digit, so "LUT_3D_SIZE -2" gives 2. They then
        // need the rest of the line to be the number, so "2 # two" is refused.
        std::uint64_t stream_size;  // 0: refused
        // The mapped reader stops after the digits, so "2 # two" gives 2, but a minus or a colon
        // before them makes it refuse the file.
        std::uint64_t mapped_size;  // 0: refused
    } cases[] = {
        {"plain", "LUT_3D_SIZE 2\n" + lattice, 2, 2},
        {"text after the third value",
         "LUT_3D_SIZE 2\n0 0 0 0\n1 0 0 # red\n0 1 0\t0.5 x\n1 1 0x7\n0 0 1e0z\n1 0 1,5\n0 1 1 1 1\n1 1 "
         "1\r\n",
         2, 2},
        {"size line indented by blanks", "   LUT_3D_SIZE 2\n" + lattice, 2, 2},
        {"two blanks before the size", "LUT_3D_SIZE  2\n" + lattice, 2, 2},
        {"data before the size line is not read", "1 1 1\n0.5 0.5 0.5\nLUT_3D_SIZE 2\n" + lattice, 2, 2},
        {"size of one point", "LUT_3D_SIZE 1\n0 0 0\n", 1, 1},
        {"one-dimensional size line passed over", "LUT_1D_SIZE 2\nLUT_3D_SIZE 2\n" + lattice, 2, 2},
        {"commented size line passed over", "# LUT_3D_SIZE 17\nLUT_3D_SIZE 2\n" + lattice, 2, 2},
        {"comment after the size", "LUT_3D_SIZE 2 # two\n" + lattice, 0, 2},
        {"letters after the size", "LUT_3D_SIZE 2x\n" + lattice, 0, 2},
        {"size glued to the keyword", "LUT_3D_SIZE2\n" + lattice, 2, 2},
        {"colon before the size", "LUT_3D_SIZE: 2\n" + lattice, 2, 0},
        {"minus before the size", "LUT_3D_SIZE -2\n" + lattice, 2, 0},
        {"keyword inside the line", "TITLE \"t\" LUT_3D_SIZE 2\n" + lattice, 2, 0},
        {"keyword without a size", "LUT_3D_SIZE\n" + lattice, 0, 0},
        {"size 0", "LUT_3D_SIZE 0\n" + lattice, 0, 0},
        {"size 257", "LUT_3D_SIZE 257\n" + lattice, 0, 0},
        {"size beyond 64 bits", "LUT_3D_SIZE 99999999999999999999\n" + lattice, 0, 0},
    };
    color_tests::temp_folder dir;
    lut identity;
    ASSERT_TRUE(identity.create_identity(2));
    for (const auto& c : cases) {
        const auto file = dir.file("f.cube");
        color_tests::write_text(file, c.text);
        // New objects for each case: a failed load keeps what was there, so reused ones would show
        // the size of an earlier case where 0 is expected.
        lut stream, mapped, probe;
        EXPECT_EQ(stream.load_slow(file, false), c.stream_size != 0) << c.name;
        EXPECT_EQ(mapped.load_mmap(file, false), c.mapped_size != 0) << c.name;
        std::uint64_t count = 0;
        const bool probed = probe.load_size_slow(file, count, false);
        // The probe must agree with load_slow here, because each file with a valid size line also
        // has all its data lines.
        EXPECT_EQ(probed, c.stream_size != 0) << c.name;
        for (const auto& [t, size] : {std::pair{&stream, c.stream_size}, std::pair{&mapped, c.mapped_size}}) {
            EXPECT_EQ(t->size, size) << c.name;
            if (size == 2) {
                EXPECT_EQ(t->table, identity.table) << c.name;
            } else if (size == 1) {
                EXPECT_EQ(t->table, std::vector<float>(3, 0.0f)) << c.name;
            }
        }
        // count is compared only after a success; its value after a refusal is left open.
        if (probed) {
            EXPECT_EQ(count, c.stream_size * c.stream_size * c.stream_size * 3) << c.name;
        }
    }
}

// The words of a data line as each reader reads them, through a one-point table whose data line is followed
// by "0.25 0.5 0.75": a line a reader does not store leaves that entry to the next line. The stream reader
// takes lines starting with a digit, "-", "." or N; a value starting with N, or with I when three characters
// of the line are left from it, counts as 0.0 up to the next blank. The mapped reader skips lines starting
// with a letter; nan and inf that the number conversion reads count as 0.0 there too. The size probe reads
// no data line.
TEST(lut_readers, read_data_line_words_as_each_reader_does) {
    using triple = std::vector<float>;
    // As an expected result this means that the reader passed over the tested line and filled its
    // only entry from the one after it. No tested line gives these values itself.
    const triple next = {0.25f, 0.5f, 0.75f};
    const struct {
        const char* line;
        triple stream;
        triple mapped;
        const char* stream_log;  // load_slow's debug line about the data line, "" when it was stored
    } cases[] = {
        {"nan inf 1", {0, 0, 1}, next, ""},
        {"N/A nope 1", {0, 0, 1}, next, ""},
        {"nanx 1 1", {0, 1, 1}, next, ""},
        {"N", next, next, "Parsing error (got 1 values): N"},
        {"inf 1 1", next, next, "ignoring line: inf 1 1"},
        {"Inf 1 1", next, next, "ignoring line: Inf 1 1"},
        {"+1 1 1", next, next, "ignoring line: +1 1 1"},
        {"TITLE 1 1", next, next, "ignoring line: TITLE 1 1"},
        {"1 nan inf", {1, 0, 0}, {1, 0, 0}, ""},
        {"1 NaN -INF", {1, 0, 0}, {1, 0, 0}, ""},
        {"-nan 2 3", {0, 2, 3}, {0, 2, 3}, ""},
        {"1 Infinity 1", {1, 0, 1}, {1, 0, 1}, ""},
        {"1 i12 1", {1, 0, 1}, next, ""},
        {"1 n 1", {1, 0, 1}, next, ""},
        {"1 nanx 1", {1, 0, 1}, next, ""},
        {"1 1 in", next, next, "Parsing error (got 2 values): 1 1 in"},
        {"1 1 in ", {1, 1, 0}, next, ""},  // the blank is a third character left on the line
        {"1 +1 1", next, next, "Parsing error (got 1 values): 1 +1 1"},
        {"1e999 .5 -1e-1", {0, 0.5f, -0.1f}, {0, 0.5f, -0.1f}, ""},
    };
    color_tests::temp_folder dir;
    const auto file = dir.file("words.cube");
    LogCapture log;
    for (const auto& c : cases) {
        color_tests::write_text(file, std::string("LUT_3D_SIZE 1\n") + c.line + "\n0.25 0.5 0.75\n");
        lut stream, mapped, probe;
        // The capture runs across all cases, so only messages added after this mark belong to the
        // current line.
        const auto before = static_cast<std::ptrdiff_t>(log.lines().size());
        // The load succeeds whatever the tested line holds, because the line after it can always
        // fill the single point.
        ASSERT_TRUE(stream.load_slow(file, false)) << c.line;
        const auto lines = log.lines();
        std::vector<std::string> about_line;
        // Messages about loading, size and allocation are left out here, so the comparison covers
        // just what was said about data lines.
        std::copy_if(lines.begin() + before, lines.end(), std::back_inserter(about_line), [](const auto& l) {
            return l.find("ignoring line") != std::string::npos ||
                   l.find("Parsing error") != std::string::npos;
        });
        // The first character of an empty string is the terminating zero, so "" selects the empty
        // list: no message may appear.
        const std::vector<std::string> expected =
            *c.stream_log ? std::vector<std::string>{std::string("debug Lut::load_slow: ") + c.stream_log}
                          : std::vector<std::string>{};
        EXPECT_EQ(about_line, expected) << c.line;
        ASSERT_TRUE(mapped.load_mmap(file, false)) << c.line;
        // The comparison is exact, so "-1e-1" must convert to the very float that the literal
        // -0.1f stands for.
        EXPECT_EQ(stream.table, c.stream) << c.line;
        EXPECT_EQ(mapped.table, c.mapped) << c.line;
        std::uint64_t count = 0;
        EXPECT_TRUE(probe.load_size_slow(file, count, false)) << c.line;
        EXPECT_EQ(count, 3u) << c.line;
    }
}

// A size line of 0: the stream readers log the size found and give up, as for a file without size line.
TEST(lut_readers, size_zero_is_logged_as_found_and_aborted) {
    color_tests::temp_folder dir;
    const auto file = dir.file("zero.cube");
    color_tests::write_text(file, "LUT_3D_SIZE 0\n0 0 0\n");
    lut t;
    {
        // The inner block ends this capture before the next one begins, so each list holds the
        // messages of one reader.
        LogCapture log;
        EXPECT_FALSE(t.load_slow(file, false));
        // The whole list is compared, so an added, missing or reordered message fails the test.
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{
                      "debug Lut::load_slow: loading file " + file, "debug Lut::load_slow: lut size found 0",
                      "debug Lut::load_slow: full size 0, abort",
                      "error Lut::load_slow: " + file + " refused: size 0 lies outside 1..256"}));
    }
    LogCapture log;
    std::uint64_t count = 7;
    EXPECT_FALSE(t.load_size_slow(file, count, false));
    // Only the first and the last message name load_size_slow. The two about the size carry the
    // load_slow prefix in both readers.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "debug Lut::load_size_slow: loading file " + file, "debug Lut::load_slow: lut size found 0",
                  "debug Lut::load_slow: full size 0, abort",
                  "error Lut::load_size_slow: " + file + " refused: size 0 lies outside 1..256"}));
    EXPECT_EQ(t.size, 0u);
}

// The stream readers tell what they meet in their own words; the mapped reader logs no debug line.
TEST(lut_readers, log_what_they_meet) {
    color_tests::temp_folder dir;
    // Seven of the eight points. good.cube adds "1 1 1" at the end, while short.cube stops here
    // and so reaches 21 of 24 floats.
    const std::string data = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n";
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> lines;  // the debug and error lines of load_slow after "loading file"
    } cases[] = {
        {"good.cube",
         "TITLE \"t\"\nLUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\n0 0\n+1 1 1\n" + data + "1 1 1\n",
         {"debug Lut::load_slow: lut size found 2", "debug Lut::load_slow: allocating lut data 24",
          "debug Lut::load_slow: ignoring line: DOMAIN_MIN 0 0 0",
          "debug Lut::load_slow: Parsing error (got 2 values): 0 0",
          "debug Lut::load_slow: ignoring line: +1 1 1", "debug Lut::load_slow: reached the get_ful_size()",
          "debug counter(24) - get_full_size(24)"}},
        {"short.cube",
         "LUT_3D_SIZE 2\n" + data,
         {"debug Lut::load_slow: lut size found 2", "debug Lut::load_slow: allocating lut data 24",
          "debug counter(21) - get_full_size(24)", "error Lut::load_slow: {} refused: only 7 of 8 entries"}},
        {"one_d.cube",
         "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n",
         {"debug Lut::load_slow: full size 0, abort",
          "error Lut::load_slow: {} refused: no LUT_3D_SIZE line"}},
        {"no_size.cube",
         data,
         {"debug Lut::load_slow: full size 0, abort",
          "error Lut::load_slow: {} refused: no LUT_3D_SIZE line"}},
    };
    for (const auto& c : cases) {
        const auto file = dir.file(c.name);
        color_tests::write_text(file, c.text);
        std::vector<std::string> expected = {"debug Lut::load_slow: loading file " + file};
        // Puts the file path in place of {}; lines without braces pass unchanged. fmt::runtime is
        // needed because the pattern is not a compile-time constant.
        for (const auto& line : c.lines) expected.push_back(fmt::format(fmt::runtime(line), file));
        lut t;
        {
            LogCapture log;
            // The result is not checked, as the cases mix files that load with files that are
            // refused; the messages tell them apart.
            t.load_slow(file, false);
            EXPECT_EQ(log.lines(), expected) << c.name;
        }
        LogCapture log;
        t.load_mmap(file, false);
        // Only debug messages are counted, since the mapped reader may still report an error for
        // the refused files.
        EXPECT_EQ(log.count_level("debug"), 0) << c.name;
    }

    const auto file = dir.file("good.cube");
    LogCapture log;
    std::uint64_t count = 0;
    lut t;
    ASSERT_TRUE(t.load_size_slow(file, count, false));
    // Nothing follows the size message: the probe neither allocates a table nor comments on data
    // lines such as "0 0", which load_slow reports for this file.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"debug Lut::load_size_slow: loading file " + file,
                                                     "debug Lut::load_slow: lut size found 2"}));
    EXPECT_FALSE(t.load_slow(dir.file("missing.cube"), false));
    EXPECT_EQ(log.count("error Lut::load_slow: failed to open file " + dir.file("missing.cube")), 1);
    EXPECT_FALSE(t.load_size_slow(dir.file("missing.cube"), count, false));
    EXPECT_EQ(log.count("error Lut::load_size_slow: failed to open file " + dir.file("missing.cube")), 1);
    EXPECT_FALSE(t.load_mmap(dir.file("missing.cube"), false));
    EXPECT_EQ(log.count("error Lut::load_mmap: failed to open file " + dir.file("missing.cube")), 1);
}

TEST(lut_lookups, empty_table_reports_false_and_leaves_outputs) {
    lut t;
    std::uint8_t r = 1, g = 2, b = 3;
    EXPECT_FALSE(t.get_mapping_8_q(10, 20, 30, r, g, b));
    EXPECT_FALSE(t.get_mapping_8(10, 20, 30, r, g, b));
    EXPECT_FALSE(t.get_mapping_8_3d(10, 20, 30, r, g, b));
    // The outputs start as 1, 2 and 3, and their sum is still 6 after three refused look-ups.
    EXPECT_EQ(r + g + b, 6);
    // One point set by hand: trilinear has no upper point to blend with and refuses too.
    t.table = {0.5f, 0.5f, 0.5f};
    t.size = 1;
    t.recalculate();
    EXPECT_FALSE(t.get_mapping_8_3d(255, 255, 255, r, g, b));
    EXPECT_EQ(r + g + b, 6);
}

TEST(lut_lookups, identity_of_two_points_returns_every_input_through_trilinear) {
    lut t;
    ASSERT_TRUE(t.create_identity(2));
    for (int v = 0; v < 256; v += 3) {
        std::uint8_t r, g, b;
        // The three inputs follow different ramps, one of them falling, so swapped axes or
        // channels show. For v = 60 the colour (60, 195, 30) must come back unchanged.
        ASSERT_TRUE(t.get_mapping_8_3d(v, 255 - v, v / 2, r, g, b));
        EXPECT_EQ(r, v);
        EXPECT_EQ(g, 255 - v);
        EXPECT_EQ(b, v / 2);
    }
}

TEST(lut_lookups, value_above_one_saturates_except_in_trilinear) {
    lut t;
    ASSERT_TRUE(t.create_identity(2));
    // With the same value at all points, blending cannot change it, and 1.2 * 255 = 306 tests just
    // the conversion to 8 bits.
    for (auto& v : t.table) v = 1.2f;
    std::uint8_t r, g, b;
    ASSERT_TRUE(t.get_mapping_8_q(255, 255, 255, r, g, b));
    EXPECT_EQ(r, 255);
    ASSERT_TRUE(t.get_mapping_8(255, 255, 255, r, g, b));
    EXPECT_EQ(r, 255);
    ASSERT_TRUE(t.get_mapping_8_3d(255, 255, 255, r, g, b));
    EXPECT_EQ(r, 50);  // 306 kept in 8 bits
}

TEST(lut_lookups, upper_corners_stay_inside_every_lattice_size) {
    // Sizes whose upper blend index would point past the lattice; the lookup must stay in range (asan).
    for (std::uint32_t n : {16u, 17u, 33u, 65u, 100u}) {
        lut t;
        ASSERT_TRUE(t.create_identity(n));
        std::uint8_t r, g, b;
        // With 33 points the step is 7, and 255 / 7 gives cell 36 although the last index is 32.
        // The look-up has to hold both the cell and its upper neighbour at the edge.
        for (int v = 0; v < 256; ++v) ASSERT_TRUE(t.get_mapping_8(v, v, v, r, g, b));
        ASSERT_TRUE(t.get_mapping_8_q(255, 255, 255, r, g, b));
        // The last point of an identity is 1.0, so a top index held at the edge gives 255 at all
        // these sizes.
        EXPECT_EQ(r, 255) << n;
    }
}

// A size stored without recalculate (the fields are public) must not use positions of another size.
TEST(lut_lookups, trilinear_without_recalculate_works_out_its_positions) {
    lut built;
    ASSERT_TRUE(built.create_identity(33));
    // The square root bends the ramp, so a position worked out for another size gives a visibly
    // different colour. Subtracting 0.1 also puts values below zero into the table.
    for (std::size_t i = 0; i < built.table.size(); ++i) built.table[i] = std::sqrt(built.table[i]) - 0.1f;
    lut stale;
    ASSERT_TRUE(stale.create_identity(2));
    stale.table = built.table;
    // Only table and size are replaced, so whatever create_identity(2) derived from its size still
    // belongs to two points.
    stale.size = built.size;
    // The grid covers 52 * 86 * 7 = 31,304 colours. The blue levels include 7 and 8, at and just
    // after the first cell border for step 7.
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 3)
            for (int b : {0, 1, 7, 8, 128, 254, 255}) {
                std::uint8_t want[3], got[3];
                ASSERT_TRUE(built.get_mapping_8_3d(r, g, b, want[0], want[1], want[2]));
                ASSERT_TRUE(stale.get_mapping_8_3d(r, g, b, got[0], got[1], got[2]));
                // As int the values print as numbers when the test fails; as std::uint8_t they
                // could print as characters.
                ASSERT_EQ(std::vector<int>(want, want + 3), std::vector<int>(got, got + 3))
                    << r << " " << g << " " << b;
            }
}

// A non-identity table with values outside 0..1, looked up on a grid against the numpy reference.
TEST(lut_lookups, match_the_numpy_reference) {
    color_tests::temp_folder dir;
    // Twelve levels give 1,728 colours, gathered around both ends, the middle and the first cell
    // borders.
    const std::uint8_t levels[] = {0, 1, 7, 8, 100, 128, 200, 249, 250, 251, 254, 255};
    std::string inputs;
    for (auto r : levels)
        for (auto g : levels)
            for (auto b : levels)
                inputs += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
    // Three raw bytes per colour with blue running fastest. Output line k of the script is matched
    // to colour k, so both sides must keep this order.
    color_tests::write_text(dir.file("in.u8"), inputs);
    for (std::uint32_t n : {17u, 33u, 64u}) {
        lut t;
        ASSERT_TRUE(t.create_identity(n));
        for (std::size_t i = 0; i < t.table.size(); i += 3) {
            // The three inputs are copied before anything is written, because the blue formula
            // needs the old red after its slot has been overwritten.
            const float r = t.table[i], g = t.table[i + 1], b = t.table[i + 2];
            // Red runs from -0.02 at 0 to 1.08 at 1, so the conversion to 8 bits meets values on
            // both sides of its range.
            t.table[i] = std::pow(r, 0.7f) * 1.1f - 0.02f;
            t.table[i + 1] = 0.5f + 0.6f * std::sin(3.0f * g + b);
            t.table[i + 2] = b * b * 0.9f + r * 0.15f;
        }
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the script opens it.
        std::ofstream(dir.file("t.f32"), std::ios::binary)
            .write(reinterpret_cast<const char*>(t.table.data()),
                   static_cast<std::streamsize>(t.table.size() * 4));
        int status = -1;
        const auto out =
            color_tests::run_python("tests/kwel/color/lut_lookup_reference.py " + dir.file("t.f32") + " " +
                                        std::to_string(n) + " " + dir.file("in.u8"),
                                    &status);
        ASSERT_EQ(status, 0);
        std::istringstream lines(out);
        std::size_t k = 0;
        for (std::string line; std::getline(lines, line); ++k) {
            // An output line too many would otherwise make the read below run past the end of
            // inputs.
            ASSERT_LT(k * 3 + 2, inputs.size());
            // char may be signed, and a level such as 200 would then arrive as a negative number.
            const auto in = reinterpret_cast<const std::uint8_t*>(inputs.data() + 3 * k);
            std::uint8_t q[3], bl[3], tr[3];
            ASSERT_TRUE(t.get_mapping_8_q(in[0], in[1], in[2], q[0], q[1], q[2]));
            ASSERT_TRUE(t.get_mapping_8(in[0], in[1], in[2], bl[0], bl[1], bl[2]));
            ASSERT_TRUE(t.get_mapping_8_3d(in[0], in[1], in[2], tr[0], tr[1], tr[2]));
            char mine[96];
            // Builds the line in the form the script prints: q for get_mapping_8_q, b for
            // get_mapping_8 and t for get_mapping_8_3d. The longest one has 41 characters, so the
            // buffer does not cut it.
            std::snprintf(mine, sizeof mine, "q %d %d %d b %d %d %d t %d %d %d", q[0], q[1], q[2], bl[0],
                          bl[1], bl[2], tr[0], tr[1], tr[2]);
            ASSERT_EQ(line, mine) << "size " << n << " input " << int(in[0]) << " " << int(in[1]) << " "
                                  << int(in[2]);
        }
        // Without this count, an output that is empty or ends early would pass, since the loop
        // compares only the lines it gets.
        EXPECT_EQ(k * 3, inputs.size());
    }
}

TEST(lut_identity, sizes_and_entries) {
    lut t;
    ASSERT_TRUE(t.create_identity(17));
    // 17 * 17 * 17 = 4,913 points of three floats.
    EXPECT_EQ(t.table.size(), 14739u);
    // Index 3 is the red of the second point, 1/16, and index 4 its green, still 0, because red
    // runs fastest.
    EXPECT_FLOAT_EQ(t.table[3], 0.0625f);
    EXPECT_FLOAT_EQ(t.table[4], 0.0f);
    // An identity spaces its points 1 / (size - 1) apart, so one point is too few here, although a
    // file may hold a one-point table.
    for (std::uint32_t bad : {0u, 1u, 257u}) {
        EXPECT_FALSE(t.create_identity(bad));
        EXPECT_EQ(t.size, 17u);
    }
    auto& rgba = t.get_lut_data_rgba();
    ASSERT_EQ(rgba.size(), 17u * 17 * 17 * 4);
    EXPECT_FLOAT_EQ(rgba[4], 0.0625f);
    // With four floats per point, index 4 is the red of the second point and index 7 its added
    // fourth value, 1.
    EXPECT_FLOAT_EQ(rgba[7], 1.0f);
    t.release();
    EXPECT_EQ(t.get_lut_size(), 0u);
    // The RGBA data was already built above, so release has to drop that as well as the table.
    EXPECT_TRUE(t.get_lut_data_rgba().empty());
}

TEST(lut_writer, two_point_identity_is_thirteen_lines) {
    color_tests::temp_folder dir;
    lut t;
    ASSERT_TRUE(t.create_identity(2));
    ASSERT_TRUE(lut::save(t.table, 2, dir.file("id.cube"), 3, "T"));
    // Five lines, three of them blank, come before the eight data lines. The blank first line and
    // the six decimals are part of the format.
    EXPECT_EQ(color_tests::read_text(dir.file("id.cube")),
              "\nTITLE \"T\"\n\nLUT_3D_SIZE 2\n\n0.000000 0.000000 0.000000\n1.000000 0.000000 0.000000\n"
              "0.000000 1.000000 0.000000\n1.000000 1.000000 0.000000\n0.000000 0.000000 1.000000\n"
              "1.000000 0.000000 1.000000\n0.000000 1.000000 1.000000\n1.000000 1.000000 1.000000\n");
    // Written with four floats per entry, the fourth is skipped; read back it is the same table.
    std::vector<float> rgba = t.get_lut_data_rgba();
    // Stepping by three through these floats would move the fourth values into the colours, and
    // the two files would differ.
    ASSERT_TRUE(lut::save(rgba, 2, dir.file("rgba.cube"), 4, "T"));
    EXPECT_EQ(color_tests::read_text(dir.file("rgba.cube")), color_tests::read_text(dir.file("id.cube")));
    // A title cannot break its line.
    ASSERT_TRUE(lut::save(t.table, 2, dir.file("title.cube"), 3, "a\"b\nc"));
    EXPECT_TRUE(
        color_tests::read_text(dir.file("title.cube")).starts_with("\nTITLE \"a b c\"\n\nLUT_3D_SIZE 2\n"));
}

TEST(lut_writer, reports_what_it_could_not_write) {
    color_tests::temp_folder dir;
    lut t;
    ASSERT_TRUE(t.create_identity(2));
    // Each call below changes the path, the size or the table of a call that succeeds in the test
    // above, so false points to that argument.
    EXPECT_FALSE(lut::save(t.table, 2, dir.file("no/such/folder.cube"), 3, "T"));
    EXPECT_FALSE(lut::save(t.table, 0, dir.file("a.cube"), 3, "T"));
    EXPECT_FALSE(lut::save(t.table, 2, "", 3, "T"));
    EXPECT_FALSE(lut::save(std::vector<float>{}, 2, dir.file("a.cube"), 3, "T"));
    // Size 3 needs 81 floats and the table holds 24, so the writer has to compare the two before
    // it reads.
    EXPECT_FALSE(lut::save(t.table, 3, dir.file("a.cube"), 3, "T"));  // too few floats for size 3
    EXPECT_FALSE(lut::save(nullptr, 2, dir.file("a.cube"), 3, "T"));
}

}  // namespace
