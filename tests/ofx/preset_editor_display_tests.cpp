// The preset editor inside the test host under the test display: "Edit preset..." grabs the chart, the
// scripted input changes the mode and saves, the host stays alive and prints the new preset; a screenshot
// shows the original frame, the coded frame and the legend; the window layout is kept in the product folder,
// nothing in the working folder. Cancel and a host without a display change nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <stb_image.h>

namespace {

namespace fs = std::filesystem;

struct run_result {
    int status = -1;
    std::string out, err;
};

class PresetEditorDisplay : public testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TEST_TMPDIR");
        home = fs::path(tmp ? tmp : "/tmp") / ("preset_editor_" + std::to_string(getpid()) + "_" +
                                               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home / "working");
    }
    void TearDown() override { fs::remove_all(home); }

    run_result run(const std::vector<std::string>& args, bool with_display) {
        std::vector<std::string> env_text{"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
        if (with_display && std::getenv("DISPLAY"))
            env_text.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
        std::vector<char*> argv, env;
        std::vector<std::string> argv_text = args;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        const std::string out = (home / "out.txt").string(), err = (home / "err.txt").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A working folder of its own, where nothing may appear.
        posix_spawn_file_actions_addchdir_np(&actions, (home / "working").c_str());
        pid_t pid = 0;
        run_result r;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        r.out = read(out);
        r.err = read(err);
        return r;
    }
    static std::string read(const fs::path& p) {
        std::stringstream s;
        s << std::ifstream(p).rdbuf();
        return s.str();
    }
    fs::path chart() {
        const fs::path raw = home / "chart.raw";
        EXPECT_EQ(
            run({TINTARA_BINARY_DIR "/bin/tintara-tool", "chart", "--size", "1280x720", "-o", raw.string()},
                false)
                .status,
            0);
        return raw;
    }
    run_result edit(const std::string& script, bool with_display = true) {
        const fs::path file = home / "script.txt";
        std::ofstream(file) << script;
        return run({TINTARA_BINARY_DIR "/bin/tintara-ofxhost", "params", "--bundle",
                    TINTARA_BINARY_DIR "/plugins/Tintara4.ofx.bundle", "--in", chart().string(), "--size",
                    "1280x720", "--press", "param_preset_edit", "--editor-script", file.string()},
                   with_display);
    }
    // The printed value of SerializedDataParam (several lines), empty when the text is empty.
    static std::string printed_preset(const std::string& out) {
        const std::string key = "\n  SerializedDataParam: ";
        const std::size_t at = out.find(key);
        if (at == std::string::npos) return {};
        const std::size_t end = out.find("\nsets\n", at);
        return out.substr(at + key.size(),
                          end == std::string::npos ? std::string::npos : end - at - key.size());
    }
    // The mode of the printed preset, -1 when none is printed.
    static int printed_mode(const std::string& out) {
        const std::string preset = printed_preset(out);
        std::smatch mode;
        if (!std::regex_search(preset, mode, std::regex("\"mode\": \"([0-9])\""))) return -1;
        return std::stoi(mode[1]);
    }

    fs::path home;
};

TEST_F(PresetEditorDisplay, ScriptedEditSavesTheNewModeAndTheScreenshotShowsTheEditor) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const fs::path shot = home / "editor.png";
    const run_result r = edit("wait 3\npress Mode\npress Mode/Saturation\nwait 3\nscreenshot " +
                              shot.string() + "\npress Save & Close\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(printed_mode(r.out), 2) << r.out;
    // The editor's window layout is kept in the product folder, none in the working folder.
    EXPECT_TRUE(fs::is_regular_file(home / "Library/Application Support/Tintara/preseteditorimgui.ini"));
    EXPECT_TRUE(fs::is_empty(home / "working"));

    int w = 0, h = 0, n = 0;
    unsigned char* pixels = stbi_load(shot.c_str(), &w, &h, &n, 4);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, 1280);
    ASSERT_EQ(h, 720);
    // Distinct colours in a region, and the share of pixels equal between two regions of the same size.
    auto colours = [&](int x0, int y0, int x1, int y1) {
        std::set<int> seen;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const unsigned char* p = pixels + (y * w + x) * 4;
                seen.insert(p[0] >> 3 << 10 | p[1] >> 3 << 5 | p[2] >> 3);
            }
        return seen.size();
    };
    // The original frame at the lower right, the coded frame and its legend bar on the left.
    EXPECT_GT(colours(970, 520, 1270, 700), 20u) << "original frame";
    EXPECT_GT(colours(100, 100, 900, 600), 20u) << "coded frame";
    EXPECT_GT(colours(10, 60, 80, 660), 10u) << "legend";
    stbi_image_free(pixels);
}

TEST_F(PresetEditorDisplay, CancelLeavesTheParameterAndFileMenuSaveEqualsSaveAndClose) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const run_result cancelled = edit("wait 2\npress Mode\npress Mode/Hue\npress Cancel\n");
    ASSERT_EQ(cancelled.status, 0) << cancelled.err;
    EXPECT_EQ(printed_mode(cancelled.out), -1) << "the parameter keeps its empty text";

    const run_result close = edit("wait 2\npress Mode\npress Mode/Hue\npress Save & Close\n");
    const run_result menu = edit("wait 2\npress Mode\npress Mode/Hue\npress File\npress File/Save & Exit\n");
    ASSERT_EQ(close.status, 0) << close.err;
    ASSERT_EQ(menu.status, 0) << menu.err;
    EXPECT_EQ(printed_mode(close.out), 4);
    EXPECT_FALSE(printed_preset(close.out).empty());
    EXPECT_EQ(printed_preset(close.out), printed_preset(menu.out));
}

TEST_F(PresetEditorDisplay, WithoutADisplayTheHostGetsAMessageAndLives) {
    const run_result r = edit("press Save & Close\n", false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("no window system"), std::string::npos) << r.err;
    EXPECT_EQ(printed_mode(r.out), -1);
}

}  // namespace
