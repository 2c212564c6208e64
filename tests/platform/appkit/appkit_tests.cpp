// Tests of the AppKit-shaped model on the headless window system: frame and content rectangles, zoom,
// full screen, miniaturise and key changes as delegate calls, menu validation, user defaults, and the
// signal self-pipe drained by the loop.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "platform/appkit/application.h"
#include "platform/appkit/signal_pipe.h"
#include "platform/appkit/user_defaults.h"

namespace {

// Writes each delegate call down as a word in calls, so a test can compare the whole sequence at
// once. A missing, repeated or extra call then fails the comparison just as a wrong order does.
struct recording_delegate : appkit::WindowDelegate {
    std::vector<std::string> calls;
    void windowDidMove(appkit::Window&) override { calls.push_back("move"); }
    void windowDidResize(appkit::Window&) override { calls.push_back("resize"); }
    void windowDidEnterFullScreen(appkit::Window&) override { calls.push_back("enter full screen"); }
    void windowDidExitFullScreen(appkit::Window&) override { calls.push_back("exit full screen"); }
    void windowDidMiniaturize(appkit::Window&) override { calls.push_back("miniaturize"); }
    void windowDidDeminiaturize(appkit::Window&) override { calls.push_back("deminiaturize"); }
    // The same callback reports both directions, so the state is read from the window at call
    // time: with the visible bit set the entry is "visible", otherwise "occluded".
    void windowDidChangeOcclusionState(appkit::Window& w) override {
        calls.push_back(w.occlusionState() & appkit::WindowOcclusionStateVisible ? "visible" : "occluded");
    }
    void windowDidBecomeKey(appkit::Window&) override { calls.push_back("key"); }
    void windowDidResignKey(appkit::Window&) override { calls.push_back("resign key"); }
    void windowWillClose(appkit::Window&) override { calls.push_back("close"); }
};

class AppKitTest : public testing::Test {
protected:
    // The application object is shared by the whole process, so a new window system is installed
    // before each fixture test. Its screen is 1920x1080, and the second rectangle is 25 points
    // shorter (1055); zoom fills that one, full screen the first.
    void SetUp() override {
        appkit::Application::sharedApplication().setWindowSystem(appkit::make_headless_window_system(
            {{CGRectMake(0, 0, 1920, 1080), CGRectMake(0, 0, 1920, 1055), 1.0}}));
    }
};

using strings = std::vector<std::string>;

}  // namespace

TEST_F(AppKitTest, FrameAndContentRectanglesDifferByTheTitleBar) {
    auto w = appkit::Window::create(CGRectMake(0, 0, 0, 0), appkit::WindowStyleMaskTitled);
    const CGRect frame = w->frameRectForContentRect(CGRectMake(10, 20, 300, 200));
    EXPECT_EQ(frame.size.height, 200 + appkit::titlebar_height);
    // Setting the computed frame and converting it back must return the content rectangle it came
    // from, with y 20 and height 200.
    w->setFrame(frame, true);
    const CGRect content = w->contentRectForFrameRect(w->frame());
    EXPECT_EQ(content.origin.y, 20);
    EXPECT_EQ(content.size.height, 200);
    // The flag is or-ed in so that the titled style stays set. The same frame then converts to
    // content of its own full height, 200 + titlebar_height.
    w->setStyleMask(w->styleMask() | appkit::WindowStyleMaskFullSizeContentView);
    EXPECT_EQ(w->contentRectForFrameRect(w->frame()).size.height, 200 + appkit::titlebar_height)
        << "content under a transparent title bar keeps the outer frame";
    w->close();
}

TEST_F(AppKitTest, WindowChangesReachTheDelegate) {
    auto w = appkit::Window::create(CGRectMake(100, 100, 400, 300), appkit::WindowStyleMaskTitled);
    recording_delegate d;
    w->setDelegate(&d);
    w->makeKeyAndOrderFront();
    // The first zoom fills the 1920x1055 rectangle and the second goes back to the 400-wide
    // content, so the same call serves both ways and the window has to remember its earlier frame.
    w->zoom();
    EXPECT_TRUE(w->isZoomed());
    EXPECT_EQ(w->frame().size.width, 1920);
    EXPECT_EQ(w->frame().size.height, 1055);
    w->zoom();
    EXPECT_EQ(w->contentRectForFrameRect(w->frame()).size.width, 400);
    w->toggleFullScreen();
    EXPECT_TRUE(w->isFullScreen());
    // Full screen content is the whole 1080 rows, with neither the title bar nor the 25-point
    // strip taken off.
    EXPECT_EQ(w->contentRectForFrameRect(w->frame()).size.height, 1080);
    w->toggleFullScreen();
    w->miniaturize();
    w->deminiaturize();
    w->setLevel(appkit::FloatingWindowLevel);
    EXPECT_EQ(w->level(), 3);
    // Closing while d still exists gets "close" into the list. The expected list has the move and
    // resize pair ahead of "enter full screen" and "exit full screen", so those two calls come
    // after the frame has changed.
    w->close();
    // Zoom, unzoom, entering and leaving full screen each move and resize the content.
    EXPECT_EQ(d.calls, (strings{"key", "move", "resize", "move", "resize", "move", "resize",
                                "enter full screen", "move", "resize", "exit full screen", "miniaturize",
                                "occluded", "deminiaturize", "visible", "close"}));
    // Closing must also clear the application's key window, even though the list above has no
    // "resign key" entry.
    EXPECT_EQ(appkit::Application::sharedApplication().keyWindow(), nullptr);
}

TEST(AppKitMenu, ValidationAndClicks) {
    appkit::Menu menu("Window");
    int clicks = 0;
    bool allow = false;
    auto item = std::make_shared<appkit::MenuItem>("Open Secondary Window", "toggleSecondaryWindow:", "");
    item->setHandler([&](appkit::MenuItem&) { ++clicks; });
    // The validator both retitles the item and returns whether it is enabled. It captures allow by
    // reference, so changing the variable takes effect at the next validate().
    item->setValidator([&](appkit::MenuItem& i) {
        i.setTitle(allow ? "Close Secondary Window" : "Open Secondary Window");
        return allow;
    });
    menu.addItem(item);
    // Inserting at index 0 pushes the existing item to index 1.
    menu.insertItem(appkit::MenuItem::separatorItem(), 0);
    EXPECT_TRUE(menu.itemAtIndex(0)->isSeparatorItem());
    EXPECT_FALSE(item->validate());
    item->click();
    EXPECT_EQ(clicks, 0) << "a disabled item does nothing";
    allow = true;
    EXPECT_TRUE(item->validate());
    EXPECT_EQ(item->title(), "Close Secondary Window");
    item->click();
    EXPECT_EQ(clicks, 1);
    menu.removeItemAtIndex(5);  // out of range: nothing happens
    EXPECT_EQ(menu.numberOfItems(), 2);
}

TEST(AppKitUserDefaults, KeysRoundTripThroughTheFile) {
    const char* tmp = std::getenv("TEST_TMPDIR");
    // The process id in the folder name keeps test runs in parallel processes from sharing a
    // defaults file.
    const std::filesystem::path folder =
        std::filesystem::path(tmp ? tmp : "/tmp") / ("appkit_defaults_" + std::to_string(getpid()));
    auto& defaults = appkit::UserDefaults::standardUserDefaults();
    // The defaults object is shared, so its path is saved here and put back at the end; otherwise
    // later users would keep pointing into the removed folder.
    const std::string saved = defaults.path();
    defaults.setPath((folder / "user_defaults.txt").string());
    EXPECT_FALSE(defaults.stringForKey("AppleActionOnDoubleClick"));
    // The test does not create the folder itself, so the first store has to succeed without it
    // being there.
    EXPECT_TRUE(defaults.setString("AppleActionOnDoubleClick", "Minimize"));
    // An equals sign in a key and a line break in a value are refused, and the value stored before
    // them must still read back.
    EXPECT_FALSE(defaults.setString("bad=key", "x"));
    EXPECT_FALSE(defaults.setString("key", "two\nlines"));
    EXPECT_EQ(defaults.stringForKey("AppleActionOnDoubleClick").value_or(""), "Minimize");
    defaults.setPath(saved);
    std::filesystem::remove_all(folder);
}

TEST_F(AppKitTest, SignalsAreHandledOnTheLoopNotInTheHandler) {
    int handled = 0;
    struct sigaction previous {};
    ASSERT_TRUE(appkit::install_signal_handler(
        SIGUSR1, [&] { ++handled; }, &previous));
    // raise() returns after the signal handler has run, so a count of 0 here shows that the
    // handler put the work off instead of calling the function.
    raise(SIGUSR1);
    EXPECT_EQ(handled, 0) << "nothing runs in signal context";
    appkit::Application::sharedApplication().runOnce(0.0);
    EXPECT_EQ(handled, 1);
    // The installed function refers to the local handled, so the earlier action is restored before
    // that variable goes away.
    sigaction(SIGUSR1, &previous, nullptr);
}
