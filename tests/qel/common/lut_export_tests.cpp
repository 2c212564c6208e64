// Tests of LUT export: ".cube" and ".vlt" layouts, lattice values against a numpy reference and an
// independent .cube reader, refused sizes, write failures and exports on several threads at once.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "qel/common/tintara.h"
#include "qel/common/tintara_lut.h"
#include "tests/support/log_capture.h"
#include "tests/support/preset_test_support.h"
#include "tests/support/run_python.h"

using qel::tintara;
using qel::tintara_settings;
namespace stdfs = std::filesystem;

namespace {

// Bakes presets into LUT text and checks it against fixed lines, a numpy script and the
// ociochecklut reader. The fixture's add_check() stores the engine's colour table beside the name
// of a written LUT, and reference_verdict() runs the script once over the queue and empties it, so
// files must be queued before the verdict is asked for. In both formats the first coordinate runs
// fastest: point (k, j, i) of a size n lattice is line k + n*j + n*n*i after the header, which
// takes five lines in a .cube and four in a .vlt.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Output of a command with its exit status.
std::pair<int, std::string> run(const std::string& command) {
    std::string output;
    // Joining stderr to stdout lets the tool's complaints show up in the failure message.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, output};
    std::array<char, 512> buffer;
    while (fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    // pclose gives a wait status rather than the bare exit code, but 0 still means a normal exit
    // with code 0.
    return {pclose(pipe), output};
}

// A preset that is transparent from the given position up (or everywhere when it is 0).
void make_transparent_from(tintara& engine, float pos) {
    engine.indicators.resize(2);
    // Resets both stops completely, so no flag or colour of the engine's starting preset survives
    // in them.
    for (auto& s : engine.indicators) s = qel::indicator_data{};
    // With pos 0 the first two stops share position 0, so this one has to be transparent too or
    // black would keep a colour.
    engine.indicators[0] = {.pos = 0.0f, .rgba = {0.2f, 0.4f, 0.6f, pos == 0.0f ? 0.0f : 1.0f}};
    engine.indicators[0].sharp_up = true;
    engine.indicators[1] = {.pos = pos, .rgba = {1.0f, 0.0f, 0.0f, 0.0f}};
    engine.indicators[1].sharp_up = true;
    engine.indicators.push_back({.pos = 100.0f, .rgba = {1.0f, 0.0f, 0.0f, 0.0f}});
}

class LutExport : public TempDirTest {
protected:
    // Queues a LUT file baked from the engine's current preset for the numpy reference.
    void add_check(tintara& engine, const tintara_settings& settings, const char* kind,
                   const std::string& lut) {
        // The table is baked from the same engine and settings as the file, so both must still be
        // unchanged since the LUT was saved.
        std::array<unsigned, 1024> table{};
        engine.process(settings, table.data());
        // The number is the length of the queue text, not a count. It grows with each queued file,
        // so table names don't collide before the verdict clears the queue.
        const auto table_path = path(fmt::format("table{}.txt", m_checks.size()));
        std::ofstream out(table_path);
        for (unsigned word : table) out << fmt::format("{:08x}\n", word);
        m_checks += fmt::format(" {} '{}' {} '{}'", kind, table_path, settings.mode, lut);
    }
    // The reference's verdict on every queued file: "ok", or the first mismatches.
    std::string reference_verdict() {
        const auto lines = test_support::run_python("tests/qel/common/lut_reference.py" + m_checks);
        m_checks.clear();
        std::string verdict;
        for (const auto& line : lines) verdict += (verdict.empty() ? "" : "\n") + line;
        // No output at all becomes a text of its own, so a script that never ran can't pass for
        // "ok".
        return lines.empty() ? "reference failed" : verdict;
    }

    // Script arguments, four per file: kind, table path, mode and LUT path. Each group starts with
    // a space so that it can follow the script name directly.
    std::string m_checks;
};

}  // namespace

TEST_F(LutExport, DefaultCubeOfSize17) {
    tintara engine;
    const tintara_settings settings;
    const auto file = path("default.cube");
    ASSERT_TRUE(engine.save_lut(file, settings, 17));
    const auto text = read("default.cube");
    EXPECT_EQ(text, engine.generate_lut_cube(settings, 17));
    const auto lines = lines_of(text);
    // Five header lines and 17 * 17 * 17 = 4913 lattice points.
    ASSERT_EQ(lines.size(), 4918u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "TITLE \"Tintara Generated LUT (https://tintara.example)\"");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "LUT_3D_SIZE 17");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "0.6275 0.2392 0.7098");  // black: entry 0
    // The last point is white, which reaches entry 1023 at the top of the table.
    EXPECT_EQ(lines.back(), "1.0000 0.0000 0.0000");
    add_check(engine, settings, "cube", file);
    EXPECT_EQ(reference_verdict(), "ok");
}

TEST_F(LutExport, CubeIsAcceptedByAnIndependentReader) {
    tintara engine;
    const tintara_settings settings;
    const auto file = path("default.cube");
    ASSERT_TRUE(engine.save_lut(file, settings, 17));
    const auto [status, listing] = run("ociochecklut '" + file + "'");
    ASSERT_EQ(status, 0) << listing;
    EXPECT_NE(listing.find("gridSize=17"), std::string::npos) << listing;

    // At lattice points the reader's result is the file's own line for that point.
    const auto lines = lines_of(read("default.cube"));
    // Two opposite corners, one corner with a single full coordinate and two uneven points; the
    // uneven ones would expose swapped axes.
    const std::array<std::array<int, 3>, 5> points = {
        {{0, 0, 0}, {16, 16, 16}, {8, 4, 12}, {16, 0, 0}, {3, 11, 7}}};
    for (const auto& [k, j, i] : points) {
        // Seventeen points span 16 steps, so index 8 is the coordinate 0.5.
        const auto [rc, out] =
            run(fmt::format("ociochecklut '{}' {} {} {}", file, k / 16.0, j / 16.0, i / 16.0));
        ASSERT_EQ(rc, 0) << out;
        float r = 0, g = 0, b = 0, er = 0, eg = 0, eb = 0;
        ASSERT_EQ(std::sscanf(out.c_str(), "%f %f %f", &r, &g, &b), 3) << out;
        ASSERT_EQ(std::sscanf(lines[5 + k + 17 * j + 289 * i].c_str(), "%f %f %f", &er, &eg, &eb), 3);
        EXPECT_NEAR(r, er, 1e-5) << k << " " << j << " " << i;
        EXPECT_NEAR(g, eg, 1e-5) << k << " " << j << " " << i;
        EXPECT_NEAR(b, eb, 1e-5) << k << " " << j << " " << i;
    }
}

TEST_F(LutExport, EveryModeFollowsTheLatticeRules) {
    for (int mode = 0; mode <= 5; ++mode) {
        for (int preset : {0, 13}) {  // opaque everywhere, and transparent below the highlights
            tintara engine;
            engine.load_legacy_preset(preset);
            tintara_settings settings;
            settings.mode = mode;
            // Mode 1 has a stop list of its own, so one of its stops is made transparent here to
            // cover that case as well.
            if (mode == 1) engine.indicators_hdr[2].rgba.a = 0.0f;
            const auto file = path(fmt::format("mode{}_{}.cube", mode, preset));
            ASSERT_TRUE(engine.save_lut(file, settings, 9));
            add_check(engine, settings, "cube", file);
            const auto vlt = path(fmt::format("mode{}_{}.vlt", mode, preset));
            // The .vlt stays at 17 points, the size its writer accepts, while the .cube uses 9 to
            // keep the lattice small.
            ASSERT_TRUE(engine.save_lut_vlt(vlt, settings, 17));
            add_check(engine, settings, "vlt", vlt);
        }
    }
    // One script run judges all 24 files: six modes, two presets, two formats.
    EXPECT_EQ(reference_verdict(), "ok");
}

TEST(LutSignal, HueOfPrimariesAndIndexLimits) {
    // In mode 4 the signal is the hue as a fraction of the full circle. Green is one third, 1023 /
    // 3 = 341, and blue two thirds, 682.
    EXPECT_EQ(qel::lut_entry_index(qel::lut_signal(4, 1, 0, 0)), 0);
    EXPECT_EQ(qel::lut_entry_index(qel::lut_signal(4, 0, 1, 0)), 341);
    EXPECT_EQ(qel::lut_entry_index(qel::lut_signal(4, 0, 0, 1)), 682);
    EXPECT_EQ(qel::lut_entry_index(qel::lut_signal(0, 1, 1, 1)), 1023);
    // A negative signal or NaN must still give a valid index, because the result addresses a table
    // of 1024 entries.
    EXPECT_EQ(qel::lut_entry_index(-0.5f), 0);
    EXPECT_EQ(qel::lut_entry_index(std::nanf("")), 0);
    // A mode without a signal of its own yields 0.
    EXPECT_EQ(qel::lut_signal(9, 1, 0, 0), 0.0f);
}

TEST_F(LutExport, TransparentEntriesKeepTheInputColour) {
    tintara engine;
    make_transparent_from(engine, 50.0f);
    const auto lines = lines_of(engine.generate_lut_cube(tintara_settings{}, 2));
    // Size 2 has only the eight cube corners, which with five header lines makes 13.
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[5], "0.2000 0.4000 0.6000");
    // White lies above position 50, where the stops are transparent, so the input passes through
    // instead of the stops' red.
    EXPECT_EQ(lines.back(), "1.0000 1.0000 1.0000");
}

TEST_F(LutExport, DefaultVlt) {
    tintara engine;
    const tintara_settings settings;
    const auto file = path("default.vlt");
    ASSERT_TRUE(engine.save_lut_vlt(file, settings, 17));
    const auto lines = lines_of(read("default.vlt"));
    // Four header lines here, one fewer than in the .cube, before the same 4913 points.
    ASSERT_EQ(lines.size(), 4917u);
    EXPECT_EQ(lines[0], "# panasonic vlt file version 1.0");
    EXPECT_EQ(lines[1], "# source vlt file \"\"");
    EXPECT_EQ(lines[2], "LUT_3D_SIZE 17");
    EXPECT_EQ(lines[3], "");
    // The numbers are multiples of 256 less one: 10 * 256 - 1, 4 * 256 - 1 and 12 * 256 - 1.
    EXPECT_EQ(lines[4], "2559 1023 3071");  // entry 0's bytes 160, 61, 181
    EXPECT_EQ(lines.back(), "4095 0 0");
    add_check(engine, settings, "vlt", file);
    EXPECT_EQ(reference_verdict(), "ok");
}

TEST_F(LutExport, TransparentPresetGivesTheIdentityVlt) {
    tintara engine;
    make_transparent_from(engine, 0.0f);
    const auto lines = lines_of(engine.generate_lut_vlt(tintara_settings{}, 17));
    ASSERT_EQ(lines.size(), 4917u);
    // Level n is n * 256 - 1, except that the first is 0; the middle one is 8 * 256 - 1 = 2047.
    const int levels[17] = {0,    255,  511,  767,  1023, 1279, 1535, 1791, 2047,
                            2303, 2559, 2815, 3071, 3327, 3583, 3839, 4095};
    for (int i = 0; i < 17; ++i)
        for (int j = 0; j < 17; ++j)
            for (int k = 0; k < 17; ++k)
                ASSERT_EQ(lines[4 + k + 17 * j + 289 * i],
                          fmt::format("{} {} {}", levels[k], levels[j], levels[i]));
}

TEST_F(LutExport, UnsupportedSizesWriteNothing) {
    tintara engine;
    const tintara_settings settings;
    LogCapture log;
    for (int n : {-1, 0, 1, 257}) {
        EXPECT_EQ(engine.generate_lut_cube(settings, n), "") << n;
        EXPECT_FALSE(engine.save_lut(path("bad.cube"), settings, n)) << n;
    }
    // A .vlt header must describe its 17-point data.
    for (int size : {0, 16, 33}) {
        EXPECT_EQ(engine.generate_lut_vlt(settings, size), "") << size;
        EXPECT_FALSE(engine.save_lut_vlt(path("bad.vlt"), settings, size)) << size;
    }
    EXPECT_FALSE(stdfs::exists(path("bad.cube")));
    EXPECT_FALSE(stdfs::exists(path("bad.vlt")));
    // Four .cube sizes and three .vlt sizes, each tried by generating and by saving, make 14. A
    // save that logged the refusal a second time would break the count.
    EXPECT_EQ(log.count_level("error"), 14);
    // Size 2 is the smallest accepted, the counterpart to the refused 1, which has no step between
    // points.
    EXPECT_EQ(lines_of(engine.generate_lut_cube(settings, 2)).size(), 13u);
    EXPECT_EQ(lines_of(engine.generate_lut_cube(settings, 64)).size(), 5u + 64 * 64 * 64);
}

TEST_F(LutExport, WriteFailuresAreReported) {
    tintara engine;
    const tintara_settings settings;
    LogCapture log;
    EXPECT_FALSE(engine.save_lut(path("missing/out.cube"), settings, 17));
    EXPECT_FALSE(engine.save_lut_vlt(path("missing/out.vlt"), settings, 17));
    EXPECT_FALSE(engine.save_lut(m_dir.string(), settings, 17));
    // Opening this device succeeds and the failure comes only when bytes are written out, so
    // checking the open alone would miss it. Systems without the device skip this part.
    if (stdfs::exists("/dev/full")) {  // a full disk
        EXPECT_FALSE(engine.save_lut("/dev/full", settings, 17));
        EXPECT_FALSE(engine.save_lut_vlt("/dev/full", settings, 17));
    }
    EXPECT_GE(log.count_level("error"), 3);
}

TEST_F(LutExport, EnginesExportOnSeveralThreadsAtOnce) {
    constexpr int threads = 4;
    std::array<std::string, threads> expected;
    for (int t = 0; t < threads; ++t) {
        // The expected texts are made one after another before any worker starts, so they can't be
        // affected by parallel runs.
        tintara engine;
        engine.load_legacy_preset(t * 3);
        expected[t] = engine.generate_lut_cube(tintara_settings{}, 17) +
                      engine.generate_lut_vlt(tintara_settings{}, 17);
    }
    // One slot per thread, written by that thread alone and read after the joins, so no lock is
    // needed.
    std::array<int, threads> mismatches{};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The index is captured by value because the loop goes on changing it. The two arrays are
        // captured by reference and outlive the workers, which are joined below.
        workers.emplace_back([t, &expected, &mismatches] {
            tintara engine;
            engine.load_legacy_preset(t * 3);
            // Repeating the export makes it likelier that the threads overlap, so state shared
            // between engines has more chances to show.
            for (int round = 0; round < 6; ++round) {
                const auto text = engine.generate_lut_cube(tintara_settings{}, 17) +
                                  engine.generate_lut_vlt(tintara_settings{}, 17);
                mismatches[t] += text != expected[t];
            }
        });
    }
    for (auto& w : workers) w.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}
