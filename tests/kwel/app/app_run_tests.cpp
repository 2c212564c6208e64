// Tests of the shell's runs: the close sequence as recorded calls (also with two frames in flight), quit
// inside draw, modal runs one after another, the host's SIGTERM disposition and logger, URL events, a missing
// device, the file dialogs' default owner, and the window operations an application calls.
#include <Metal/Metal.hpp>
#include <MetalCPU/testing.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>

#include "kwel/app/app_delegate.h"
#include "kwel/app/app_view_controller.h"
#include "kwel/core/file_dialogs.h"
#include "kwel/core/logger.h"
#include "kwel/system/render_system.h"
#include "kwel/system/system.h"
#include "shell_fixture.h"
#include "tests/support/log_capture.h"

using shell_test::recording_app;
using shell_test::ShellTest;
using strings = std::vector<std::string>;

namespace {
// Gives null when no main window is open or its controller is of another type. The tests call it
// from a script, which runs inside a frame while the window exists.
kwel::shell::AppViewController* main_controller() {
    return kwel::shell::g_main_wnd ? dynamic_cast<kwel::shell::AppViewController*>(
                                         kwel::shell::g_main_wnd->contentViewController())
                                   : nullptr;
}
}  // namespace

// The order of the recorded calls is the contract: the application's shutdown() still finds the
// render system, which is released after it, and the run has returned by the time the pointer is
// checked for null.
TEST_F(ShellTest, ModalCloseSequenceRunsShutdownThenReleasesThenExits) {
    struct probe : recording_app {
        bool runtime_in_shutdown = false;
        void shutdown() override {
            // Noted here because after run() the pointer is null either way, which would not tell
            // whether the release came before or after shutdown().
            runtime_in_shutdown = kwel::system::render_system::ptr != nullptr;
            recording_app::shutdown();
        }
    } probe_app;
    settings.run_modal = true;
    // The frame is counted before the script is called, so quitting at 3 gives exactly three
    // draws.
    probe_app.script = [](recording_app& a) {
        if (a.draws == 3) a.quit();
    };
    kwel::app::run(probe_app, settings);
    EXPECT_EQ(probe_app.calls, (strings{"on_entry", "init", "shutdown", "on_exit"}));
    EXPECT_EQ(probe_app.draws, 3) << "quit inside draw closes the window at the end of that frame";
    EXPECT_TRUE(probe_app.runtime_in_shutdown);
    EXPECT_EQ(kwel::system::render_system::ptr, nullptr) << "the close released the runtime";
}

TEST_F(ShellTest, QuitOnTheFirstFrameAndASecondModalRunStartsClean) {
    run_modal(1);
    EXPECT_EQ(app.draws, 1);
    // The calls and the count are cleared so that the expectations below describe the second run
    // alone.
    app.calls.clear();
    app.draws = 0;
    run_modal(4);  // the first run's quit request must not close this window at once
    EXPECT_EQ(app.draws, 4);
    EXPECT_EQ(app.calls, (strings{"on_entry", "init", "shutdown", "on_exit"}));
}

TEST_F(ShellTest, CloseWaitsForBothFramesInFlight) {
    std::vector<MTL::CommandBuffer*> slow;  // the last two frames' buffers, retained
    bool all_done_in_shutdown = false;
    struct probe : recording_app {
        std::function<void()> on_shutdown;
        void shutdown() override {
            on_shutdown();
            recording_app::shutdown();
        }
    } probe_app;
    // Runs as the first step of shutdown() and asks each kept buffer for its status at that
    // moment; checking after run() would be too late to show whether the close had waited.
    probe_app.on_shutdown = [&] {
        // Starts true and is narrowed by each buffer, so an empty list would pass as well; the
        // check that two buffers were collected rules that out.
        all_done_in_shutdown = true;
        for (MTL::CommandBuffer* b : slow)
            all_done_in_shutdown &= b->status() == MTL::CommandBufferStatusCompleted;
    };
    // Frame 1 passes undelayed, frames 2 and 3 are slowed and kept, and frame 3 also quits, so the
    // close begins while the device is still busy with both.
    probe_app.script = [&](recording_app& a) {
        if (a.draws < 2) return;
        // This frame and the next take 150 ms each on the device: both are in flight at the close.
        MTL::CommandBuffer* buffer = kwel::system::render_system::ptr->command_buffer;
        mtl_cpu::testing::delay_command_buffer(buffer, std::chrono::milliseconds(150));
        // The extra reference keeps the buffer valid until its status is read in shutdown() and
        // after the run; the loop at the end of the test gives it back.
        slow.push_back(buffer->retain());
        if (a.draws == 3) a.quit();
    };
    settings.run_modal = true;
    kwel::app::run(probe_app, settings);
    ASSERT_EQ(slow.size(), 2u);
    EXPECT_TRUE(all_done_in_shutdown) << "shutdown ran before the frames in flight had completed";
    for (MTL::CommandBuffer* b : slow) b->release();
}

TEST_F(ShellTest, NormalRunClosesThroughTheSameSequenceAndEnds) {
    app.script = [](recording_app& a) {
        if (a.draws == 2) a.quit();
    };
    settings.secondary_window = false;
    kwel::app::run(app, settings);
    EXPECT_EQ(app.calls, (strings{"on_entry", "init", "shutdown", "on_exit"}));
    EXPECT_EQ(app.draws, 2);
}

// The plug-in's editor runs modally inside a host that logs on its own: closing it releases the runtime but
// leaves the host's logger working. A standalone program's close releases everything, the logger last.
TEST_F(ShellTest, ModalCloseKeepsTheHostsLoggerAndANormalCloseStopsIt) {
    {
        // The capture lives only in this block, so the lines of the modal run cannot be counted
        // for the standalone run that follows.
        LogCapture host;
        run_modal(2);
        EXPECT_FALSE(kwel::system::is_initialized());
        kwel::core::log()->info("host logs after the editor closed");
        EXPECT_EQ(host.count("info host logs after the editor closed"), 1);
        EXPECT_EQ(host.count("info Shutting down the logger."), 0);
    }
    LogCapture standalone;
    // The script below compares for equality, so a count left at 2 by the first run would step
    // past it and the window would not be asked to close.
    app.draws = 0;
    app.script = [](recording_app& a) {
        if (a.draws == 2) a.quit();
    };
    settings.run_modal = false;
    settings.secondary_window = false;
    kwel::app::run(app, settings);
    EXPECT_FALSE(kwel::system::is_initialized());
    EXPECT_EQ(standalone.count("info Shutting down the logger."), 1);
    EXPECT_FALSE(kwel::core::is_logger_started());
}

// The shell's window owns the file dialogs while it is open; after it has closed a dialog names no owner.
TEST_F(ShellTest, MainWindowOwnsTheFileDialogsOnlyWhileOpen) {
    for (const bool modal : {true, false}) {
        // Kept as plain addresses because the window has gone when they are compared; they are not
        // dereferenced.
        void *window = nullptr, *owner_while_open = nullptr;
        app.draws = 0;
        app.script = [&](recording_app& a) {
            window = kwel::shell::g_main_wnd.get();
            owner_while_open = kwel::core::file_dialogs::get_default_parent_handle();
            if (a.draws == 2) a.quit();
        };
        settings.run_modal = modal;
        settings.secondary_window = false;
        kwel::app::run(app, settings);
        // Has to come first: with no window both pointers could be null, and the comparison below
        // would pass without proving anything.
        ASSERT_NE(window, nullptr) << "modal " << modal;
        EXPECT_EQ(owner_while_open, window) << "modal " << modal;
        EXPECT_EQ(kwel::core::file_dialogs::get_default_parent_handle(), nullptr) << "modal " << modal;
    }
}

// A false result from on_entry ends the run there: init is not called, and neither are shutdown
// and on_exit, so an application must not count on them to undo work done in on_entry.
TEST_F(ShellTest, EntryRefusedOpensNothing) {
    app.entry_result = false;
    kwel::app::run(app, settings);
    EXPECT_EQ(app.calls, (strings{"on_entry"}));
    EXPECT_EQ(kwel::shell::g_main_wnd, nullptr);
}

// The device is missed after on_entry and before init, so the recorded calls stop at the first one
// and no frame is drawn. The run must come back to its caller.
TEST_F(ShellTest, ModalRunWithoutDeviceReturnsToTheHost) {
    mtl_cpu::testing::set_device_available(false);
    settings.run_modal = true;
    kwel::app::run(app, settings);
    // The switch belongs to the device layer and not to this fixture, so it is turned on again
    // before the expectations, where later tests need it.
    mtl_cpu::testing::set_device_available(true);
    EXPECT_EQ(app.calls, (strings{"on_entry"}));
    EXPECT_EQ(app.draws, 0);
}

TEST_F(ShellTest, ModalRunLeavesTheHostsSigtermDispositionAndUrlHandlerAlone) {
    // SIG_IGN stands for a handling chosen by the host: it is neither the default nor a handler of
    // the shell, so a replacement would show.
    struct sigaction host {};
    host.sa_handler = SIG_IGN;
    sigemptyset(&host.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGTERM, &host, &before), 0);
    // Starts true so that the test also fails if the script never ran.
    bool url_taken = true;
    app.script = [&](recording_app&) { url_taken = kwel::shell::deliver_url_event("tintara://modal"); };
    run_modal(2);
    struct sigaction after {};
    // One call does both: it puts back the disposition from before the test and hands out the one
    // the modal run left behind.
    sigaction(SIGTERM, &before, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN) << "the modal run replaced the host's SIGTERM handling";
    EXPECT_FALSE(url_taken) << "a modal run registered a URL handler";
}

// The counterpart of the modal case above: here the event is accepted during the first frame, and
// its text can still be read from the application after the run.
TEST_F(ShellTest, NormalRunTakesUrlEvents) {
    bool taken = false;
    app.script = [&](recording_app& a) {
        taken = kwel::shell::deliver_url_event("tintara://open?x=1");
        a.quit();
    };
    settings.secondary_window = false;
    kwel::app::run(app, settings);
    EXPECT_TRUE(taken);
    EXPECT_EQ(app.get_app_url_args(), "tintara://open?x=1");
}

TEST_F(ShellTest, FrameRateClampAndIdlePacingReachTheView) {
    struct idle_app : recording_app {
        double timeout = 0;
        double idle_wait_timeout_seconds() const override { return timeout; }
    };
    // Without an idle timeout the preferred rate is held between 30 and 240, so 10 becomes 30 and
    // 500 becomes 240. With one, the rate follows from its inverse: 0.25 s gives 4 frames a
    // second, and 2 s would give 0.5 but is raised to 1.
    for (const auto& [preferred, timeout, expected] :
         {std::tuple{10, 0.0, 30}, {500, 0.0, 240}, {60, 0.25, 4}, {60, 2.0, 1}}) {
        idle_app a;
        a.timeout = timeout;
        int seen = 0;
        a.script = [&](recording_app& r) {
            // Read on both frames, so the value compared is the one in force on the second.
            seen = int(main_controller()->mtkView()->preferredFramesPerSecond());
            if (r.draws == 2) r.quit();
        };
        settings.preferred_fps = preferred;
        settings.run_modal = true;
        kwel::app::run(a, settings);
        EXPECT_EQ(seen, expected) << preferred << " " << timeout;
    }
}

// The state text holds x, y, width and height of the content area and then the screen's index.
// Sizes are changed and read within one frame, while each stay-on-top toggle is read back on the
// next frame.
TEST_F(ShellTest, WindowStateContentSizeAndStayOnTop) {
    settings.window_x = 100;
    settings.window_y = 100;
    settings.window_w = 1600;
    settings.window_h = 1000;
    settings.secondary_window = false;
    std::string initial, resized, second_screen;
    int32_t w = 0, h = 0;
    // The starting values are the opposite of what is expected, or impossible as a level, so a
    // frame that never came makes the test fail.
    bool on_top_after_one = false, on_top_after_two = true;
    int level_after_one = 0, level_after_two = -1;
    app.script = [&](recording_app& a) {
        auto& wnd = *kwel::shell::g_main_wnd;
        switch (a.draws) {
            case 1:
                initial = a.get_window_state();
                kwel::app_set_window_content_size(800, 600);
                resized = a.get_window_state();
                kwel::app_get_window_content_size(w, h);
                // The state reports the content area, so the wanted content rectangle is first
                // turned into a frame. The fractions show that values are cut and not rounded:
                // 2000.7 is reported as 2000 and 1000.9 as 1000.
                wnd.setFrame(wnd.frameRectForContentRect(CGRectMake(2000.7, 50.2, 1000.9, 700)), true);
                second_screen = a.get_window_state();
                a.toggle_stay_on_top();
                break;
            case 2:
                on_top_after_one = a.is_stay_on_top();
                level_after_one = wnd.level();
                a.toggle_stay_on_top();
                break;
            case 3:
                on_top_after_two = a.is_stay_on_top();
                level_after_two = wnd.level();
                a.quit();
                break;
        }
    };
    kwel::app::run(app, settings);
    EXPECT_EQ(initial, "100;100;1600;1000;0");
    // The origin is the bottom left corner: 100 + 1000 puts the top at 1100, and a height of 600
    // below it leaves y at 500.
    EXPECT_EQ(resized, "100;500;800;600;0") << "the top edge stays at 1100";
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    EXPECT_EQ(second_screen, "2000;50;1000;700;1");
    EXPECT_TRUE(on_top_after_one);
    EXPECT_EQ(level_after_one, 3);
    EXPECT_FALSE(on_top_after_two);
    EXPECT_EQ(level_after_two, 0);
}

TEST_F(ShellTest, ColourSpaceTable) {
    std::vector<std::string> names;
    std::vector<int32_t> stored;
    app.script = [&](recording_app& a) {
        // -1 and 7 lie outside the table and are both stored as 2, which selects sRGB. The valid
        // values follow, with 0 taking the colour space off the layer and 2 last to show that it
        // can be set again.
        for (const int32_t cs : {-1, 7, 0, 1, 2}) {
            a.set_colorspace(cs);
            stored.push_back(kwel::shell::g_requested_preview_colorspace);
            CGColorSpaceRef space = main_controller()->mtkView()->layer()->colorspace();
            // With value 0 the layer has no colour space, so the null is recorded as "none"
            // instead of being asked for its name.
            names.push_back(space ? CGColorSpaceGetName(space) : "none");
        }
        a.quit();
    };
    run_modal(1);
    EXPECT_EQ(stored, (std::vector<int32_t>{2, 2, 0, 1, 2}));
    EXPECT_EQ(names, (strings{kCGColorSpaceSRGB, kCGColorSpaceSRGB, "none", kCGColorSpaceITUR_709,
                              kCGColorSpaceSRGB}));
    // This variable is global to the shell and outlives the run, so it is left at 2 for the tests
    // that follow.
    kwel::shell::g_requested_preview_colorspace = 2;
}

// The setting is applied before each run, and two places must agree on it: the format number the
// application is told and the drawable format of the view.
TEST_F(ShellTest, PixelFormatFollowsTheExtendedRangeSetting) {
    for (const bool edr : {false, true}) {
        settings.enable_edr = edr;
        // Starts as the invalid format, which neither case expects, so a script that did not run
        // cannot pass.
        MTL::PixelFormat drawable = MTL::PixelFormatInvalid;
        app.script = [&](recording_app& a) {
            drawable = main_controller()->mtkView()->colorPixelFormat();
            a.quit();
        };
        run_modal(1);
        // These numbers are not Metal's own enum values: 36 goes with RGBA16Float and 26 with
        // BGRA8Unorm, so both sides have to be changed together.
        EXPECT_EQ(app.get_pixel_fmt(), edr ? 36u : 26u);
        EXPECT_EQ(drawable, edr ? MTL::PixelFormatRGBA16Float : MTL::PixelFormatBGRA8Unorm);
    }
}
