// Tests of the secondary window in normal runs: placement from the stored geometry (parse, screen choice,
// clamp) or beside the main window, what is saved, and the close of both windows.
#include "kwel/app/app_delegate.h"
#include "shell_fixture.h"

using shell_test::recording_app;
using shell_test::ShellTest;

namespace {

class SecondaryTest : public ShellTest {
protected:
    // Runs with the secondary window reopened at start from `geometry`; returns its content rectangle as
    // seen in frame 3 (after the deferred step of the open).
    CGRect open_with(const std::string& geometry) {
        app.geometry = geometry;
        app.open_flag = true;
        settings.window_x = 100;
        settings.window_y = 100;
        settings.window_w = 800;
        settings.window_h = 600;
        CGRect content{};
        app.script = [&](recording_app& a) {
            if (a.draws == 3) {
                auto w = kwel::shell::g_secondary_wnd;
                if (w) content = w->contentRectForFrameRect(w->frame());
                a.quit();
            }
        };
        kwel::app::run(app, settings);
        return content;
    }
};

void expect_rect(CGRect r, double x, double y, double w, double h) {
    EXPECT_EQ(r.origin.x, x);
    EXPECT_EQ(r.origin.y, y);
    EXPECT_EQ(r.size.width, w);
    EXPECT_EQ(r.size.height, h);
}

}  // namespace

TEST_F(SecondaryTest, DefaultPlacementBesideTheMainWindowIsSaved) {
    const CGRect r = open_with("");
    expect_rect(r, 932, 100, 800, 600);
    EXPECT_NE(std::find(app.calls.begin(), app.calls.end(), "save_geometry 932;100;800;600;0"),
              app.calls.end());
    EXPECT_EQ(app.secondary_draws > 0, true);
}

TEST_F(SecondaryTest, InvalidGeometryFallsBackToTheDefault) {
    for (const char* text : {"100;200;800;600", "10;20;0;600;0", "1;2;3;4;99999999999"}) {
        app = {};
        expect_rect(open_with(text), 932, 100, 800, 600);
    }
}

TEST_F(SecondaryTest, StoredGeometryIsRestoredOnItsScreenAndClamped) {
    expect_rect(open_with("2000;100;600;400;1"), 2000, 100, 600, 400);
    app = {};
    // Larger than the visible area of screen 0: shrunk into it (the frame includes the title bar).
    expect_rect(open_with("50;50;4000;3000;0"), 0, 0, 1920, 1055 - 28);
    app = {};
    // Far off-screen, on a screen that is gone: moved into the main window's screen.
    expect_rect(open_with("-9000;-9000;400;300;7"), 0, 0, 400, 300);
}

TEST_F(SecondaryTest, MainCloseSavesTheSecondaryAsOpenAndClosesIt) {
    open_with("");
    const auto& c = app.calls;
    const auto shutdown = std::find(c.begin(), c.end(), "shutdown");
    ASSERT_NE(shutdown, c.end());
    EXPECT_NE(std::find(c.begin(), shutdown, "save_open true"), shutdown);
    EXPECT_NE(std::find(c.begin(), shutdown, "disabled"), shutdown);
    EXPECT_TRUE(app.open_flag) << "reopened at the next start";
    EXPECT_EQ(kwel::shell::g_secondary_wnd, nullptr);
}
