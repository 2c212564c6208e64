// The installed tree under the test display with the build tree's library folder hidden: the viewer that
// the configuration application carries shows the frames of the installed tintara-tool, and the installed
// plug-in's preset editor opens in the test host; both are checked on their own screenshots.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <stb_image.h>

#include "installed_tree.h"
#include "tests/support/child_process.h"
#include "tests/support/endpoint_lock.h"

namespace fs = std::filesystem;

namespace {

using installed_tree::empty_folder;
using installed_tree::prefix;
using installed_tree::resources;

struct picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgba;
    explicit picture(const fs::path& png) {
        int n = 0;
        if (unsigned char* pixels = stbi_load(png.c_str(), &w, &h, &n, 4)) {
            rgba.assign(pixels, pixels + std::size_t(w) * h * 4);
            stbi_image_free(pixels);
        }
    }
    // The colour at (x, y), 8 bits a channel as one number.
    int at(int x, int y) const {
        const unsigned char* p = &rgba[(std::size_t(y) * w + x) * 4];
        return p[0] << 16 | p[1] << 8 | p[2];
    }
    // Distinct colours (5 bits a channel) in a rectangle.
    std::size_t colours(int x0, int y0, int x1, int y1) const {
        std::set<int> seen;
        for (int y = y0; y < std::min(y1, h); ++y)
            for (int x = x0; x < std::min(x1, w); ++x) seen.insert(at(x, y) >> 3 & 0x1f1f1f);
        return seen.size();
    }
};

class InstalledDisplay : public test_support::FixedEndpointTest {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        m_dir = fs::path(testing::TempDir()) / ("installed_display_" + std::to_string(getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        if (const char* home = std::getenv("HOME")) m_saved_home = home;
        setenv("HOME", m_dir.c_str(), 1);  // the programs keep their logs and configuration here
    }
    void TearDown() override {
        if (!m_saved_home.empty()) setenv("HOME", m_saved_home.c_str(), 1);
        if (!m_dir.empty()) fs::remove_all(m_dir);
    }

    fs::path m_dir;
    std::string m_saved_home;
};

TEST_F(InstalledDisplay, CarriedViewerShowsTheInstalledToolsChart) {
    test_support::child_process publisher(
        installed_tree::without_build_tree((prefix() / "bin/tintara-tool").string(),
                                           {"publish-chart", "--id", "qel_transmit", "--width", "320",
                                            "--height", "180", "--fps", "25", "--seconds", "20"},
                                           empty_folder()));
    const fs::path shot = m_dir / "viewer.png";
    std::string out;
    ASSERT_EQ(
        installed_tree::run_without_build_tree(
            (resources() / "RemoteTintara.app/Contents/MacOS/RemoteTintara").string(),
            {"--transmitter", "--quit-after-ms", "8000", "--screenshot", shot.string()}, empty_folder(), out),
        0)
        << out;
    // The chart's ramp above its patches: the picture changes down most columns between a third and two
    // thirds of the height. The viewer's own picture without frames is the same all the way down.
    const picture viewer(shot);
    ASSERT_GT(viewer.w, 200) << shot;
    int differing = 0, columns = 0;
    for (int x = viewer.w / 10; x < viewer.w * 9 / 10; x += 8, ++columns)
        differing += viewer.at(x, viewer.h / 3) != viewer.at(x, viewer.h * 2 / 3);
    EXPECT_GT(differing, columns / 2) << "no chart in " << shot;
}

TEST_F(InstalledDisplay, InstalledPlugInOpensItsPresetEditor) {
    const auto bundle = resources() / "Tintara4.ofx.bundle";
    const fs::path chart = m_dir / "chart.raw", shot = m_dir / "editor.png", script = m_dir / "script.txt";
    std::string out;
    ASSERT_EQ(installed_tree::run_without_build_tree((prefix() / "bin/tintara-tool").string(),
                                                     {"chart", "--size", "320x180", "-o", chart.string()},
                                                     empty_folder(), out),
              0)
        << out;
    std::ofstream(script) << "wait 3\nscreenshot " << shot.string() << "\npress Save & Close\n";
    // The test host maps the bundle's own libraries: its folder is the only library path.
    ASSERT_EQ(installed_tree::run_without_build_tree(
                  TINTARA_BINARY_DIR "/bin/tintara-ofxhost",
                  {"params", "--bundle", bundle.string(), "--in", chart.string(), "--size", "320x180",
                   "--press", "param_preset_edit", "--editor-script", script.string()},
                  bundle / "Contents/Linux-x86-64", out),
              0)
        << out;
    // The editor's window: the coded chart at the top left and the original one at the lower right.
    const picture editor(shot);
    ASSERT_EQ(editor.w, 1280) << shot;
    EXPECT_GT(editor.colours(10, 50, 320, 220), 20u) << "no coded frame in " << shot;
    EXPECT_GT(editor.colours(970, 500, 1270, 700), 20u) << "no original frame in " << shot;
}

}  // namespace
