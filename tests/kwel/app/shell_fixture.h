// Test fixture of the shell: a headless window system with two screens, frames drawn back to back, and an
// application that records the shell's calls and runs a script in its draw.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kwel/app/app.h"
#include "kwel/app/shell_state.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window_system.h"

namespace shell_test {

// Screen 0: 1920 x 1080 with a 25-point strip on top; screen 1 to its right, 1280 x 1024.
inline std::vector<appkit::screen_desc> two_screens() {
    // CGRect has its origin at the bottom left, so the strip on top only shortens the visible
    // height, 1080 - 25 = 1055, and leaves its y at 0. Screen 1 has no strip, so its two
    // rectangles are equal.
    return {{CGRectMake(0, 0, 1920, 1080), CGRectMake(0, 0, 1920, 1055), 1.0},
            {CGRectMake(1920, 0, 1280, 1024), CGRectMake(1920, 0, 1280, 1024), 2.0}};
}

class recording_app : public kwel::app {
public:
    // The comma operator logs first and then yields the result, so a refused entry (entry_result
    // false) still shows up in calls.
    bool on_entry() override { return calls.push_back("on_entry"), entry_result; }
    void on_exit() override { calls.push_back("on_exit"); }
    bool init() override { return calls.push_back("init"), true; }
    // The count goes up before the script runs, so a script sees draws == 1 in the first frame.
    // Draws are counted and not logged, which keeps calls independent of the number of frames.
    void draw() override {
        ++draws;
        if (script) script(*this);
    }
    void draw_secondary() override { ++secondary_draws; }
    void shutdown() override { calls.push_back("shutdown"); }
    void set_secondary_window_enabled(bool on) override { calls.push_back(on ? "enabled" : "disabled"); }
    void save_secondary_window_geometry(const std::string& g) override {
        geometry = g;
        calls.push_back("save_geometry " + g);
    }
    std::string get_secondary_window_geometry() const override { return geometry; }
    void save_secondary_window_open(bool open) override {
        open_flag = open;
        calls.push_back(open ? "save_open true" : "save_open false");
    }
    bool get_secondary_window_open() const override { return open_flag; }
    // Unlike the other two save methods, this one stores the value without an entry in calls.
    void save_secondary_window_hide_titlebar(bool hide) override { hide_titlebar = hide; }
    bool get_secondary_window_hide_titlebar() const override { return hide_titlebar; }
    void sync_config_now() override { calls.push_back("sync"); }
    void on_file_drop(const std::vector<std::string>& paths, float x, float y) override {
        dropped = paths, drop_x = x, drop_y = y;
    }
    // The incoming value of accept is overwritten, so accept_drops alone decides.
    void on_file_dropping(const std::vector<std::string>& paths, float, float, bool& accept) override {
        dropping = paths;
        accept = accept_drops;
    }

    std::vector<std::string> calls;
    std::function<void(recording_app&)> script;
    int draws = 0, secondary_draws = 0;
    bool entry_result = true, accept_drops = true;
    std::string geometry;
    bool open_flag = false, hide_titlebar = false;
    std::vector<std::string> dropped, dropping;
    float drop_x = -1, drop_y = -1;
};

class ShellTest : public testing::Test {
protected:
    void SetUp() override {
        auto& application = appkit::Application::sharedApplication();
        application.setWindowSystem(appkit::make_headless_window_system(two_screens()));
        application.setFramePacing(false);
        application.setTerminateExits(false);
        settings.title = "shell test";
        settings.window_w = 320;
        settings.window_h = 200;
    }
    // g_main_wnd is global and outlives the fixture. It is reset here, while app and settings
    // still exist, so that the next test starts without a window.
    void TearDown() override { kwel::shell::g_main_wnd.reset(); }

    // A modal run that quits after `frames` frames unless the script quits first.
    void run_modal(int frames) {
        settings.run_modal = true;
        auto user = app.script;
        // The script is captured by value because app.script is being replaced; calling app.script
        // from inside would recurse without end. This method does not reset draws, so a second run
        // on the same app counts on from the first: run_modal(3) after three drawn frames quits in
        // its first frame.
        app.script = [user, frames](recording_app& a) {
            if (user) user(a);
            if (a.draws >= frames) a.quit();
        };
        kwel::app::run(app, settings);
        // Put back so that a later run wraps the test's own script and not this wrapper, whose
        // frame limit would otherwise still apply.
        app.script = user;
    }

    kwel::app_settings settings;
    recording_app app;
};

}  // namespace shell_test
