// Test of tintara-tool runtime-smoke: 120 headless frames through the transfer threads with a .cube LUT
// loaded on a worker, every frame matching its CPU reference; a LUT that cannot load; and its usage errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "kwel/system/lut_cache.h"
#include "tests/support/env_override.h"
#include "tests/support/tool_runner.h"

namespace {

TEST(RuntimeSmokeTool, HundredTwentyFramesWithALutAllMatch) {
    const auto home = std::filesystem::path(testing::TempDir()) / "runtime_smoke";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    const auto cube = home / "grade.cube";
    {
        std::ofstream f(cube);
        const int n = 9;
        f << "TITLE \"grade\"\nLUT_3D_SIZE " << n << "\n";
        char line[96];
        for (int b = 0; b < n; ++b)
            for (int g = 0; g < n; ++g)
                for (int r = 0; r < n; ++r) {
                    std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", std::pow(r / 8.0, 0.8), g / 8.0,
                                  b / 8.0 * 0.7);
                    f << line;
                }
    }
    const ToolResult r =
        run_tintara_tool(home, "runtime-smoke --frames 120 --size 64x36 --lut '" + cube.string() + "'");
    std::filesystem::remove(kwel::system::get_lut_cache_filename(cube.c_str()));  // written by the LUT load
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("frames=120 uploads=120 downloads=120 mismatches=0 lut=ready"), std::string::npos)
        << r.out;
}

// The frames still run and match, but a LUT that was asked for and never became ready fails the run; the
// runtime's log is kept (in the temporary folder) and named.
TEST(RuntimeSmokeTool, LutThatCannotLoadFailsTheRunWithItsReason) {
    const auto home = std::filesystem::path(testing::TempDir()) / "runtime_smoke_bad_lut";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    std::ofstream(home / "broken.cube") << "LUT_3D_SIZE 2\n0 0 0\n";
    const test_support::env_override tmp("TMPDIR", home.string());
    for (const char* name : {"missing.cube", "broken.cube"}) {
        const ToolResult r = run_tintara_tool(
            home, "runtime-smoke --frames 2 --size 16x8 --lut '" + (home / name).string() + "'");
        EXPECT_EQ(r.status, 1) << name << ": " << r.err;
        EXPECT_NE(r.out.find("frames=2 uploads=2 downloads=2 mismatches=0 lut=none"), std::string::npos)
            << name << ": " << r.out;
        EXPECT_NE(r.err.find("runtime-smoke: the LUT did not load"), std::string::npos)
            << name << ": " << r.err;
        EXPECT_NE(r.err.find("the runtime's log is " + home.string()), std::string::npos)
            << name << ": " << r.err;
    }
}

TEST(RuntimeSmokeTool, UsageErrorsNameTheOption) {
    const auto home = std::filesystem::path(testing::TempDir()) / "runtime_smoke_usage";
    std::filesystem::create_directories(home);
    for (const char* args : {"--frames 0", "--size 10", "--size 0x5", "--bogus 1", "--lut"}) {
        const ToolResult r = run_tintara_tool(home, std::string("runtime-smoke ") + args);
        EXPECT_EQ(r.status, 2) << args;
        const std::string option = std::string(args).substr(0, std::string(args).find(' '));
        EXPECT_NE(r.err.find(option), std::string::npos) << args << ": " << r.err;
    }
    const ToolResult help = run_tintara_tool(home, "runtime-smoke --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--frames N"), std::string::npos);
}

}  // namespace
