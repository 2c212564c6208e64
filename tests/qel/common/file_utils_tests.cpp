// Tests of the product folder and the file locations derived from HOME.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "kwel/core/app_data.h"
#include "qel/common/file_utils.h"
#include "tests/support/home_fixture.h"

using qel::FileUtils;
namespace utils = kwel::core::utils;

// Changes HOME inside the running process and compares whole path strings built from it. The
// product getters append a file name to the Tintara folder under the Application Support directory
// that HOME yields, and the sandbox check looks at HOME too. HOME has to be set before the getter
// is called, above all in the last case, where one path is kept from its first call.
TEST_F(TempHome, PathsFollowHome) {
    setenv("HOME", "/Users/u", 1);
    EXPECT_EQ(FileUtils::get_tintara_ofx_config_path(),
              "/Users/u/Library/Application Support/Tintara/config.ini");
    EXPECT_EQ(FileUtils::get_remote_log_path(), "/Users/u/Library/Application Support/Tintara/remote.log");
    EXPECT_EQ(utils::get_app_data_sandbox_full("Tintara"),
              "/Users/u/Library/Containers/com.blackmagic-design.DaVinciResolveAppStore/Data/Library/"
              "Application Support/Tintara");
    EXPECT_EQ(utils::get_app_data_dir(true), "/Library/Application Support");
    EXPECT_FALSE(utils::are_we_sandboxed());
}

// Without HOME the password database's home serves, never a folder named "~" in the current directory.
TEST_F(TempHome, UnsetHomeFallsBackToThePasswordDatabase) {
    // The expected home comes from the same database entry, so the case holds for whichever user
    // runs it.
    const passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    const std::string home = entry->pw_dir;
    unsetenv("HOME");
    EXPECT_EQ(utils::get_app_data_dir(false), home + "/Library/Application Support");
    EXPECT_FALSE(utils::are_we_sandboxed());
    // An empty HOME counts as unset; taken literally it would give "/Library/Application Support",
    // the system-wide folder.
    setenv("HOME", "", 1);
    EXPECT_EQ(FileUtils::get_adobepp_log_path(), home + "/Library/Application Support/Tintara/adbpp.log");
}

TEST_F(TempHome, ContainerHomeIsSandboxed) {
    setenv("HOME", "/Users/u/Library/Containers/x/Data", 1);
    EXPECT_TRUE(utils::are_we_sandboxed());
    EXPECT_EQ(FileUtils::get_qelcfg_log_path(),
              "/Users/u/Library/Containers/x/Data/Library/Application Support/Tintara/qelcfg.log");
}

TEST_F(TempHome, OnceComputedPathsIgnoreLaterHomeChanges) {
    setenv("HOME", "/first", 1);
    // This must be the first request for this path in the process, since the result is kept from
    // then on.
    const auto layout = FileUtils::get_tintara_preset_editor_imgui_ini_path();
    EXPECT_EQ(layout, "/first/Library/Application Support/Tintara/preseteditorimgui.ini");
    setenv("HOME", "/second", 1);
    EXPECT_EQ(FileUtils::get_tintara_preset_editor_imgui_ini_path(), layout);
    EXPECT_EQ(FileUtils::get_remote_log_path(), "/second/Library/Application Support/Tintara/remote.log");
}
