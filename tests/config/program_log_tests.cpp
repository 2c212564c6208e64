// The real program's log file: the start-up lines are in "qelcfg.log" while TintaraConfig runs, and a
// SIGTERM ends it through its event loop with the closing line written as well.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/env_override.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string read_text(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Waits until the file holds `needle`; false after a generous time for a loaded machine.
bool file_gets(const fs::path& path, const std::string& needle) {
    for (int i = 0; i < 200; ++i) {
        if (read_text(path).find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(ProgramLog, StartUpLinesReachTheFileWhileRunningAndSigtermClosesInOrder) {
    const auto dir = fs::path(testing::TempDir()) / "program_log";
    fs::remove_all(dir);
    fs::create_directories(dir / "root");
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / ".config").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The guard's keys in a folder of the test's own: a start elsewhere (a help test without a display) does
    // not meet this instance.
    fs::create_directories(dir / "tmp");
    const test_support::env_override tmpdir("TMPDIR", (dir / "tmp").string());
    const auto log = dir / "Library/Application Support/Tintara/qelcfg.log";
    {
        test_support::child_process program({TINTARA_BINARY_DIR
                                             "/TintaraConfig.app/Contents/MacOS/TintaraConfig",
                                             "--root", (dir / "root").string()});
        bool started = false;
        while (const auto line = program.read_line(15s))
            if ((started = line->find("Starting Tintara Config v4.0.7") != std::string::npos)) break;
        ASSERT_TRUE(started) << program.transcript();
        // Written without a stop or a later line: the file sink does not keep it in its buffer.
        EXPECT_TRUE(file_gets(log, "Starting Tintara Config v4.0.7")) << read_text(log);
        program.send_signal(SIGTERM);
        EXPECT_EQ(program.finish(), 0) << program.transcript();
    }
    const auto text = read_text(log);
    EXPECT_NE(text.find("Received SIGTERM, quitting"), std::string::npos) << text;
    EXPECT_NE(text.find("Tintara Good Bye!"), std::string::npos) << text;
    setenv("HOME", saved_home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
}

}  // namespace
