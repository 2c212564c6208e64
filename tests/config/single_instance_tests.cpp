// The single-instance guard of the real program: a second start exits 0 at once, with or without a window
// system; after kill -9 of the first, a new start runs again. The programs of the test run with a temporary
// folder of their own, where Qt keeps the files its system keys derive from: the test's guard is its own,
// apart from a TintaraConfig that the same user has open.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "config/single_instance_guard.h"
#include "tests/support/child_process.h"
#include "tests/support/env_override.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::path(testing::TempDir()) / "single_instance";
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "root");
        if (const char* home = std::getenv("HOME")) m_saved_home = home;
        setenv("HOME", m_dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_dir / ".config").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        fs::create_directories(m_dir / "tmp");
        if (const char* tmp = std::getenv("TMPDIR")) m_saved_tmpdir = tmp;
        setenv("TMPDIR", (m_dir / "tmp").c_str(), 1);
    }
    void TearDown() override {
        setenv("HOME", m_saved_home.c_str(), 1);
        if (m_saved_tmpdir)
            setenv("TMPDIR", m_saved_tmpdir->c_str(), 1);
        else
            unsetenv("TMPDIR");
        unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(m_dir);
    }
    // The files of the guard's system keys in the test's temporary folder.
    int guard_key_files() const {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(m_dir / "tmp"))
            count += entry.path().filename().string().rfind("qipc_", 0) == 0;
        return count;
    }
    std::vector<std::string> command() const {
        return {TINTARA_BINARY_DIR "/TintaraConfig.app/Contents/MacOS/TintaraConfig", "--root",
                (m_dir / "root").string()};
    }
    // Reads the program's output until its start-up line.
    static bool started(test_support::child_process& program) {
        while (const auto line = program.read_line(15s))
            if (line->find("Starting Tintara Config v4.0.7") != std::string::npos) return true;
        return false;
    }

    fs::path m_dir;
    std::string m_saved_home;
    std::optional<std::string> m_saved_tmpdir;
};

TEST_F(SingleInstanceTest, SecondStartExitsAndAKilledOwnerIsRecovered) {
    std::optional<test_support::child_process> first(command());
    ASSERT_TRUE(started(*first)) << first->transcript();
    EXPECT_GE(guard_key_files(), 2) << "the guard's keys are not the test's own";
    std::string output;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(test_support::run_to_end(command(), output), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_EQ(output, "") << "the second start shows nothing and logs nothing";

    first.reset();  // kill -9: the segment stays behind without its owner
    test_support::child_process third(command());
    EXPECT_TRUE(started(third)) << third.transcript();
    // An orderly end releases the guard, so that no owner-less segment is left for the next test.
    third.send_signal(SIGTERM);
    EXPECT_EQ(third.finish(), 0);
}

// The guard comes before the window system: a second start without one is as silent as any second start,
// while a start without one that would own the guard says why it cannot open its window.
TEST_F(SingleInstanceTest, WithoutAWindowSystemOnlyTheOwnerSaysSo) {
    const char* window_systems[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    const auto without_window_system = [&](std::string& output) {
        std::vector<std::unique_ptr<test_support::env_override>> cleared;
        for (const char* name : window_systems)
            cleared.push_back(std::make_unique<test_support::env_override>(name, nullptr));
        return test_support::run_to_end(command(), output);
    };
    std::string output;
    {
        test_support::child_process first(command());
        ASSERT_TRUE(started(first)) << first.transcript();
        EXPECT_EQ(without_window_system(output), 0);
        EXPECT_EQ(output, "");
        first.send_signal(SIGTERM);
        EXPECT_EQ(first.finish(), 0);
    }
    EXPECT_EQ(without_window_system(output), 1);
    EXPECT_EQ(output.rfind("TintaraConfig: no display to open the window on", 0), 0u) << output;
}

TEST(SingleInstanceKeys, AreDistinctLowerCaseSha1Digests) {
    const auto lock = SingleInstanceGuard::derive_key("TintaraConfig_app_instance", "_memLockKey");
    const auto segment = SingleInstanceGuard::derive_key("TintaraConfig_app_instance", "_sharedmemKey");
    EXPECT_EQ(lock.size(), 40);
    EXPECT_EQ(lock, lock.toLower());
    EXPECT_NE(lock, segment);
    // The digest of the concatenated bytes: sha1("abc") is a known value.
    EXPECT_EQ(SingleInstanceGuard::derive_key("a", "bc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
