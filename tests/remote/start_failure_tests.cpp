// The viewer program without a window system: it writes the reason to "remote.log" before it reports the
// failed start on standard error, and exits 1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/env_override.h"

namespace fs = std::filesystem;

namespace {

TEST(ViewerStartFailure, NoWindowSystemIsLoggedAndExitsOne) {
    const auto home = fs::path(testing::TempDir()) / ("viewer_start_failure_" + std::to_string(getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    const test_support::env_override home_override("HOME", home.string());
    // A display nobody serves: the window system cannot start.
    const test_support::env_override display("DISPLAY", ":1999");
    const test_support::env_override wayland("WAYLAND_DISPLAY", nullptr);
    std::string output;
    EXPECT_EQ(test_support::run_to_end({TINTARA_BINARY_DIR "/bin/RemoteTintara", "--transmitter"}, output), 1)
        << output;
    const auto log = home / "Library/Application Support/Tintara/remote.log";
    EXPECT_NE(output.find("run: no window system to open the window in ("), std::string::npos) << output;
    EXPECT_NE(output.find("; see " + log.string()), std::string::npos) << output;
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    EXPECT_NE(
        text.str().find("run: no window system to open the window in (the window system cannot start: "),
        std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("nothing was opened"), std::string::npos) << text.str();
    fs::remove_all(home);
}

}  // namespace
