// Test of tintara-tool render-demo: every PNG is written at its size and shows a picture, not a flat fill.
#include <gtest/gtest.h>

#include <stb_image.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/tool_runner.h"

namespace {

// Runs render-demo once into a folder of its own, then decodes each expected PNG and checks its
// size, its contrast and its mention in the tool's output.
TEST(RenderDemoTool, WritesEveryPassAndTheInterfaceFrame) {
    const auto home = std::filesystem::path(testing::TempDir()) / "render_demo";
    // Removes the results of an earlier run, so that every PNG found below was written by this
    // one.
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    const ToolResult r = run_tintara_tool(home, "render-demo --out '" + (home / "out").string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    struct expected {
        const char* name;
        int width, height;
    };
    const expected files[] = {
        {"test_picture", 640, 360},       {"convert_flip_letterbox", 480, 480},
        {"convert_rotate_cw", 360, 640},  {"downsample_filter0", 256, 144},
        {"downsample_filter3", 256, 144}, {"downsample_filter5", 256, 144},
        {"gaussian_blur", 640, 360},      {"lut_3d", 640, 360},
        {"lut_tetrahedral", 640, 360},    {"lut_1d", 640, 360},
        {"geometry", 640, 360},           {"imgui_demo", 900, 700},
    };
    for (const expected& e : files) {
        const auto path = home / "out" / (std::string(e.name) + ".png");
        int w = 0, h = 0, n = 0;
        // Asking for 4 channels makes the buffer w * h * 4 bytes long whatever the file stores; n
        // receives the file's own channel count.
        unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 4);
        // Stops the test here, since the lines below read through px.
        ASSERT_NE(px, nullptr) << path;
        EXPECT_EQ(w, e.width) << e.name;
        EXPECT_EQ(h, e.height) << e.name;
        // Takes the lowest and highest byte over all channels; size_t(w) makes the product be
        // computed in size_t rather than int.
        const auto [lo, hi] = std::minmax_element(px, px + size_t(w) * h * 4);
        EXPECT_GT(*hi - *lo, 100) << e.name << " is flat";
        stbi_image_free(px);
        EXPECT_NE(r.out.find(path.string()), std::string::npos) << "the tool lists " << e.name;
    }
}

}  // namespace
