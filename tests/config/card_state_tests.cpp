// The cards' state rules: versions compare as text, the display version falls back to the application's.
#include "config/card_state.h"

#include <gtest/gtest.h>

namespace {

struct card_case {
    bool installed;
    const char* installed_version;
    const char* carried_version;
    const char* display_version;
    const char* dot;
    const char* status;
    const char* version_text;
    bool install, update, remove;
};

TEST(CardState, FollowsTheStateTable) {
    const card_case cases[] = {
        // Not carried (or carried without a version file), not installed: the application version stands
        // in, and Install is offered all the same.
        {false, "", "", "4.0.7", "#6a6a73", "Not installed", "v4.0.7", true, false, false},
        {false, "", "", "", "#6a6a73", "Not installed", "", true, false, false},
        {false, "", "4.0.8", "4.0.8", "#6a6a73", "Not installed", "v4.0.8", true, false, false},
        // Installed without a version file while the carried bundle has one.
        {true, "", "4.0.7", "4.0.7", "#ffb648", "Update available", "Update to v4.0.7", false, true, true},
        // Any text difference is an update, a lower carried version included.
        {true, "4.0.10", "4.0.7", "4.0.7", "#ffb648", "Update available", "v4.0.10 \u2192 v4.0.7", false,
         true, true},
        {true, "4.0.7", "4.0.7", "4.0.7", "#46d27e", "Installed", "v4.0.7", false, false, true},
        // Carried bundle without a version (or none carried): no update.
        {true, "4.0.5", "", "4.0.7", "#46d27e", "Installed", "v4.0.5", false, false, true},
        {true, "", "", "4.0.7", "#46d27e", "Installed", "v4.0.7", false, false, true},
        {true, "", "", "", "#46d27e", "Installed", "", false, false, true},
    };
    for (const auto& c : cases) {
        const auto s =
            qel::compute_card_state(c.installed, c.installed_version, c.carried_version, c.display_version);
        SCOPED_TRACE(std::string(c.installed ? "installed " : "missing ") + c.installed_version + "/" +
                     c.carried_version + "/" + c.display_version);
        EXPECT_EQ(s.dot_color, c.dot);
        EXPECT_EQ(s.status_text, c.status);
        EXPECT_EQ(s.version_text, c.version_text);
        EXPECT_EQ(s.install_visible, c.install);
        EXPECT_EQ(s.update_visible, c.update);
        EXPECT_EQ(s.remove_visible, c.remove);
    }
}

}  // namespace
