// Tests of the .cube reader: the probe's size lines (and its refusals), the data passes' grammar of both
// kinds, the "C" locale, and the cache written after a complete read.
#include <clocale>
#include <filesystem>
#include <vector>

#include "kwel/system/cube_reader.h"
#include "kwel/system/lut_cache.h"
#include "runtime_test_support.h"

namespace {

using namespace kwel::system;
namespace fs = std::filesystem;

// Eight lattice lines of a 2-point identity, red fastest.
const char* const k_identity2 = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

// Gives each test a folder, a log capture and a list of cache files to delete. A cache left behind
// could answer a later run in place of the text under test, so file() notes the cache name for
// every text it writes, before any reader sees it.
class CubeReader : public testing::Test {
protected:
    void SetUp() override {
        m_log = std::make_unique<LogCapture>();
        dir = test_folder();
    }
    void TearDown() override {
        // Names are listed whether or not a cache was written; fs::remove on an absent file just
        // returns false.
        for (const std::string& c : caches) fs::remove(c);
        m_log.reset();
    }
    std::string file(const std::string& name, const std::string& text) {
        const std::string path = write_text(dir + "/" + name, text);
        caches.push_back(get_lut_cache_filename(path.c_str()));
        return path;
    }

    std::unique_ptr<LogCapture> m_log;
    std::string dir;
    std::vector<std::string> caches;
};

TEST_F(CubeReader, ProbeTable) {
    struct row {
        const char* text;
        bool found;
        uint64_t size;
        lut_type type;
    };
    // The number is read from index 12, the length of "LUT_3D_SIZE " with its blank. When both
    // size lines are present the first one wins. Sizes start at 2; 257 is refused for 3D, while 1D
    // accepts 65536 and refuses 65537.
    const row rows[] = {
        {"TITLE \"x\"\nLUT_3D_SIZE 17\n", true, 17, lut_desc::lut_3d},
        {"LUT_3D_SIZE  17\n", true, 17, lut_desc::lut_3d},  // two blanks: the number starts after one
        {"LUT_1D_SIZE 1024\r\n", true, 1024, lut_desc::lut_1d},
        {"LUT_1D_SIZE 4\nLUT_3D_SIZE 2\n", true, 4, lut_desc::lut_1d},
        {"LUT_3D_SIZE 2\nLUT_1D_SIZE 4\n", true, 2, lut_desc::lut_3d},
        {"# LUT_3D_SIZE 9\n", false, 0, lut_desc::lut_3d},    // text from index 12 is "E 9"
        {"   LUT_3D_SIZE 17\n", false, 0, lut_desc::lut_3d},  // indented: index 12 holds "ZE 17"
        {"LUT_3D_SIZE\n", false, 0, lut_desc::lut_3d},        // exactly 11 characters
        {"LUT_3D_SIZE 0\n", false, 0, lut_desc::lut_3d},
        {"LUT_3D_SIZE 1\n", false, 0, lut_desc::lut_3d},
        {"LUT_3D_SIZE 257\n", false, 0, lut_desc::lut_3d},
        {"LUT_3D_SIZE -5\n", false, 0, lut_desc::lut_3d},
        {"LUT_3D_SIZE 99999999999999999999999\n", false, 0, lut_desc::lut_3d},
        {"LUT_1D_SIZE 65537\n", false, 0, lut_desc::lut_1d},
        {"LUT_1D_SIZE 65536\n", true, 65536, lut_desc::lut_1d},
        {"0 0 0\n", false, 0, lut_desc::none},
    };
    int i = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        // A numbered name gives each row its own file and its own cache name.
        const std::string path = file("probe" + std::to_string(i++) + ".cube", r.text);
        uint64_t size = 0;
        lut_type type = lut_desc::none;
        const bool found = load_lut_size_slow(path.c_str(), size, type, 4, false);
        EXPECT_EQ(found, r.found);
        // Size and type are compared only on success; the values in the other rows are not
        // checked.
        if (r.found) {
            EXPECT_EQ(size, r.size);
            EXPECT_EQ(type, r.type);
        }
    }
    uint64_t size = 0;
    lut_type type = lut_desc::none;
    EXPECT_FALSE(load_lut_size_slow((dir + "/absent.cube").c_str(), size, type, 4, false));
}

TEST_F(CubeReader, ThreeDimensionalGrammar) {
    const std::string path = file("grammar.cube",
                                  "TITLE \"t\"\r\n# comment\r\nDOMAIN_MIN 0 0 0\r\n"
                                  "LUT_3D_SIZE 2\r\n"
                                  "nan 0 1\r\n"        // not a number: stored as 0
                                  "-0.5\t.25   2\r\n"  // sign, leading point, tab and runs of blanks
                                  " 0 1 0\r\n"         // indented: read after trimming
                                  "0 1\r\n"            // two numbers: logged, skipped
                                  "1e40 0 0\r\n"       // infinite as a float: stored as 0
                                  "0.5 0.5 0.5\r\n0 0 1\r\n1 0 1\r\n0 1 1\r\n1 1 1\r\n9 9 9\r\n");
    // Two points along each of three axes with 4 values each make 32. The fill of -7 exposes any
    // element the reader leaves unwritten.
    std::vector<float> out(32, -7.0f);
    ASSERT_TRUE(load_lut_slow_3d(path.c_str(), false, 2, 4, out.data()));
    // Each point gets 1 as its fourth value. The line with two numbers takes no place, so the
    // eighth and last point is "0 1 1", and the lines "1 1 1" and "9 9 9" are left over. Values
    // such as -0.5 and 2 are kept without clamping.
    const std::vector<float> expected = {0,    0,    1,    1, -0.5f, 0.25f, 2, 1, 0, 1, 0, 1, 0, 0, 0, 1,
                                         0.5f, 0.5f, 0.5f, 1, 0,     0,     1, 1, 1, 0, 1, 1, 0, 1, 1, 1};
    EXPECT_EQ(out, expected);
    EXPECT_EQ(m_log->count("debug load_lut_slow_3d: Parsing error (got 2 values): 0 1"), 1);
    std::vector<float> three(24);
    const std::string short_file = file("short.cube", std::string("LUT_3D_SIZE 2\n") + "0 0 0\n1 0 0\n");
    // Two points of the eight needed: a short file is a failure, not a partly filled success.
    EXPECT_FALSE(load_lut_slow_3d(short_file.c_str(), false, 2, 3, three.data()));
}

TEST_F(CubeReader, OneDimensionalGrammar) {
    const std::string path = file("ramp.cube",
                                  "LUT_1D_SIZE 3\n"
                                  " 0.1 0.1 0.1\n"   // indented: passed over silently
                                  "-0.1 0 0\n"       // sign first: passed over silently
                                  "0.5 0.5 0.5 \n"   // blank after the third number: logged
                                  "0 0.25\t0.5\r\n"  // carriage return stays with the third number
                                  "0.5 0.5 0.5\n1 1 1\n2 2 2\n");
    std::vector<float> out(9, -7.0f);
    ASSERT_TRUE(load_lut_slow_1d(path.c_str(), 3, 3, out.data()));
    // Three points are stored, starting with "0 0.25 0.5"; "2 2 2" comes after the table is full.
    // Unlike the 3D reader, this one drops lines that begin with a blank or a sign, so the first
    // two data lines leave no trace here.
    EXPECT_EQ(out, (std::vector<float>{0, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 1, 1, 1}));
    EXPECT_EQ(m_log->count("debug load_lut_slow: Parsing error 0.5 0.5 0.5 "), 1);
    // Dropping a line that starts with a sign is silent, whereas the trailing blank above is
    // logged.
    EXPECT_EQ(m_log->count_containing("-0.1"), 0);
}

TEST_F(CubeReader, NumbersIgnoreTheProcessLocale) {
    const std::string path =
        file("locale.cube", std::string("LUT_3D_SIZE 2\n") + "0.5 0.25 0.125\n" + k_identity2);
    // German uses a decimal comma, so a parser that followed the locale would stop at the point
    // and read "0.5" as 0. setlocale returns null and changes nothing when the locale is not
    // installed.
    const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    std::vector<float> out(24);
    const bool read = load_lut_slow_3d(path.c_str(), false, 2, 3, out.data());
    // Restored before the assertion, because a failed ASSERT leaves the test at once and would
    // pass the German locale on to later tests.
    std::setlocale(LC_NUMERIC, "C");
    ASSERT_TRUE(read);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], 0.25f);
    EXPECT_EQ(out[2], 0.125f);
    if (!german) GTEST_LOG_(INFO) << "de_DE.UTF-8 is not installed; the C locale was in force anyway";
}

TEST_F(CubeReader, CompleteReadWritesTheCacheAndTheProbeUsesIt) {
    const std::string shortened =
        file("cached.cube", std::string("LUT_3D_SIZE 2\n") + "0 0 0\n1 0 0\n0 1 0\n");
    const std::string cache = get_lut_cache_filename(shortened.c_str());
    std::vector<float> out(32);
    // The size line promises eight points but only three follow, so the read fails even with
    // caching turned on.
    EXPECT_FALSE(load_lut_slow_3d(shortened.c_str(), true, 2, 4, out.data()));
    EXPECT_FALSE(fs::exists(cache)) << "an incomplete read writes no cache";
    write_text(shortened, std::string("LUT_3D_SIZE 2\n") + k_identity2);
    ASSERT_TRUE(load_lut_slow_3d(shortened.c_str(), true, 2, 4, out.data()));
    ASSERT_TRUE(fs::exists(cache));
    // The probe now answers from the cache, even with the size line gone from the text.
    write_text(shortened + ".tmp", "no size here\n");
    // The replacement takes over the old write time, so by its date the file still matches the one
    // the cache was made from, and only its text differs.
    fs::last_write_time(shortened + ".tmp", fs::last_write_time(shortened));
    // The rename puts the new text under the old path, which keeps the cache name the same.
    fs::rename(shortened + ".tmp", shortened);
    uint64_t size = 0;
    lut_type type = lut_desc::none;
    ASSERT_TRUE(load_lut_size_slow(shortened.c_str(), size, type, 4, true));
    // Neither value can come from the text any more, since it has no size line.
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(type, lut_desc::lut_3d);
    // Filled with -1, unlike the first buffer, so equality shows that the second read really wrote
    // all 32 values.
    std::vector<float> again(32, -1.0f);
    ASSERT_TRUE(load_lut_slow_3d(shortened.c_str(), true, 2, 4, again.data()));
    EXPECT_EQ(again, out);
    // Counted over the whole test: the earlier reads, made before a cache existed, must not have
    // logged it.
    EXPECT_EQ(m_log->count_containing("Lut::load_slow: cache file loaded"), 1);
}

TEST_F(CubeReader, FieldCounts) {
    // A 3D table counts size cubed times the values per point: 33 * 33 * 33 = 35937 points, times
    // 4 is 143748. A 1D table is not cubed: 1024 * 4 = 4096.
    EXPECT_EQ(lut_get_fieds_num(33, lut_desc::lut_3d, 4), 33u * 33 * 33 * 4);
    EXPECT_EQ(lut_get_fieds_num(33, lut_desc::lut_3d, 3), 33u * 33 * 33 * 3);
    EXPECT_EQ(lut_get_fieds_num(1024, lut_desc::lut_1d, 4), 4096u);
}

}  // namespace
