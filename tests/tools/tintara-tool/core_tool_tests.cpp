// Tests of the tintara-tool commands of the core library: json, sysinfo, path-template, safe-segment and
// dialog (answered by a script, or without its dialog tool), with their exit statuses and error lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/dialog_script.h"
#include "tests/support/env_override.h"
#include "tests/support/tool_runner.h"

namespace stdfs = std::filesystem;

namespace {

// Runs tintara-tool as a separate process with a temporary home folder and compares its exit
// status, standard output and standard error with expected texts. Each test gets its own folder,
// made before and removed after it, which also holds the input files it writes. The statuses
// follow one pattern: 0 for a result, a cancelled dialog or help, 1 for a command that fails, 2
// for a wrong command line. Checks of the form rfind(text, 0) == 0 mean "starts with".
class CoreTool : public testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TEST_TMPDIR");
        // The test name and process id keep tests that run at the same time out of each other's
        // folders. An empty TEST_TMPDIR counts as unset.
        m_home = stdfs::path(tmp && *tmp ? tmp : "/tmp") /
                 ("core_tool_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                  "_" + std::to_string(::getpid()));
        stdfs::create_directories(m_home);
    }
    void TearDown() override { stdfs::remove_all(m_home); }

    ToolResult tool(const std::string& arguments) { return run_tintara_tool(m_home, arguments); }
    std::string write(const std::string& name, const std::string& text) {
        const auto path = m_home / name;
        // The temporary stream is closed at the end of this statement, so the text is written out
        // before the tool opens the file.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    stdfs::path m_home;
};

}  // namespace

TEST_F(CoreTool, JsonPrintsToStringOkFlagAndErrorLines) {
    // The ok flag and the exit status answer different questions: [1, 2] is well formed and exits
    // with 0 although ok=false, while the unclosed string prints ok=true and exits with 1. Byte
    // positions count from 0: {"a": 1} fills bytes 0 to 7 and byte 8 is the space, so the extra
    // brace is at 9.
    const struct {
        std::string text, out, err;
        int status;
        std::string last;  // the tool's own last line
    } cases[] = {
        {"\"tab\\there\"", "tab\\there\nok=true\n", "", 0, ""},
        {"[1,]", "\nok=false\n", "ERROR: Parse: Unknown starting character ']'\n", 1,
         "value.json is not well-formed JSON (1 problem above)\n"},
        {"{\"a\" 1}", "\nok=false\n", "Error: Object: Expected colon, found '1'\n", 1,
         "value.json is not well-formed JSON (1 problem above)\n"},
        {"\"open", "\nok=true\n", "ERROR: String: Expected '\"' before the end of the text, found '", 1,
         "value.json is not well-formed JSON (1 problem above)\n"},
        {"[tru, nul]", "\nok=false\n", "ERROR: Bool: Expected 'true' or 'false', found 'tru, '", 1,
         "value.json is not well-formed JSON (2 problems above)\n"},
        {"- ", "", "tintara-tool: json: number conversion failed (a number without digits)", 1, ""},
        {"99999999999999999999 ", "", "tintara-tool: json: number conversion failed (a number out of range)",
         1, ""},
        // The reader stops after one value: anything but white space after it is no JSON.
        {"[1, 2] \n", "\nok=false\n", "", 0, ""},
        {"{\"a\": 1} }", "\nok=false\n", "tintara-tool: json: ", 1,
         "value.json is not well-formed JSON (text after the value at byte 9)\n"},
        {"\"one\" \"two\"", "one\nok=true\n", "tintara-tool: json: ", 1,
         "value.json is not well-formed JSON (text after the value at byte 6)\n"},
    };
    for (const auto& c : cases) {
        const auto r = tool("json '" + write("value.json", c.text) + "'");
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(r.out, c.out) << c.text;
        // Matches the start only, as some rows give just the first part of the message. An empty
        // err or last matches anything.
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.text << " gave " << r.err;
        EXPECT_NE(r.err.find(c.last), std::string::npos) << c.text << " gave " << r.err;
    }
    const auto missing = tool("json /no/such/file.json");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot read /no/such/file.json"), std::string::npos);
    EXPECT_EQ(tool("json").status, 2);
    EXPECT_EQ(tool("json --help").status, 0);
}

TEST_F(CoreTool, SysinfoPrintsEveryLine) {
    const auto r = tool("sysinfo");
    ASSERT_EQ(r.status, 0);
    for (const std::string key : {"cpu: ", "memory: ", "cpus: ", "machine: ", "executable: "})
        EXPECT_NE(r.out.find(key), std::string::npos) << key;
    EXPECT_NE(r.out.find("(Cores: "), std::string::npos);
    EXPECT_NE(r.out.find(" Mb\n"), std::string::npos);
    // The tool must report the test's folder as home, and Desktop below it, not the home of the
    // user running the tests.
    EXPECT_NE(r.out.find("home: " + m_home.string() + "\n"), std::string::npos);
    EXPECT_NE(r.out.find("desktop: " + m_home.string() + "/Desktop\n"), std::string::npos);
    EXPECT_NE(r.out.find("executable: " TINTARA_BINARY_DIR "/bin\n"), std::string::npos);
    EXPECT_EQ(tool("sysinfo extra").status, 2);
}

TEST_F(CoreTool, PathTemplateAndSafeSegment) {
    // Both placeholder forms take the same value. An absolute template gives the fallback. In the
    // third call the ".." parts are dropped from the template and from the value, and the colon
    // becomes an underscore.
    EXPECT_EQ(tool("path-template '{name}/%name%' f name=x").out, "x/x\n");
    EXPECT_EQ(tool("path-template '/etc/passwd' fallback").out, "fallback\n");
    EXPECT_EQ(tool("path-template 'a/../%k%' f 'k=../b:c'").out, "a/b_c\n");
    EXPECT_EQ(tool("safe-segment 'con.'").out, "con_\n");
    // Nothing is left of "..", so the output is an empty line.
    EXPECT_EQ(tool("safe-segment '..'").out, "\n");
    const auto bad = tool("path-template t f novalue");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("\"novalue\""), std::string::npos);
    EXPECT_EQ(tool("safe-segment").status, 2);
}

TEST_F(CoreTool, DialogAnsweredByAScriptAcrossProcesses) {
    ScopedDialogScript script("ok /out/lut\nok /in/a.tn4\t/in/b.qel\ncancel\nerror\nok /f\nok /a\t/b\n");
    // Each run is a new process that takes the next script line, so the rows must stay in script
    // order. Six lines serve seven runs: the sixth offers two paths to a dialog that takes one,
    // and the seventh finds nothing left.
    const struct {
        std::string arguments, out;
        int status;
        std::string err;  // the reason on standard error; empty: nothing there
    } cases[] = {
        {"dialog save --filters cube", "ok /out/lut.cube\n", 0, ""},
        {"dialog open --filters tn4,qel,qelp --multi --from-worker", "ok /in/a.tn4\t/in/b.qel\n", 0, ""},
        {"dialog open --from-worker", "cancel\n", 0, ""},
        {"dialog folder --default /start", "error\n", 1, "[NFD][cocoa] pick-folder result=ERROR\n"},
        {"dialog folder --multi", "ok /f\n", 0, ""},
        {"dialog open", "error\n", 1, "[NFD][script] several paths for a single-selection open panel\n"},
        {"dialog open", "error\n", 1, "[NFD][script] script used up: [NFD][script] open filters= default="},
    };
    for (const auto& c : cases) {
        const auto r = tool(c.arguments);
        EXPECT_EQ(r.out, c.out) << c.arguments;
        EXPECT_EQ(r.status, c.status) << c.arguments;
        if (c.err.empty())
            EXPECT_EQ(r.err, "") << c.arguments;
        else
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.arguments << " gave " << r.err;
    }
}

// Without a dialog script the desktop's dialog tool answers; where it cannot run, the dialog is a cancel
// and standard error says why (never a hang).
TEST_F(CoreTool, DialogWithoutItsToolIsACancelWithTheReason) {
    const struct {
        const char *display, *path, *reason;
    } cases[] = {
        {nullptr, std::getenv("PATH"), "[NFD][zenity] no display (DISPLAY and WAYLAND_DISPLAY unset)"},
        {":1", "/nonexistent", "[NFD][zenity] cannot start the dialog tool ("},
    };
    for (const auto& c : cases) {
        // The overrides are named objects so that they last until the end of the loop body, past
        // the tool's run. The second row sets a display but a PATH without programs, which gets
        // beyond the display check to the failed start.
        const test_support::env_override display("DISPLAY", c.display), wayland("WAYLAND_DISPLAY", nullptr),
            path("PATH", c.path), script("TINTARA_DIALOG_SCRIPT", nullptr);
        const auto r = tool("dialog open --filters tn4 --from-worker");
        EXPECT_EQ(r.out, "cancel\n") << c.reason;
        EXPECT_EQ(r.status, 0) << c.reason;
        EXPECT_EQ(r.err.rfind(c.reason, 0), 0u) << r.err;
    }
}

TEST_F(CoreTool, DialogUsageErrors) {
    // --multi is refused for save, but accepted for open and folder in the script test above.
    for (const std::string bad : {"dialog", "dialog bogus", "dialog open --filters", "dialog save --multi",
                                  "dialog open --nonsense"}) {
        const auto r = tool(bad);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("tintara-tool: "), std::string::npos) << bad;
    }
    EXPECT_EQ(tool("dialog --help").status, 0);
}
