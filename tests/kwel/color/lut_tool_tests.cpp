// tintara-tool lut and icc commands: outputs, exit codes, and files that OpenColorIO's checker accepts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "color_test_support.h"
#include "tests/support/tool_runner.h"

namespace {

// Runs the tool as a child process through run_tintara_tool and judges it by exit status, stdout
// and stderr. Status 0 means done, 1 means the data or file could not be used, and 2 means the
// command line itself was wrong. Files pass from one command to the next inside a temp_folder made
// for each test, so identity must write id.cube before info, lookup or smooth can read it. The
// second test hands the written files to ociochecklut, and the last covers the icc command.
TEST(lut_tool, identity_info_lookup_and_refusals) {
    color_tests::temp_folder dir;
    auto r = run_tintara_tool(dir.path(), "lut identity 5 " + dir.file("id.cube"));
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_tintara_tool(dir.path(), "lut info " + dir.file("id.cube"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "size=5 kind=3d\nfirst 0.000000 0.000000 0.000000\nlast 1.000000 1.000000 1.000000\n");
    r = run_tintara_tool(dir.path(), "lut lookup " + dir.file("id.cube") + " 10 128 255");
    EXPECT_EQ(r.out, "10 128 255\n");
    // With 5 points the lattice steps are 63.75 apart in 8-bit terms. Nearest moves 10 (position
    // 0.16) to point 0, while 128 (position 2.008) goes to point 2, which is 127.5 and prints as
    // 128.
    r = run_tintara_tool(dir.path(), "lut lookup " + dir.file("id.cube") + " 10 128 255 --mode nearest");
    EXPECT_EQ(r.out, "0 128 255\n");

    // Size 2 needs 2*2*2 = 8 entries and the file holds two, so loading must fail and report both
    // counts.
    color_tests::write_text(dir.file("short.cube"), "LUT_3D_SIZE 2\n0 0 0\n1 1 1\n");
    r = run_tintara_tool(dir.path(), "lut info " + dir.file("short.cube"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("only 2 of 8 entries"), std::string::npos) << r.err;
    color_tests::write_text(dir.file("none.cube"), "TITLE \"x\"\n");
    r = run_tintara_tool(dir.path(), "lut info " + dir.file("none.cube"));
    // A file without a size line still gets its summary on stdout, but the status tells scripts
    // that there is no table.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "size=0 kind=none\n");
    r = run_tintara_tool(dir.path(), "lut lookup " + dir.file("short.cube") + " 1 2 3");
    EXPECT_EQ(r.status, 1);

    // Each row pairs a faulty command line with the text its error must name. f.cube and a.cube
    // are not created here, so status 2 rather than 1 also shows that arguments are judged before
    // files are opened. In the last row --to takes the first 1 as its type, which leaves 1 1 x as
    // the colour.
    const struct {
        const char* args;
        const char* names;
    } usage[] = {{"lut identity 1 x.cube", "SIZE"},
                 {"lut lookup f.cube 1 2 300", "300"},
                 {"lut lookup f.cube 1 2 3 --mode cubic", "cubic"},
                 {"lut smooth a.cube b.cube --sigma-sat x", "--sigma-sat"},
                 {"lut smooth a.cube b.cube --colour 1", "--colour"},
                 {"icc transform --from srgb 1 1 1", "--to"},
                 {"icc transform --from srgb --to 1 1 1 x", "x"}};
    for (const auto& u : usage) {
        r = run_tintara_tool(dir.path(), u.args);
        EXPECT_EQ(r.status, 2) << u.args;
        EXPECT_NE(r.err.find(u.names), std::string::npos) << u.args << ": " << r.err;
    }
    // Asking for help is a success and prints to stdout, unlike the usage errors above, which go
    // to stderr.
    for (const char* help : {"lut info -h", "lut smooth --help", "icc --help", "cpu-code -h"}) {
        r = run_tintara_tool(dir.path(), help);
        EXPECT_EQ(r.status, 0) << help;
        EXPECT_NE(r.out.find("usage"), std::string::npos) << help;
    }
}

TEST(lut_tool, written_files_pass_the_opencolorio_checker) {
    if (std::system("command -v ociochecklut >/dev/null 2>&1") != 0) GTEST_SKIP() << "ociochecklut missing";
    color_tests::temp_folder dir;
    ASSERT_EQ(run_tintara_tool(dir.path(), "lut identity 17 " + dir.file("id.cube")).status, 0);
    ASSERT_EQ(run_tintara_tool(dir.path(), "lut smooth " + dir.file("id.cube") + " " + dir.file("sm.cube") +
                                               " --sigma-sat 2 --sigma-neutral 1 --chroma-threshold 0.4 "
                                               "--range-sigma 0.2")
                  .status,
              0);
    for (const char* name : {"id.cube", "sm.cube"}) {
        // The probe colour falls on lattice points 4, 8 and 12 of the 17-point table. Both output
        // streams go to o.txt so that a failure message can show them.
        const std::string cmd =
            "ociochecklut '" + dir.file(name) + "' 0.25 0.5 0.75 > '" + dir.file("o.txt") + "' 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << name << ": " << color_tests::read_text(dir.file("o.txt"));
    }
    // Each pass of the loop overwrites o.txt, so this reads the result for sm.cube. Smoothing may
    // shift 0.25 a little, hence the short prefix.
    EXPECT_NE(color_tests::read_text(dir.file("o.txt")).find("0.2"), std::string::npos);
}

TEST(icc_tool, transforms_between_builtin_types_by_name_or_number) {
    color_tests::temp_folder dir;
    auto r = run_tintara_tool(dir.path(), "icc transform --from srgb --to rec709_rec1886 0.5 0.5 0.5");
    ASSERT_EQ(r.status, 0) << r.err;
    // sRGB 0.5 is about 0.214 in linear light, and 0.214^(1/2.4) is about 0.526.
    EXPECT_EQ(r.out.substr(0, 5), "0.526");
    r = run_tintara_tool(dir.path(), "icc transform --from 0 --to 0 0.25 0.5 0.75");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 8), "0.250000");
    // A --to value may also be a profile path. The arguments are well formed, so a missing file
    // gives status 1, not 2.
    r = run_tintara_tool(dir.path(), "icc transform --from srgb --to " + dir.file("missing.icc") + " 1 1 1");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.icc"), std::string::npos);
}

}  // namespace
