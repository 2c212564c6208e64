// Tests of the zenity panel provider: its argument vectors, and a missing tool or display giving a cancel
// with an error note instead of a hang.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dialog/panel.h"
#include "tests/support/env_override.h"

namespace pd = kwel::platform::dialog;

TEST(ZenityProvider, ArgumentVectors) {
    pd::panel_request open;
    open.extensions = {"tn4", "qel", "qelp"};
    // The folder is given without a trailing slash and the argument gains one, which makes zenity
    // open inside the folder instead of selecting it in its parent. The space needs no quoting
    // because each argument is its own vector element.
    open.default_path = "/home/u/My Presets";
    EXPECT_EQ(pd::zenity_arguments(open),
              (std::vector<std::string>{"zenity", "--file-selection", "--title=Open",
                                        "--filename=/home/u/My Presets/",
                                        "--file-filter=tn4, qel, qelp | *.tn4 *.qel *.qelp"}));
    pd::panel_request save;
    save.kind = pd::panel_kind::save;
    save.extensions = {"cube"};
    // Here the slash is already present, so "/d/" and "x.cube" must join to "/d/x.cube" without a
    // second one.
    save.default_path = "/d/";
    save.default_name = "x.cube";
    EXPECT_EQ(pd::zenity_arguments(save),
              (std::vector<std::string>{"zenity", "--file-selection", "--title=Save", "--save",
                                        "--filename=/d/x.cube", "--file-filter=cube | *.cube"}));
    pd::panel_request folders;
    folders.kind = pd::panel_kind::pick_folder_multiple;
    // Extensions mean nothing for a folder panel, so no --file-filter may appear. With no default
    // path there is no --filename either.
    folders.extensions = {"ignored"};
    EXPECT_EQ(pd::zenity_arguments(folders),
              (std::vector<std::string>{"zenity", "--file-selection", "--title=Choose Folder", "--directory",
                                        "--multiple", "--separator=\n"}));
}

TEST(ZenityProvider, MissingToolOrDisplayIsACancelWithAnErrorNote) {
    pd::panel_request request;
    pd::panel_result result;
    {
        // DISPLAY is set so that the call gets past the display check; the PATH without zenity
        // then makes starting the tool the step that fails.
        test_support::env_override display("DISPLAY", ":999");
        test_support::env_override path("PATH", "/nonexistent-folder");
        result = pd::run_zenity_panel(request);
    }
    EXPECT_EQ(result.response, pd::panel_response::cancel);
    ASSERT_EQ(result.notes.size(), 1u);
    EXPECT_TRUE(result.notes[0].error);
    EXPECT_NE(result.notes[0].text.find("cannot start the dialog tool"), std::string::npos);

    {
        // Both variables are cleared so that a Wayland session on the test machine cannot take the
        // place of the X display. PATH is left alone here, and the note must name the display, not
        // the tool.
        test_support::env_override display("DISPLAY", nullptr);
        test_support::env_override wayland("WAYLAND_DISPLAY", nullptr);
        result = pd::run_zenity_panel(request);
    }
    EXPECT_EQ(result.response, pd::panel_response::cancel);
    ASSERT_EQ(result.notes.size(), 1u);
    EXPECT_NE(result.notes[0].text.find("no display"), std::string::npos);
}
