// Tests of the input views with injected event records: drops filtered by extension, pans and pinches
// summed per window until its next frame.
#include "kwel/app/app_view_controller.h"
#include "kwel/app/input_views.h"
#include "kwel/system/render_system.h"
#include "shell_fixture.h"

using shell_test::recording_app;
using shell_test::ShellTest;
using strings = std::vector<std::string>;

namespace {
// Feeds hand-made drag, scroll and pinch records to the views of the running main window and
// checks what reaches the application. controller() finds those views through the window's content
// view controller; the reference cast throws if it has another type. The app.script lambdas work
// inside the frames of a modal run, while the window exists, and copy results into locals that are
// checked once the run has returned. Event positions count y from the bottom edge, reported ones
// from the top.
kwel::shell::AppViewController& controller() {
    return dynamic_cast<kwel::shell::AppViewController&>(*kwel::shell::g_main_wnd->contentViewController());
}
}  // namespace

TEST(DropFilter, AcceptedExtensionsInLowerCase) {
    using kwel::shell::isAcceptableURL;
    EXPECT_TRUE(isAcceptableURL("file:///clips/Clip.MOV"));
    EXPECT_TRUE(isAcceptableURL("file:///a%20b/still.ExR"));
    EXPECT_TRUE(isAcceptableURL("file://localhost/x/frame.dpx"));
    EXPECT_FALSE(isAcceptableURL("file:///docs/notes.txt"));
    EXPECT_FALSE(isAcceptableURL("https://example.com/a.mov"));
    // Only the last path component counts: the dot in the folder name gives "readme" no extension.
    EXPECT_FALSE(isAcceptableURL("file:///folder.mov.d/readme"));
    EXPECT_FALSE(isAcceptableURL("file:///noextension"));
    EXPECT_EQ(kwel::shell::posix_path_of_url("file:///a%20b/c%C3%A9.png"), "/a b/c\xC3\xA9.png");
    // An escaped NUL would cut the path short wherever it is used as a C string, so the whole URL
    // yields an empty path.
    EXPECT_EQ(kwel::shell::posix_path_of_url("file:///a%00b.png"), "");
}

TEST_F(ShellTest, DragsAndDropsReportAcceptableFilesWithTopLeftPositions) {
    // These start at the opposite of the expected results, so a script that never ran would fail
    // the checks.
    appkit::DragOperation movie_only = appkit::DragOperationCopy, mixed = appkit::DragOperationNone,
                          refused = appkit::DragOperationCopy;
    bool dropped_text = true, dropped_mixed = false;
    strings dropping_seen;
    app.script = [&](recording_app& a) {
        kwel::shell::DragDropMTKView& view = *controller().dragDropView();
        const double h = view.height();
        movie_only = view.draggingUpdated({{"file:///d/notes.txt"}, {10, 10}});
        dropped_text = view.performDragOperation({{"file:///d/notes.txt"}, {10, 10}});
        // Drops what the earlier calls recorded, so that dropping_seen holds just the files of the
        // next one.
        a.dropping.clear();
        mixed = view.draggingUpdated({{"file:///d/Clip.MOV", "file:///d/notes.txt"}, {0, h}});
        dropping_seen = a.dropping;
        // Width and 0 are the bottom-right corner in view coordinates. With y flipped in the 320
        // by 200 view, the application gets (320, 200).
        dropped_mixed =
            view.performDragOperation({{"file:///d/Clip.MOV", "file:///d/notes.txt"}, {view.width(), 0}});
        a.accept_drops = false;
        // The extension is acceptable here, so the refusal can come only from the application's
        // answer.
        refused = view.draggingUpdated({{"file:///d/a.png"}, {1, 1}});
        a.quit();
    };
    run_modal(1);
    EXPECT_EQ(movie_only, appkit::DragOperationNone);
    EXPECT_FALSE(dropped_text);
    EXPECT_EQ(mixed, appkit::DragOperationCopy);
    EXPECT_EQ(dropping_seen, (strings{"/d/Clip.MOV"}));
    EXPECT_TRUE(dropped_mixed);
    EXPECT_EQ(app.dropped, (strings{"/d/Clip.MOV"}));
    EXPECT_EQ(app.drop_x, 320.0f) << "bottom-right corner";
    EXPECT_EQ(app.drop_y, 200.0f);
    EXPECT_EQ(refused, appkit::DragOperationNone) << "the application cleared accept";
}

TEST_F(ShellTest, PansAndPinchesAreSummedUntilTheWindowsNextFrame) {
    kwel::system::native_pan_zoom_gesture seen{};
    bool gone_next_frame = false, wheel_recorded = true;
    double last_mag_after_end = -1;
    float zoom_total = 0;
    app.script = [&](recording_app& a) {
        kwel::shell::DragDropMTKView& view = *controller().dragDropView();
        appkit::Window* w = kwel::shell::g_main_wnd.get();
        if (a.draws == 1) {
            appkit::ScrollEvent e;
            e.window = w;
            e.hasPreciseScrollingDeltas = true;
            e.phase = appkit::EventPhaseChanged;
            e.scrollingDeltaX = 3, e.scrollingDeltaY = -2, e.locationInWindow = {10, 150};
            view.scrollWheel(e);
            e.scrollingDeltaX = 1, e.scrollingDeltaY = 4, e.locationInWindow = {20, 190};
            view.scrollWheel(e);
            // Copied by value because the record is gone in the next frame. The two events add up
            // to 3 + 1 = 4 and -2 + 4 = 2, while the position is the last one: y is 200 - 190 =
            // 10.
            seen = *kwel::shell::native_pan_zoom_for_window(w);
        } else if (a.draws == 2) {
            gone_next_frame = kwel::shell::native_pan_zoom_for_window(w) == nullptr;
            appkit::ScrollEvent wheel;  // a classic wheel: no precise deltas
            wheel.window = w;
            wheel.scrollingDeltaY = 5;
            view.scrollWheel(wheel);
            wheel_recorded = kwel::shell::native_pan_zoom_for_window(w) != nullptr;
            kwel::shell::MagnifyProxy& pinch = *controller().magnifyProxy();
            pinch.onMagnify({appkit::GestureRecognizerStateBegan, 0.0, {50, 50}});
            // A recognizer reports the magnification since the pinch began, not since the last
            // event, so the proxy has to keep the previous value and record differences.
            pinch.onMagnify({appkit::GestureRecognizerStateChanged, 0.1, {50, 50}});
            zoom_total = kwel::shell::native_pan_zoom_for_window(w)->zoom_delta;
        } else if (a.draws == 3) {
            kwel::shell::MagnifyProxy& pinch = *controller().magnifyProxy();
            pinch.onMagnify({appkit::GestureRecognizerStateChanged, 0.25, {50, 50}});
            // The record is new in this frame but the proxy still remembers 0.1, so this adds 0.25
            // - 0.1 = 0.15 and the total is 0.25, not 0.35.
            zoom_total += kwel::shell::native_pan_zoom_for_window(w)->zoom_delta;
            pinch.onMagnify({appkit::GestureRecognizerStateEnded, 0.25, {50, 50}});
            // The end resets the remembered value to 0; otherwise the next pinch would start with
            // a false jump.
            last_mag_after_end = pinch.lastMag();
            a.quit();
        }
    };
    run_modal(3);
    EXPECT_EQ(seen.pan_dx, 4.0f);
    EXPECT_EQ(seen.pan_dy, 2.0f);
    EXPECT_EQ(seen.position_x, 20.0f) << "the latest event's position";
    EXPECT_EQ(seen.position_y, 10.0f) << "y from the top edge";
    EXPECT_TRUE(seen.has_pan);
    EXPECT_TRUE(gone_next_frame);
    EXPECT_FALSE(wheel_recorded);
    EXPECT_FLOAT_EQ(zoom_total, 0.25f);
    EXPECT_EQ(last_mag_after_end, 0.0);
}
