// Tests of "config.ini": the reading rules on a table of files, the writer's text, container copies, the
// tool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "kwel/core/logger.h"
#include "qel/common/config_utils.h"
#include "tests/support/home_fixture.h"

using qel::ConfigUtils;
using qel::OfxConfig;

namespace {

// The exact text the writer gives for a default record, with its 17 keys in the writer's order.
// Tests compare whole files with it, so a new key, a changed default or a new order must be
// repeated here.
constexpr const char* k_default_file =
    "debug_log=false\nshared_mem=false\nbackground_color=Black\ndark_theme=true\npreset_window_w=1100\n"
    "preset_window_h=500\ndefault_preset=0\nuse_d3d=true\ntransmitter_port=2234\nremote_port=1234\n"
    "remote_ip=127.0.0.1\nwindow_w=1600\nwindow_h=1000\nwindow_x=100\nwindow_y=100\nfullscreen=false\n"
    "remote_stay_on_top=false\n";

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class ConfigFile : public TempHome {
protected:
    void write_config(const std::string& text) {
        std::filesystem::create_directories(product_folder());
        // The temporary stream truncates the old file and closes at the end of this statement, so
        // the text is on disk before a reader opens it.
        std::ofstream(product_folder() / "config.ini") << text;
    }
};

}  // namespace

TEST_F(ConfigFile, ReadingRules) {
    struct Case {
        const char* name;
        const char* text;
        std::function<void(OfxConfig&)> expected_change;  // applied to the default record
    };
    // A value that cannot be used leaves its own field at the default and does not stop the
    // reading: 4294967296 is 2^32, too big for 32 bits, so window_w stays 1600 while window_h on
    // the next line becomes 720.
    const Case cases[] = {
        {"only debug_log", "debug_log=1\n", [](OfxConfig& c) { c.debug_log = true; }},
        {"bad boolean", "debug_log=yes\nfullscreen=true\n", [](OfxConfig& c) { c.fullscreen = true; }},
        {"integer beyond 32 bits", "window_w=4294967296\nwindow_h=720\n",
         [](OfxConfig& c) { c.window_h = 720; }},
        {"blanks around values", "window_x = 12 \nremote_ip =  10.0.0.2 \n",
         [](OfxConfig& c) {
             c.window_x = 12;
             c.remote_ip = "10.0.0.2";
         }},
        {"dark theme is forced", "dark_theme=false\n", [](OfxConfig&) {}},
        {"lower-case gray", "background_color=gray\n", [](OfxConfig&) {}},
        {"Gray", "background_color=Gray\n", [](OfxConfig& c) { c.background_color = qel::Gray; }},
        {"mode falls back", "mode=Gray\n", [](OfxConfig& c) { c.background_color = qel::Gray; }},
        {"background_color wins over mode", "mode=Gray\nbackground_color=Black\n", [](OfxConfig&) {}},
        {"keys in a section are missing", "[main]\ndebug_log=true\nwindow_w=5\n", [](OfxConfig&) {}},
        {"a repeated key keeps its first value and the rest is read",
         "debug_log=true\ndebug_log=false\nwindow_w=5\n",
         [](OfxConfig& c) {
             c.debug_log = true;
             c.window_w = 5;
         }},
        {"unknown keys are ignored", "colour=blue\nremote_port=99\n",
         [](OfxConfig& c) { c.remote_port = 99; }},
        {"blank file", "\n\n", [](OfxConfig&) {}},
    };
    for (const auto& c : cases) {
        write_config(c.text);
        // Starting from the default record means the comparison also catches fields that a case
        // should have left alone.
        OfxConfig expected;
        c.expected_change(expected);
        EXPECT_EQ(ConfigUtils::read_tintara_ofx_config(), expected) << c.name;
    }
}

// What is not a small regular file is refused at once, with defaults and a reason in the log.
TEST_F(ConfigFile, OnlySmallRegularFilesAreRead) {
    std::filesystem::create_directories(product_folder());
    const auto path = product_folder() / "config.ini";
    // Opening a FIFO for reading waits until a writer appears, so a reader that does not check the
    // file type first would hang here.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(ConfigUtils::read_tintara_ofx_config(), OfxConfig{});  // would block on open before
    // The FIFO has to go before write_config: opening it for writing would wait for a reader that
    // never comes.
    std::filesystem::remove(path);
    // The valid line comes first, followed by 1048576 filler characters. A reader that merely cut
    // the file short would still return window_w = 5 and fail the comparison.
    write_config("window_w=5\n" + std::string(1 << 20, '#'));
    EXPECT_EQ(ConfigUtils::read_tintara_ofx_config(), OfxConfig{});
}

// The file is replaced whole: a write that fails half-way leaves the old file as it was.
TEST_F(ConfigFile, FailedWriteKeepsTheOldFile) {
    write_config("window_w=5\n");
    OfxConfig config;
    config.window_w = 6;
    const auto path = (product_folder() / "config.ini").string();
    // The size limit and the ignored signal apply to the whole process, so they are set in a child
    // and the test runner keeps its own.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 16 bytes is less than the default text, so the write fails part-way. With SIGXFSZ
        // ignored it fails with an error; otherwise the signal would kill the child. The child
        // leaves through _exit, which skips the fixture's clean-up of the shared home folder, and
        // returns 0 when the save reported failure.
        rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(ConfigUtils::save_ofx_config_in(config, path) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED is checked too, because a child killed by a signal has no valid exit status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed write was reported as success";
    EXPECT_EQ(read_text(path), "window_w=5\n");
}

TEST_F(ConfigFile, MissingFileGivesDefaults) {
    const auto config = ConfigUtils::read_tintara_ofx_config();
    EXPECT_EQ(config, OfxConfig{});
    // Checked by itself because comparing with OfxConfig{} does not tell what the default value
    // is.
    EXPECT_TRUE(config.dark_theme);
}

TEST_F(ConfigFile, EveryMissingKeyIsLoggedByName) {
    write_config("debug_log=1\n");
    const auto log_path = m_home / "read.log";
    kwel::core::start_logger(log_path.string(), kwel::core::LogLevel::Default);
    ConfigUtils::read_tintara_ofx_config();
    // The logger is shut down before its file is read, so that no line is still waiting to be
    // written.
    kwel::core::shutdown_logger();
    const auto log = read_text(log_path);
    int field_errors = 0;
    // The condition moves "at" to the next match and ++at steps past its first character; without
    // that step the same match would be found for ever.
    for (std::size_t at = 0; (at = log.find("Utils::read_ofx_config (field: ", at)) != std::string::npos;
         ++at)
        ++field_errors;
    // The default file has 17 keys; without debug_log that leaves 16, and the fallback key "mode"
    // makes 17.
    EXPECT_EQ(field_errors, 17);  // "mode" and every key but debug_log
    EXPECT_NE(log.find("(field: remote_ip)"), std::string::npos);
    EXPECT_EQ(log.find("(field: debug_log)"), std::string::npos);
}

TEST_F(ConfigFile, WriteBackNormalisesTheFile) {
    write_config("mode=Gray\nextra=1\nremote_stay_on_top=false\n");
    auto config = ConfigUtils::read_tintara_ofx_config();
    config.remote_stay_on_top = true;
    ConfigUtils::save_tintara_ofx_config(config);
    // "mode" and "extra" are absent from the expected text: the writer emits its own keys only,
    // and the colour read from "mode" comes back as background_color.
    std::string expected = k_default_file;
    // 22 is the length of "background_color=Black", and 24 below that of
    // "remote_stay_on_top=false"; a wrong length would damage the neighbouring line.
    expected.replace(expected.find("background_color=Black"), 22, "background_color=Gray");
    expected.replace(expected.find("remote_stay_on_top=false"), 24, "remote_stay_on_top=true");
    EXPECT_EQ(read_text(product_folder() / "config.ini"), expected);
}

TEST_F(ConfigFile, CopiesGoOnlyIntoContainersThatHoldTheProductFolder) {
    std::filesystem::create_directories(product_folder());
    // This path ends in the product folder, while the one below stops at its parent. The pair
    // shows that a save fills an existing folder but does not create one.
    const auto lite = m_home /
                      "Library/Containers/com.blackmagic-design.DaVinciResolveLite/Data/Library/"
                      "Application Support/Tintara";
    const auto store = m_home /
                       "Library/Containers/com.blackmagic-design.DaVinciResolveAppStore/Data/Library/"
                       "Application Support";
    std::filesystem::create_directories(lite);
    std::filesystem::create_directories(store);  // the container exists but holds no product folder
    ConfigUtils::save_tintara_ofx_config(OfxConfig{});
    EXPECT_EQ(read_text(product_folder() / "config.ini"), k_default_file);
    EXPECT_EQ(read_text(lite / "config.ini"), k_default_file);
    EXPECT_FALSE(std::filesystem::exists(store / "Tintara"));
}

TEST_F(ConfigFile, UnwritableFileIsReportedAndRaisesNothing) {
    // The parent folder "missing" does not exist, so the file cannot be created; the call has to
    // answer false without throwing.
    EXPECT_FALSE(ConfigUtils::save_ofx_config_in(OfxConfig{}, (m_home / "missing" / "config.ini").string()));
}

namespace {
std::string run_tool(const std::filesystem::path& home, const std::string& arguments) {
    // HOME is set for this one command, so the tool works in the temporary home. Error output is
    // merged into the result, so a stray warning would break the exact comparisons below.
    const std::string command =
        "HOME='" + home.string() + "' '" TINTARA_BINARY_DIR "/bin/tintara-tool' " + arguments + " 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 256> buffer;
        while (fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
        pclose(pipe);
    }
    return output;
}
}  // namespace

TEST_F(ConfigFile, ToolWritesTheDefaultFileAndShowsRecords) {
    run_tool(m_home, "config save-default");
    EXPECT_EQ(read_text(product_folder() / "config.ini"), k_default_file);
    EXPECT_EQ(run_tool(m_home, "config show"), k_default_file);

    // "maybe" is not a boolean, so fullscreen stays false and only the colour and window_y differ
    // from the default text.
    write_config("mode=Gray\nwindow_y=-20\nfullscreen=maybe\n");
    std::string expected = k_default_file;
    expected.replace(expected.find("background_color=Black"), 22, "background_color=Gray");
    expected.replace(expected.find("window_y=100"), 12, "window_y=-20");
    EXPECT_EQ(run_tool(m_home, "config show"), expected);
}
