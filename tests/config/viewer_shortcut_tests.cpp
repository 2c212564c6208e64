// The viewer link under the install root: kept, replaced, refused, and the fallback viewer.
#include <gtest/gtest.h>

#include "config/plugin_installer.h"
#include "install_fixture.h"
#include "tests/support/log_capture.h"

using namespace config_test;

namespace {

// Each test gets an application bundle holding a viewer, and the path where the link to that
// viewer is expected. The tests put something at the link's path, call install() and then read the
// link, the log and the recorded privileged commands.
class ViewerShortcutTest : public InstallTest {
protected:
    void SetUp() override {
        InstallTest::SetUp();
        // The bundle folder lies two levels above app_macos, and the viewer's path is built down
        // from it again.
        app = app_macos.parent_path().parent_path();
        viewer = app / "Contents/Resources/RemoteTintara.app";
        write(viewer / "Contents/MacOS/RemoteTintara", "viewer");
        link = root / "opt/Remote Tintara.app";
    }
    bool install() { return qel::PluginInstaller().install_viewer_shortcut(app.string()); }

    fs::path app, viewer, link;
};

TEST_F(ViewerShortcutTest, MissingLinkIsCreated) {
    LogCapture log;
    ASSERT_TRUE(install());
    EXPECT_EQ(fs::read_symlink(link), viewer);
    EXPECT_EQ(log.count("info Remote Tintara shortcut installed " + link.string()), 1);
}

TEST_F(ViewerShortcutTest, CorrectLinkIsLeftAlone) {
    fs::create_directory_symlink(viewer, link);
    LogCapture log;
    ASSERT_TRUE(install());
    // Comparing the whole list, not counting one line, also proves that nothing else was logged;
    // the empty command list shows that no privileges were asked for.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"info Remote Tintara shortcut exists " + link.string()});
    EXPECT_TRUE(runner->commands.empty());
}

TEST_F(ViewerShortcutTest, WrongDanglingLinkAndStaleCopyAreReplaced) {
    const auto other = root / "elsewhere/RemoteTintara.app";
    write(other / "Contents/MacOS/RemoteTintara", "other");
    fs::create_directory_symlink(other, link);
    ASSERT_TRUE(install());
    EXPECT_EQ(fs::read_symlink(link), viewer);

    // Removes the link itself and not the folder it points to, which clears the path for the
    // dangling link of the next case.
    fs::remove(link);
    fs::create_directory_symlink(root / "gone", link);
    ASSERT_TRUE(install());
    EXPECT_EQ(fs::read_symlink(link), viewer);

    // The link must go before the write below: with it in place, the write would pass through it
    // and change the viewer in the bundle instead of making a real folder at the link's path.
    fs::remove(link);
    write(link / "Contents/MacOS/RemoteTintara", "old copy");
    LogCapture log;
    ASSERT_TRUE(install());
    EXPECT_EQ(fs::read_symlink(link), viewer);
    EXPECT_EQ(log.count("info Replacing stale Remote Tintara copy at " + link.string() + " with a shortcut"),
              1);
}

TEST_F(ViewerShortcutTest, SomethingElseAtTheLinkIsLeftUntouched) {
    // Unlike the stale copy of the test above, this folder has no Contents/MacOS/RemoteTintara,
    // and that decides between replacing it and refusing.
    write(link / "notes.txt", "mine");
    LogCapture log;
    EXPECT_FALSE(install());
    EXPECT_TRUE(fs::exists(link / "notes.txt"));
    EXPECT_EQ(log.count("warning Remote Tintara shortcut not created; " + link.string() +
                        " already exists and is not a Remote Tintara app"),
              1);
}

// The link must lead to the viewer under the root although the call names a bundle on /Volumes.
// Once that viewer is removed too, the second call has no candidate left and fails, naming both
// checked paths in the log.
TEST_F(ViewerShortcutTest, ExcludedLocationsUseTheInstalledFallback) {
    // The installed application itself sits at the fallback: /opt/TintaraConfig.app under the root.
    ASSERT_TRUE(qel::PluginInstaller().install_viewer_shortcut("/Volumes/Tintara/TintaraConfig.app"));
    EXPECT_EQ(fs::read_symlink(link), viewer);
    fs::remove(link);
    fs::remove_all(viewer);
    LogCapture log;
    EXPECT_FALSE(qel::PluginInstaller().install_viewer_shortcut("/private/var/folders/x/TintaraConfig.app"));
    EXPECT_EQ(log.count("info Remote Tintara app not found (checked /private/var/folders/x/TintaraConfig.app/"
                        "Contents/Resources/RemoteTintara.app and " +
                        viewer.string() + "); shortcut not created"),
              1);
    // symlink_status does not follow the link, so a dangling link would be noticed here; a plain
    // exists(link) would report false for one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(ViewerShortcutTest, UnwritableFolderTakesOneRequestAndACancelFails) {
    // Made before the switch to nobody, so the folder exists and only the link itself is left for
    // the privileged command.
    fs::create_directories(link.parent_path());
    runner->refuse = true;
    LogCapture log;
    {
        as_nobody nobody;
        EXPECT_FALSE(install());
    }
    // The whole job has to fit into one command, since each further one would be another request
    // to the user.
    EXPECT_EQ(runner->commands.size(), 1u);
    EXPECT_EQ(log.count("error Remote Tintara shortcut not installed " + link.string()), 1);
    runner->refuse = false;
    {
        as_nobody nobody;
        EXPECT_TRUE(install());
    }
    EXPECT_EQ(fs::read_symlink(link), viewer);
}

// A relative root beginning with "-": the link is made under that folder of the current one, by the
// privileged command (its folder is missing, and the user may not make it), which makes each folder inside
// the one above it and names only entries of its folder, after "--".
TEST_F(ViewerShortcutTest, RootBeginningWithADashTakesTheLink) {
    const auto saved = fs::current_path();
    fs::current_path(root);
    // The relative root is set while the current folder is the test root, and the old folder is
    // restored before install() runs. The link is still expected below root / "-x", so the root
    // must be resolved when it is set, not when it is used.
    qel::set_install_root("-x");
    fs::current_path(saved);
    const auto dashed_link = root / "-x/opt/Remote Tintara.app";
    {
        as_nobody nobody;
        ASSERT_TRUE(install());
    }
    EXPECT_EQ(fs::read_symlink(dashed_link), viewer);
    // The leading "./" and the "--" each keep a name such as "-x" from being read as an option.
    // The rm comes before the ln because ln -s given an existing folder would put the link inside
    // it.
    const std::vector<std::vector<std::string>> calls = {
        {"mkdir", "--", "./-x"},
        {"mkdir", "--", "./opt"},
        {"rm", "-rf", "--", "./Remote Tintara.app"},
        {"ln", "-s", "--", viewer.string(), "./Remote Tintara.app"}};
    EXPECT_EQ(runner->parsed, calls);
    // Entry by entry the folder in which the call of the same index ran: "./-x" is made in the
    // root, "./opt" inside "-x", and both rm and ln work in "-x/opt".
    const std::vector<std::string> folders = {root.string(), (root / "-x").string(),
                                              (root / "-x/opt").string(), (root / "-x/opt").string()};
    EXPECT_EQ(runner->parsed_folders, folders);
}

}  // namespace
