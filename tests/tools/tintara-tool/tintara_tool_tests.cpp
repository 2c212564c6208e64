// tintara-tool table: the colour table's edge cases as the command line prints them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What one run of the tool left behind. The status stays -1 when the process could not be started
// or ended by a signal, so it cannot be confused with an exit code.
struct tool_result {
    int status = -1;
    std::vector<std::string> lines;  // standard output
    std::string errors;              // standard error
};

// Runs the command through a shell, reading standard output from the pipe and collecting standard
// error in a file, because popen hands back just one stream.
tool_result run_table(const std::string& options) {
    // One file per test process: ctest runs the cases of this executable in parallel.
    const std::string err_path =
        std::string(TINTARA_BINARY_DIR) + "/tests/tintara_tool_tests." + std::to_string(getpid()) + ".stderr";
    // The options are pasted in unquoted, so the shell splits them into words; one string can hold
    // several options.
    const std::string cmd =
        std::string(TINTARA_BINARY_DIR) + "/bin/tintara-tool table " + options + " 2>" + err_path;
    tool_result r;
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 256> buf;
    // fgets delivers at most 255 characters at a time, so a longer line would arrive as several
    // entries.
    while (std::fgets(buf.data(), buf.size(), p)) {
        std::string line(buf.data());
        if (!line.empty() && line.back() == '\n') line.pop_back();
        r.lines.push_back(line);
    }
    // pclose waits for the process to end, so the error file is complete when it is opened below.
    const int raw = pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (std::FILE* e = std::fopen(err_path.c_str(), "r")) {
        while (std::fgets(buf.data(), buf.size(), e)) r.errors += buf.data();
        std::fclose(e);
    }
    std::remove(err_path.c_str());
    return r;
}

using entry = std::array<float, 4>;

// Parses each printed line as four numbers; a channel that is missing from its line stays 0. A
// failed run is recorded as a test failure, but the entries read so far are still returned, so
// callers that index must know the size.
std::vector<entry> floats(const std::string& options) {
    const tool_result r = run_table(options + " --float");
    EXPECT_EQ(r.status, 0) << r.errors;
    std::vector<entry> out;
    for (const auto& line : r.lines) {
        std::istringstream in(line);
        entry e{};
        in >> e[0] >> e[1] >> e[2] >> e[3];
        out.push_back(e);
    }
    return out;
}

// A tolerance of 0 demands exact equality of the parsed floats.
void expect_near(const entry& got, const entry& want, float tol, const std::string& what) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tol) << what << " channel " << c;
}

// Packing rule applied to the printed floats (6 decimals): limit to 0..1, times 255, truncate.
unsigned pack_printed(const entry& e) {
    // The first channel ends up in the top byte. For 0.63, 0.24, 0.71, 1 the products are 160.65,
    // 61.2, 181.05 and 255, which truncate to A0, 3D, B5 and FF.
    unsigned word = 0;
    for (float v : e) {
        const float b = std::min(std::max(v, 0.0f), 1.0f) * 255.0f;
        // Six printed decimals can put a product about 0.00013 too low, which would truncate a
        // whole number to the one below; the added 0.001 makes up for that.
        word = (word << 8) | static_cast<unsigned>(b + 1e-3f);
    }
    return word;
}

TEST(TableTool, DefaultSdrFloatAndPacked) {
    const auto t = floats("--default");
    ASSERT_EQ(t.size(), 1024u);
    expect_near(t[0], {0.63f, 0.24f, 0.71f, 1}, 1e-6f, "entry 0");
    // 0.48876 times 255 is 124.6, which truncates to 124, the 7C of the packed entry below.
    expect_near(t[500], {0.48876f, 0.48876f, 0.48876f, 1}, 1e-5f, "entry 500");
    expect_near(t[1023], {1, 0, 0, 1}, 0, "entry 1023");
    const tool_result p = run_table("--default --packed");
    ASSERT_EQ(p.lines.size(), 1024u);
    EXPECT_EQ(p.lines[0], "0xA03DB5FF");
    EXPECT_EQ(p.lines[500], "0x7C7C7CFF");
    EXPECT_EQ(p.lines[1023], "0xFF0000FF");
}

TEST(TableTool, DefaultHdrWithWhite203) {
    const auto t = floats("--default --mode 1 --white-level-idx 1");
    EXPECT_NEAR(t[300][0], 0.505f, 1e-3f);
    // Entry 594 sits at 594/1023 = 0.5806 of the signal range, about where the PQ curve puts 203
    // nits, so the grey ramp has to reach full white there.
    EXPECT_NEAR(t[594][0], 1.0f, 2e-3f);
    // Packed entries agree with the printed floats, grey ramp and colours alike.
    const tool_result p = run_table("--default --mode 1 --white-level-idx 1 --packed");
    ASSERT_EQ(p.lines.size(), 1024u);
    for (int i = 0; i < 1024; ++i) {
        char want[16];
        // "0x", eight digits and the terminator take 11 characters, which fit the buffer of 16.
        std::snprintf(want, sizeof want, "0x%08X", pack_printed(t[i]));
        ASSERT_EQ(p.lines[i], want) << i;
    }
}

TEST(TableTool, BlurWorksInPlaceOverTheColourStep) {
    const auto plain = floats("--builtin 5");
    const auto blurred = floats("--builtin 5 --blur 1");
    // Entry 25 -> 26 is the purple-to-blue step; each blurred entry averages its already blurred left
    // neighbour with two unblurred entries.
    // Entries 0 to 25 are flat purple, so entry 23 blurs to itself.
    float left[3] = {plain[23][0], plain[23][1], plain[23][2]};
    // Repeats the blur by hand from entry 24 on, across the step. At j = 25 the result is two
    // thirds purple and one third of entry 26, and that result, not plain[25], is the left
    // neighbour for j = 26.
    for (int j = 24; j <= 30; ++j) {
        entry want{};
        for (int c = 0; c < 3; ++c) {
            want[c] = left[c] / 3 + plain[j][c] / 3 + plain[j + 1][c] / 3;
            left[c] = want[c];
        }
        // Alpha is expected to pass through the blur unchanged.
        want[3] = plain[j][3];
        expect_near(blurred[j], want, 2e-6f, "entry " + std::to_string(j));
    }
    // Some of the purple's red must have reached entry 26, yet less than the full amount.
    EXPECT_GT(blurred[26][0], 0.0f);
    EXPECT_LT(blurred[26][0], plain[25][0]);
}

TEST(TableTool, CustomRange40To70) {
    // 40 % of 1023 is 409.2 and 70 % is 716.1. The custom colours cover entries 409 to 715, so the
    // start index is included and the end index is not; the neighbours 408 and 716 must equal the
    // plain table exactly.
    const auto plain = floats("--default");
    const auto t = floats("--default --custom-range 40 70");
    expect_near(t[409], {0, 0, 1, 1}, 1e-6f, "entry 409");
    expect_near(t[715], {0.994f, 0.795f, 0.205f, 1}, 1e-3f, "entry 715");
    expect_near(t[408], plain[408], 0, "entry 408");
    expect_near(t[716], plain[716], 0, "entry 716");
}

TEST(TableTool, BuiltinSaturationAndMastering) {
    const auto sat = floats("--builtin 15");
    expect_near(sat[0], {0, 1, 0, 0}, 0, "transparent green at 0");
    expect_near(sat[512], {0, 1, 0, 1}, 1e-6f, "green at 50 %");
    // A lower mastering level moves the red anchor down.
    const auto low = floats("--default --mode 1 --mastering 400");
    // Entry 700 is at 68 % of the PQ signal, above 400 nits (65 %) and below 1000 nits (75 %). It
    // is therefore already pure red with the lower mastering level, while the higher one still
    // leaves some green in it.
    const auto high = floats("--default --mode 1 --mastering 1000");
    EXPECT_EQ(low[700][1], 0.0f);  // red above 400 nits (PQ about 65 %)
    EXPECT_GT(high[700][1], 0.0f);
}

TEST(TableTool, BadArgumentsFailWithOneLine) {
    // "nan" needs its own case because it compares false with any limit, so a plain "too small or
    // too large" test would let it through.
    for (const char* bad : {"--builtin 16", "--builtin", "--mode x", "--mode 7", "--custom-range 40",
                            "--mastering nan", "--blur -1", "--frobnicate", "--builtin 1 --default"}) {
        const tool_result r = run_table(bad);
        EXPECT_NE(r.status, 0) << bad;
        // Nothing may be printed before the arguments are checked, or a reader could take part of
        // a table for a result.
        EXPECT_TRUE(r.lines.empty()) << bad;
        EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << bad << ": " << r.errors;
    }
}

}  // namespace
