// The viewer capturing the test run's X display in a headless window: frames arrive through the pool, the
// picture is never dimmed, and after a disconnection every slot of the pool comes back.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kwel/app/shell_state.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window_system.h"
#include "remote/screen_capture_source.h"
#include "remote/timed_viewer.h"

namespace {

TEST(ViewerCapture, CapturedFramesAreShownUndimmed) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    auto& application = appkit::Application::sharedApplication();
    application.setWindowSystem(appkit::make_headless_window_system(
        {{CGRectMake(0, 0, 1920, 1080), CGRectMake(0, 0, 1920, 1080), 1.0}}));
    application.setFramePacing(false);
    application.setTerminateExits(false);

    bool connected = false, running_at_finish = false;
    std::uint32_t tint = 0;
    qel::timed_run script;
    script.run_ms = 20000;
    script.each_frame = [&](qel::MainView& v) {
        if (!connected) {
            v.capture_fps = 0;  // as fast as the display allows
            v.connect_screen_capture();
            connected = true;
        }
    };
    bool disconnected = false;
    script.finish_when = [&](qel::MainView& v) {
        if (!disconnected) {
            if (v.frames_swapped < 3) return false;
            tint = qel::picture_tint(v.device, v.client != nullptr, v.silence_ms());
            running_at_finish = v.device == qel::ConnectDevice::ScreenCapture && v.capture_source != nullptr;
            v.disconnect();
            disconnected = true;
        }
        // The uploads in flight complete and give their slots back.
        return v.pool.free_count() == 16;
    };
    qel::timed_viewer viewer(script);
    kwel::app_settings settings;
    settings.title = "capture test";
    settings.window_w = 640;
    settings.window_h = 360;
    settings.secondary_window = false;
    kwel::app::run(viewer, settings);
    kwel::shell::g_main_wnd.reset();
    EXPECT_TRUE(running_at_finish);
    EXPECT_GE(viewer.view.frames_swapped, 3u);
    EXPECT_EQ(tint, qel::k_tint_live);
    EXPECT_EQ(viewer.view.frame_header.bytes_per_pixel, 4u);
    EXPECT_FALSE(viewer.view.capture_source);
    EXPECT_EQ(viewer.view.pool.free_count(), 16u) << "a slot was lost in the hand-off";
}

}  // namespace
