// Whole runs of the viewer in a headless window, fed over the fixed endpoints: frames from the OpenFX
// source shown as sent in both orientations, transmitter frames colour-coded with the legend, "No signal"
// and dimming after 2000 ms of silence and the recovery, and a hostile publisher that leaves every pool
// slot free. Pixels are read from the shell's screenshot of the presented frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "kwel/app/shell_state.h"
#include "kwel/network/server_zmq.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window_system.h"
#include "qel/common/tintara.h"
#include "remote/timed_viewer.h"
#include "remote/tintara_program.h"
#include "tests/support/child_process.h"
#include "tests/support/endpoint_lock.h"

namespace {

namespace kn = kwel::network;
using qel::ConnectDevice;

struct rgb {
    int r, g, b;
};

// Window size in points. The picture rectangle, the sampling positions and the screenshot's scale
// are all worked out from it.
constexpr int k_window_w = 640, k_window_h = 360;

// A w x h RGBA8 frame: the top half in `top`, the bottom half in `bottom`.
std::vector<uint8_t> two_halves(int w, int h, rgb top, rgb bottom) {
    // Widening to size_t before the multiplication keeps the byte count from overflowing int on
    // large frames.
    std::vector<uint8_t> p(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        // An odd height gives the extra row to the bottom: with h = 9, rows 0 to 3 are top and
        // rows 4 to 8 bottom.
        const rgb c = y < h / 2 ? top : bottom;
        for (int x = 0; x < w; ++x) {
            uint8_t* q = &p[(size_t(y) * w + x) * 4];
            q[0] = uint8_t(c.r), q[1] = uint8_t(c.g), q[2] = uint8_t(c.b), q[3] = 255;
        }
    }
    return p;
}

// Owns one server for as long as the object lives, so destroying it ends all traffic from that
// endpoint; the silence test relies on this.
class publisher {
public:
    explicit publisher(const char* id)
        : m_server(id, kn::server_zmq_type::ipc, kn::server_zmq_client_tracking::tracking_off) {}
    // The header describes tightly packed RGBA8, so pixels must hold w * h * 4 bytes, as
    // two_halves returns.
    void send(int w, int h, const std::vector<uint8_t>& pixels, bool flip = false) {
        kn::image_header header;
        header.width = uint32_t(w);
        header.height = uint32_t(h);
        header.bytes_per_pixel = 4;
        if (flip) header.flags = kn::frame_flags::flip_y;
        m_server.send_data(header, pixels.data(), pixels.size());
    }

private:
    kn::server_zmq m_server;
};

class ViewerRun : public test_support::FixedEndpointTest {
protected:
    // HOME is saved before it is replaced, and the folder is emptied first so that nothing left by
    // an earlier run can influence this one.
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) m_saved_home = home;
        m_home = std::filesystem::path(testing::TempDir()) /
                 ("viewer_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(m_home);
        std::filesystem::create_directories(m_home);
        setenv("HOME", m_home.c_str(), 1);
        auto& application = appkit::Application::sharedApplication();
        application.setWindowSystem(appkit::make_headless_window_system(
            {{CGRectMake(0, 0, 1920, 1080), CGRectMake(0, 0, 1920, 1080), 1.0}}));
        application.setFramePacing(false);
        // The tests check the viewer after its run has ended, so terminating the application must
        // not end the process.
        application.setTerminateExits(false);
    }
    void TearDown() override {
        // The shell's main window is global and outlives run(), so it is released here before the
        // next test builds its own.
        kwel::shell::g_main_wnd.reset();
        if (m_saved_home) setenv("HOME", m_saved_home->c_str(), 1);
    }

    // Runs the viewer to its end; the run gives up after 20 s.
    void run(qel::timed_viewer& viewer, ConnectDevice source) {
        // The source is set before the application starts, since run() below only returns once the
        // viewer has finished.
        viewer.view.set_startup_connection(source);
        kwel::app_settings settings;
        settings.title = "viewer test";
        settings.window_w = k_window_w;
        settings.window_h = k_window_h;
        settings.secondary_window = false;
        kwel::app::run(viewer, settings);
        // ASSERT macros need a function returning void. A failure here leaves only this helper,
        // and the calling test goes on.
        ASSERT_FALSE(viewer.screenshot_pixels().empty()) << "no screenshot was taken";
    }

    // The screenshot's pixel at a point of the window (points).
    static rgb pixel(const qel::timed_viewer& viewer, float x, float y) {
        // The screenshot may have more pixels than the window has points: at 1280 pixels wide the
        // scale is 2, and point (30, 100) reads pixel (60, 200). The width's scale serves both
        // axes.
        const float scale = float(viewer.screenshot_width()) / k_window_w;
        const auto px = uint32_t(x * scale), py = uint32_t(y * scale);
        const uint8_t* p = &viewer.screenshot_pixels()[(size_t(py) * viewer.screenshot_width() + px) * 4];
        return {p[0], p[1], p[2]};
    }

    // The picture's rectangle for a frame of w x h in the finished view.
    static qel::picture_rect picture(const qel::timed_viewer& viewer, int w, int h) {
        // The picture is fitted below the menu bar when that is shown, so the bar's height has to
        // be left out for samples to land on the picture.
        const float top = viewer.view.show_menu_bar ? float(viewer.view.menu_bar_height) : 0.0f;
        return qel::fit_picture(k_window_w, k_window_h, top, float(w), float(h));
    }

    std::filesystem::path m_home;
    // Empty when HOME was not set at all, which differs from HOME being set to an empty string.
    std::optional<std::string> m_saved_home;
};

void expect_colour(rgb got, rgb expected, int tolerance, const char* what) {
    EXPECT_NEAR(got.r, expected.r, tolerance) << what;
    EXPECT_NEAR(got.g, expected.g, tolerance) << what;
    EXPECT_NEAR(got.b, expected.b, tolerance) << what;
}

// Red differs by 190 and blue by 210 between the halves, so neither exchanged halves nor exchanged
// channels can pass a tolerance of 2.
constexpr rgb k_top{200, 40, 10}, k_bottom{10, 60, 220};

TEST_F(ViewerRun, OpenFxFramesAreShownAsSentInBothOrientations) {
    for (const bool flip : {false, true}) {
        // Made anew for each orientation; the viewer, declared later, is destroyed before it at
        // the end of the pass.
        publisher pub("qel");
        const auto frame = two_halves(8, 4, k_top, k_bottom);
        qel::timed_run script;
        script.run_ms = 20000;
        // Sending repeatedly, not once, means a frame published before the viewer has subscribed
        // does no harm.
        script.each_frame = [&](qel::MainView&) { pub.send(8, 4, frame, flip); };
        script.finish_when = [](qel::MainView& v) { return v.frames_swapped >= 3; };
        qel::timed_viewer viewer(script);
        run(viewer, ConnectDevice::Ofx);
        ASSERT_GE(viewer.view.frames_swapped, 3u);
        const qel::picture_rect r = picture(viewer, 8, 4);
        const float cx = r.x + r.width / 2;
        // At 0.2 and 0.8 of the height the samples fall in frame rows 0 and 3 of 4, clear of the
        // edge between the halves where scaling could mix the colours.
        const rgb upper = pixel(viewer, cx, r.y + r.height * 0.2f);
        const rgb lower = pixel(viewer, cx, r.y + r.height * 0.8f);
        // Not re-coded: the OpenFX plug-in's pictures arrive coded already.
        expect_colour(upper, flip ? k_bottom : k_top, 2, flip ? "flipped, upper half" : "upper half");
        expect_colour(lower, flip ? k_top : k_bottom, 2, flip ? "flipped, lower half" : "lower half");
    }
}

TEST_F(ViewerRun, TransmitterFramesAreColourCodedWithTheLegend) {
    publisher pub("qel_transmit");
    const rgb grey{128, 128, 128};
    const auto frame = two_halves(64, 36, grey, grey);
    qel::timed_run script;
    script.run_ms = 20000;
    script.each_frame = [&](qel::MainView&) { pub.send(64, 36, frame); };
    ConnectDevice device_shown = ConnectDevice::None;
    script.finish_when = [&](qel::MainView& v) {
        // Recorded while the run is still going, because closing the window sets the device back
        // to None.
        device_shown = v.device;
        return v.frames_swapped >= 3;
    };
    qel::timed_viewer viewer(script);
    run(viewer, ConnectDevice::Transmitter);
    ASSERT_EQ(device_shown, ConnectDevice::Transmitter);
    EXPECT_EQ(viewer.view.device, ConnectDevice::None) << "the window's close disconnects";

    // The expected colour from the engine's table for built-in preset 0 at the grey's level.
    qel::tintara engine;
    engine.load_legacy_preset(0);
    qel::tintara_settings settings;
    // 1024 entries of four floats each.
    std::vector<float> table(4096);
    engine.process(settings, table.data());
    const float level = qel::shaders::tintara_level(0, 128 / 255.0f, 128 / 255.0f, 128 / 255.0f);
    // Entry i has its centre at (i + 0.5) / 1024, hence the half. A level of 0.5 gives x = 511.5,
    // an equal blend of entries 511 and 512.
    const float x = level * 1024.0f - 0.5f;
    const int i = int(x);
    const float f = x - float(i);
    auto entry = [&](int k) { return table[size_t(i) * 4 + k] * (1 - f) + table[size_t(i + 1) * 4 + k] * f; };
    const float a = entry(3);
    // The table colour is laid over the grey by the interpolated alpha, then rounded to a byte:
    // 0.25 becomes 63.75 and then 64.
    auto coded = [&](int k) { return int((entry(k) * a + (128 / 255.0f) * (1 - a)) * 255.0f + 0.5f); };
    const qel::picture_rect r = picture(viewer, 64, 36);
    expect_colour(pixel(viewer, r.x + r.width * 0.6f, r.y + r.height / 2), {coded(0), coded(1), coded(2)}, 3,
                  "coded picture");
    // The legend lies over the left of the picture: its bar shows the table's many colours.
    std::vector<int> reds;
    for (int y = int(r.y) + 40; y < int(r.y + r.height) - 40; y += 4)
        reds.push_back(pixel(viewer, 30, float(y)).r);
    std::sort(reds.begin(), reds.end());
    // std::unique merges only neighbouring equal values, so the sort must come first for the size
    // to count distinct reds.
    reds.erase(std::unique(reds.begin(), reds.end()), reds.end());
    EXPECT_GT(reds.size(), 8u) << "no legend bar at the left edge";
}

TEST_F(ViewerRun, SilenceDimsThePictureAndShowsNoSignalUntilFramesReturn) {
    const rgb colour{200, 100, 50};
    const auto frame = two_halves(16, 9, colour, colour);
    for (const bool recover : {false, true}) {
        // Held by pointer so that the callback can destroy the publisher in mid-run and create
        // another.
        auto pub = std::make_unique<publisher>("qel");
        bool went_silent = false;
        uint64_t swapped_at_silence = 0;
        qel::timed_run script;
        script.run_ms = 20000;
        script.each_frame = [&](qel::MainView& v) {
            if (pub && v.frames_swapped < 2) pub->send(16, 9, frame);
            // Once went_silent is set this no longer applies, so the publisher created for the
            // recovery is kept.
            if (pub && v.frames_swapped >= 2 && !went_silent) pub.reset();  // no keep-alive either
            // The extra 200 ms lets the viewer pass its limit and draw the dimmed state before the
            // run may finish.
            if (!went_silent && v.silence_ms() >= qel::k_no_signal_ms + 200) {
                went_silent = true;
                swapped_at_silence = v.frames_swapped;
                if (recover) pub = std::make_unique<publisher>("qel");
            }
            if (went_silent && recover && pub) pub->send(16, 9, frame);
        };
        script.finish_when = [&](qel::MainView& v) {
            if (!went_silent) return false;
            // Without recovery the run ends at the silence. With it, more than two further frames
            // must be swapped and the silence be short again, so the screenshot shows the
            // recovered picture.
            return !recover || (v.frames_swapped > swapped_at_silence + 2 && v.silence_ms() < 500);
        };
        qel::timed_viewer viewer(script);
        run(viewer, ConnectDevice::Ofx);
        ASSERT_TRUE(went_silent);
        const qel::picture_rect r = picture(viewer, 16, 9);
        // Sampled near the upper left, away from the text in the centre.
        const rgb seen = pixel(viewer, r.x + r.width * 0.1f, r.y + r.height * 0.2f);
        // "No signal" is drawn in near-white at the window's centre.
        int bright = 0;
        for (int y = k_window_h / 2 - 20; y < k_window_h / 2 + 20; ++y)
            for (int x = k_window_w / 2 - 80; x < k_window_w / 2 + 80; ++x) {
                const rgb p = pixel(viewer, float(x), float(y));
                // The comparison adds 0 or 1. The picture's own colour has green 100 and blue 50,
                // so it cannot be counted as text.
                bright += p.r > 230 && p.g > 230 && p.b > 230;
            }
        if (!recover) {
            // Dimming scales each channel by 50/255, so 200, 100 and 50 become 39, 19 and 9.
            expect_colour(seen, {200 * 50 / 255, 100 * 50 / 255, 50 * 50 / 255}, 2, "dimmed picture");
            EXPECT_GT(bright, 20) << "no \"No signal\" text";
        } else {
            expect_colour(seen, colour, 2, "picture after recovery");
            EXPECT_EQ(bright, 0) << "\"No signal\" still shown";
        }
    }
}

TEST_F(ViewerRun, HostilePublisherNeitherCrashesTheViewerNorLosesASlot) {
    test_support::child_process peer({TINTARA_PYTHON,
                                      std::string(TINTARA_SOURCE_DIR) + "/tests/remote/hostile_publisher.py",
                                      "/tmp/zorvex_ipc_qel_transmit"});
    ASSERT_TRUE(peer.wait_for_line("bound")) << peer.transcript();
    std::atomic<bool> sent{false};
    // read_line waits for the peer while the viewer occupies the test's thread, so it gets its own
    // thread and reports through the atomic. Any other line leaves sent false, and the run then
    // lasts until its time limit.
    std::thread reader([&] {
        if (auto line = peer.read_line(); line && line->rfind("sent ", 0) == 0) sent = true;
    });
    uint64_t swapped_when_sent = 0;
    bool seen_sent = false;
    qel::timed_run script;
    script.run_ms = 20000;
    script.finish_when = [&](qel::MainView& v) {
        if (!sent) return false;
        // The count is taken at the first check after the peer reports, so the five-frame margin
        // covers only frames swapped from then on.
        if (!seen_sent) seen_sent = true, swapped_when_sent = v.frames_swapped;
        return v.frames_swapped > swapped_when_sent + 5;
    };
    qel::timed_viewer viewer(script);
    run(viewer, ConnectDevice::Transmitter);
    // Joined before the peer is used again, so the two threads do not work with the child process
    // at once.
    reader.join();
    peer.write_line("end");
    EXPECT_TRUE(sent.load()) << peer.transcript();
    EXPECT_EQ(peer.finish(), 0) << peer.transcript();
    EXPECT_GT(viewer.view.frames_swapped, swapped_when_sent + 5)
        << "good frames after the bad ones were shown";
    // The run's close released the transfer threads after their last completion: every slot is back.
    EXPECT_EQ(viewer.view.pool.free_count(), 16u);
    EXPECT_EQ(viewer.view.frame_header.width, 16u);
}

}  // namespace
