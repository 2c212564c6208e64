// End-to-end runs of the RemoteTintara program under the test run's display: fed by tintara-tool publish
// on the transmit endpoint it shows the frames colour-coded with its legend; started with "--transmitter"
// it shows what the transmit plug-in sends while the test editor plays; started with "connect" it shows
// what the OpenFX plug-in publishes while the test host renders as DaVinci Resolve. All are checked on
// the viewer's own screenshot.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <stb_image.h>

#include "tests/support/child_process.h"
#include "tests/support/endpoint_lock.h"

namespace {

namespace fs = std::filesystem;

struct image {
    int w = 0, h = 0;
    std::vector<unsigned char> rgba;
    const unsigned char* at(int x, int y) const { return &rgba[(size_t(y) * w + x) * 4]; }
};

image load_png(const fs::path& path) {
    image img;
    int channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &img.w, &img.h, &channels, 4);
    if (data) img.rgba.assign(data, data + size_t(img.w) * img.h * 4), stbi_image_free(data);
    return img;
}

// Distinct colours along a column between two heights.
std::size_t colours_in_column(const image& img, int x, int y0, int y1) {
    std::set<uint32_t> seen;
    for (int y = y0; y < y1; ++y) {
        const unsigned char* p = img.at(x, y);
        seen.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
    return seen.size();
}

// Distinct colours of every fourth pixel across the middle row, leaving out a tenth at each side.
std::size_t colours_across_middle(const image& img) {
    std::set<uint32_t> seen;
    for (int x = img.w / 10; x < img.w * 9 / 10; x += 4) {
        const unsigned char* p = img.at(x, img.h / 2);
        seen.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
    return seen.size();
}

class ViewerProgram : public test_support::FixedEndpointTest {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        const char* tmp = std::getenv("TEST_TMPDIR");
        m_folder =
            fs::path(tmp ? tmp : "/tmp") / ("viewer_program_" + std::to_string(getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        if (const char* home = std::getenv("HOME")) m_saved_home = home;
        setenv("HOME", m_folder.c_str(), 1);  // the children keep their logs and configuration here
    }
    void TearDown() override {
        if (!m_saved_home.empty()) setenv("HOME", m_saved_home.c_str(), 1);
        if (!m_folder.empty()) fs::remove_all(m_folder);
    }

    // Runs the viewer for `ms` with the start-up word; its screenshot.
    image run_viewer(const std::string& word, int ms) {
        const fs::path shot = m_folder / "viewer.png";
        test_support::child_process viewer({TINTARA_BINARY_DIR "/bin/RemoteTintara", word, "--quit-after-ms",
                                            std::to_string(ms), "--screenshot", shot.string()});
        std::string output;
        EXPECT_EQ(viewer.finish(&output), 0) << output;
        return load_png(shot);
    }

    fs::path m_folder;
    std::string m_saved_home;
};

TEST_F(ViewerProgram, TransmitterFramesAreShownColourCodedWithTheLegend) {
    test_support::child_process publisher({TINTARA_BINARY_DIR "/bin/tintara-tool", "publish", "--id",
                                           "qel_transmit", "--frames", "800", "--width", "320", "--height",
                                           "180", "--format", "RGB8U", "--interval-ms", "20"});
    // Time for a viewer that starts slowly on a loaded machine; the publisher outlasts it.
    const image shot = run_viewer("--transmitter", 8000);
    ASSERT_GT(shot.w, 200);
    // Below the menu bar the picture fills the width; the legend's bar sits at its left edge.
    const int y0 = shot.h / 5, y1 = shot.h * 4 / 5;
    // The test pattern repeats in every row and varies along it.
    EXPECT_GT(colours_across_middle(shot), 4u) << "no picture";
    EXPECT_GT(colours_in_column(shot, 30 * shot.w / 1600, y0, y1), 8u) << "no legend";
}

// The transmit plug-in itself, driven by the test editor, feeds the viewer. The editor's frames vary along
// both axes (red x + y, green y, blue x + n), so the coded picture changes down a column too.
TEST_F(ViewerProgram, TransmitterStartShowsTheFramesOfTheTransmitPlugIn) {
    test_support::child_process editor(
        {TINTARA_BINARY_DIR "/bin/tintara-transmithost", "play", "--plugin",
         TINTARA_BINARY_DIR "/plugins/TintaraTransmitter.bundle/Contents/Linux-x86-64/TintaraTransmitter.so",
         "--frames", "450", "--fps", "50", "--width", "320", "--height", "180", "--audio-channels", "2"});
    const image shot = run_viewer("--transmitter", 8000);
    EXPECT_EQ(editor.finish(), 0) << editor.transcript();  // every call answered 0, nothing left behind
    ASSERT_GT(shot.w, 200);
    const int y0 = shot.h / 5, y1 = shot.h * 4 / 5;
    EXPECT_GT(colours_across_middle(shot), 4u) << "no picture";
    EXPECT_GT(colours_in_column(shot, shot.w / 2, y0, y1), 4u) << "the picture does not change down a column";
    EXPECT_GT(colours_in_column(shot, 30 * shot.w / 1600, y0, y1), 8u) << "no legend";
}

TEST_F(ViewerProgram, ConnectShowsWhatThePlugInPublishesInResolve) {
    const std::string chart = (m_folder / "chart.raw").string();
    std::string output;
    ASSERT_EQ(
        test_support::run_to_end(
            {TINTARA_BINARY_DIR "/bin/tintara-tool", "chart", "--size", "320x180", "-o", chart}, output),
        0)
        << output;
    // The host renders in runs until the viewer has taken its screenshot, so that frames arrive whenever a
    // loaded machine lets the viewer subscribe.
    std::atomic<bool> viewer_done{false};
    std::thread host([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        while (!viewer_done) {
            std::string host_output;
            test_support::run_to_end({TINTARA_BINARY_DIR "/bin/tintara-ofxhost", "render", "--bundle",
                                      TINTARA_BINARY_DIR "/plugins/Tintara4.ofx.bundle", "--in", chart,
                                      "--out", (m_folder / "out.raw").string(), "--size", "320x180", "--path",
                                      "cpu", "--host-name", "DaVinciResolve", "--frames", "100"},
                                     host_output);
        }
    });
    const image shot = run_viewer("connect", 9000);
    viewer_done = true;
    host.join();
    ASSERT_GT(shot.w, 200);
    // The chart's grey ramp runs across the picture's top half.
    const int y = shot.h * 2 / 5;
    std::set<int> reds;
    for (int x = shot.w / 10; x < shot.w * 9 / 10; x += 8) reds.insert(shot.at(x, y)[0]);
    EXPECT_GT(reds.size(), 20u) << "no ramp from the plug-in";
}

}  // namespace
