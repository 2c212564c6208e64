// tintara-tool cpu-code: raw buffers in and out, size checks and usage errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/tool_runner.h"

namespace {

TEST(cpu_code_tool, codes_a_raw_buffer_and_checks_its_size) {
    const char* base = std::getenv("TEST_TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/cpu_code_XXXXXX";
    std::filesystem::create_directories(std::filesystem::path(pattern).parent_path());
    const std::filesystem::path dir = mkdtemp(pattern.data());
    const int w = 256, h = 128;
    std::ofstream(dir / "black.raw", std::ios::binary) << std::string(w * h * 4, '\0');
    auto r =
        run_tintara_tool(dir, "cpu-code --in " + (dir / "black.raw").string() + " --out " +
                                  (dir / "out.raw").string() + " --size 256x128 --channels 4 --format u8");
    ASSERT_EQ(r.status, 0) << r.err;
    std::stringstream s;
    s << std::ifstream(dir / "out.raw", std::ios::binary).rdbuf();
    const std::string out = s.str();
    ASSERT_EQ(out.size(), static_cast<std::size_t>(w * h * 4));
    const auto* p = reinterpret_cast<const unsigned char*>(out.data()) + 4 * (64 * w + 200);
    EXPECT_EQ(p[0], 160);
    EXPECT_EQ(p[1], 61);
    EXPECT_EQ(p[2], 181);
    EXPECT_EQ(p[3], 255);

    r = run_tintara_tool(dir, "cpu-code --in " + (dir / "black.raw").string() + " --out " +
                                  (dir / "o2.raw").string() + " --size 256x128 --channels 3 --format u8");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("bytes"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "o2.raw"));

    for (const char* bad : {"--size 0x5", "--channels 5", "--format f16", "--colour 1"}) {
        r = run_tintara_tool(
            dir, std::string("cpu-code --in a --out b --size 2x2 --channels 4 --format u8 ") + bad);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find(std::string(bad).substr(0, std::string(bad).find(' '))), std::string::npos)
            << bad << ": " << r.err;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
