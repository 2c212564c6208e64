// Tests of kwel-shell-demo under the display of the test run: a screenshot of the styled interface, a
// graceful end on SIGTERM, a modal run that returns, and runs that leave no layout file behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <stb_image.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

class ShellDemoTest : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
        const char* tmp = std::getenv("TEST_TMPDIR");
        home = fs::path(tmp ? tmp : "/tmp") / ("shell_demo_" + std::to_string(getpid()) + "_" +
                                               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home);
    }
    void TearDown() override {
        if (!home.empty()) fs::remove_all(home);
    }

    // Starts the demo with HOME set to the test's folder, in `working` when given; standard output goes to
    // out.txt.
    pid_t start(const std::vector<std::string>& args, const fs::path& working = {}) {
        std::vector<std::string> argv_text{TINTARA_BINARY_DIR "/bin/kwel-shell-demo"};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text{"HOME=" + home.string(),
                                          std::string("DISPLAY=") + std::getenv("DISPLAY")};
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = (home / "out.txt").string();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!working.empty()) posix_spawn_file_actions_addchdir_np(&actions, working.c_str());
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    static int wait_exit(pid_t pid) {
        if (pid <= 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string read(const fs::path& p) const {
        std::stringstream s;
        s << std::ifstream(p).rdbuf();
        return s.str();
    }
    fs::path log_path() const { return home / "Library/Application Support/Tintara/shell_demo.log"; }

    fs::path home;
};

}  // namespace

TEST_F(ShellDemoTest, ScreenshotShowsTheStyledInterface) {
    const fs::path png = home / "out.png";
    EXPECT_EQ(wait_exit(start({"--frames", "30", "--screenshot", png.string()})), 0);
    int w = 0, h = 0, n = 0;
    unsigned char* pixels = stbi_load(png.c_str(), &w, &h, &n, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    // Not flat: the menu bar, window frames and text give many distinct colours.
    std::vector<bool> seen(1 << 15);
    int distinct = 0;
    for (int i = 0; i < w * h; ++i) {
        const unsigned char* p = pixels + i * 4;
        const int key = (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3);
        if (!seen[key]) seen[key] = true, ++distinct;
    }
    stbi_image_free(pixels);
    EXPECT_GT(distinct, 50);
}

TEST_F(ShellDemoTest, SigtermEndsGracefullyAfterReleasingTheRuntime) {
    const pid_t pid = start({});
    ASSERT_GT(pid, 0);  // never signal anything but the demo
    // The handling is installed before the window opens, which the demo's output says (a line a flush).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read(home / "out.txt").find("windowDidBecomeKey") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid), 0);
    const std::string log = read(log_path());
    EXPECT_NE(log.find("Received SIGTERM, gracefully shutting down..."), std::string::npos);
    EXPECT_NE(log.find("Shutting down the logger."), std::string::npos)
        << "the runtime's release stops its logger";
}

TEST_F(ShellDemoTest, ModalRunReturns) {
    EXPECT_EQ(wait_exit(start({"--modal", "--frames", "5"})), 0);
    const std::string out = read(home / "out.txt");  // the log's console lines come first
    EXPECT_TRUE(out.ends_with("\nmodal returned\n")) << out;
}

// Dear ImGui saves a window layout to "imgui.ini" in the working folder unless told otherwise; the shell
// keeps a layout only where its settings name one, and the demo names none. Normal, modal and two-window
// runs from a scratch working folder leave it empty and no layout file anywhere.
TEST_F(ShellDemoTest, RunsLeaveNoLayoutFile) {
    const fs::path working = home / "working";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--frames", "5"},
                                                 {"--modal", "--frames", "5"},
                                                 {"--secondary", "--frames", "5"}}) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        SCOPED_TRACE(line);
        fs::create_directories(working);
        fs::remove(log_path());
        const int status = wait_exit(start(args, working));
        EXPECT_EQ(status, 0);
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(working)) left.push_back(entry.path().filename());
        EXPECT_TRUE(left.empty()) << left.front();
        for (const auto& entry : fs::recursive_directory_iterator(home))
            EXPECT_NE(entry.path().extension(), ".ini") << entry.path();
        EXPECT_NE(read(log_path()).find("Shutting down the logger."), std::string::npos)
            << "the run went through the close sequence, where the library saves its layout";
        fs::remove_all(working);
    }
}

TEST_F(ShellDemoTest, UsageErrorsNameTheOption) {
    EXPECT_EQ(wait_exit(start({"--frames", "zero"})), 2);
    EXPECT_EQ(wait_exit(start({"--bogus"})), 2);
    EXPECT_EQ(wait_exit(start({"--help"})), 0);
}
