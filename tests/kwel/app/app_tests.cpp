// Tests of the application interface's default hooks.
#include <gtest/gtest.h>

#include "kwel/app/app.h"
#include "tests/support/minimal_app.h"

using test_support::minimal_app;

// Calls the hooks through a kwel::app reference to a minimal application: after the savers have
// run, the getters still give their defaults, and the hooks without a result just have to return.
TEST(AppDefaults, NothingIsStoredReopenedOrAccepted) {
    minimal_app app;
    kwel::app& base = app;
    EXPECT_EQ(base.idle_wait_timeout_seconds(), 0.0);
    EXPECT_FALSE(base.get_secondary_window_open());
    EXPECT_FALSE(base.get_secondary_window_hide_titlebar());
    base.save_secondary_window_geometry("1;2;3;4;0");
    base.save_secondary_window_open(true);
    base.save_secondary_window_hide_titlebar(true);
    EXPECT_EQ(base.get_secondary_window_geometry(), "");
    EXPECT_FALSE(base.get_secondary_window_open());
    base.set_secondary_window_enabled(true);
    base.draw_secondary();
    base.sync_config_now();
    base.on_open_urls({"tintara://x"});
    base.on_file_drop({"/tmp/a.png"}, 1.0f, 2.0f);
    // A hook that forced accept to one fixed value would still pass for that value, so both are
    // tried.
    for (const bool given : {true, false}) {
        bool accept = given;
        base.on_file_dropping({"/tmp/a.png"}, 1.0f, 2.0f, accept);
        EXPECT_EQ(accept, given);
    }
}
