// Every command of every command-line program: --help and "help COMMAND" print the command's help on standard
// output with exit 0; a bad value ends with exit 2 and a message on standard error that names it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/home_fixture.h"

extern char** environ;

namespace {

struct run_result {
    int status = -1;
    std::string out, err;
};

std::string read_file(const std::filesystem::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

class HelpTable : public TempHome {
protected:
    run_result run(const std::string& program, const std::vector<std::string>& args) {
        const auto out = m_home / "out.txt", err = m_home / "err.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        run_result r;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
            int raw = 0;
            waitpid(pid, &raw, 0);
            r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        r.out = read_file(out);
        r.err = read_file(err);
        return r;
    }

    // The command names a program lists under "commands:" in its --help.
    std::vector<std::string> listed_commands(const std::string& program) {
        const auto r = run(program, {"--help"});
        EXPECT_EQ(r.status, 0) << program;
        std::vector<std::string> names;
        std::istringstream lines(r.out.substr(r.out.find("commands:\n") + 10));
        for (std::string line; std::getline(lines, line) && line.rfind("  ", 0) == 0;)
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        return names;
    }

    // --help after the command and "help COMMAND" print the same help on standard output.
    void expect_command_help(const std::string& program, const std::string& name, const std::string& title) {
        const auto help = run(program, {name, "--help"});
        EXPECT_EQ(help.status, 0) << title << " " << name;
        EXPECT_EQ(help.out.rfind("usage: " + title + " " + name, 0), 0u) << help.out;
        EXPECT_NE(help.out.find("\n\n"), std::string::npos) << name << " has no details: " << help.out;
        EXPECT_EQ(help.err, "") << name;
        const auto asked = run(program, {"help", name});
        EXPECT_EQ(asked.status, 0) << name;
        EXPECT_EQ(asked.out, help.out) << name;
    }

    void expect_usage_error(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& named) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        const auto r = run(program, args);
        EXPECT_EQ(r.status, 2) << line << "\n" << r.err;
        EXPECT_EQ(r.out, "") << line;
        for (const auto& word : named)
            EXPECT_NE(r.err.find(word), std::string::npos) << line << ": " << r.err;
    }
};

struct bad_case {
    std::vector<std::string> args;
    std::vector<std::string> named;  // texts standard error must hold
};

const std::string k_bin = TINTARA_BINARY_DIR "/bin/";

TEST_F(HelpTable, EveryToolCommandHasHelpAndNamesABadValue) {
    const std::map<std::string, bad_case> cases = {
        {"beacon", {{"--port", "0"}, {"--port", "\"0\""}}},
        {"chart", {{"--size", "0x0", "-o", "x.raw"}, {"--size", "\"0x0\""}}},
        {"config", {{"frobnicate"}, {"\"frobnicate\""}}},
        {"cpu-code",
         {{"--in", "a", "--out", "b", "--size", "4x4", "--channels", "5"}, {"--channels", "\"5\""}}},
        {"dialog", {{"sideways"}, {"\"sideways\""}}},
        {"discover", {{"--port", "70000"}, {"--port", "\"70000\""}}},
        {"icc", {{"transform", "--from", "srgb", "--to", "srgb", "1", "x", "3"}, {"\"x\""}}},
        {"image", {{"resize", "a.png", "b.png", "--size", "0x5"}, {"--size", "\"0x5\""}}},
        {"json", {{"a.json", "b.json"}, {"\"b.json\""}}},
        {"lut", {{"cube", "--default", "--size", "-3", "-o", "x.cube"}, {"--size", "\"-3\""}}},
        {"path-template", {{"T", "F", "novalue"}, {"\"novalue\""}}},
        {"plugins", {{"install", "7"}, {"\"7\""}}},
        {"preset", {{"export", "--builtin", "16"}, {"--builtin", "\"16\""}}},
        {"presets", {{"frobnicate"}, {"\"frobnicate\""}}},
        {"publish",
         {{"--id", "x", "--frames", "1", "--width", "8", "--height", "8", "--format", "NOPE"},
          {"--format", "\"NOPE\""}}},
        {"publish-chart", {{"--id", "x", "--fps", "500"}, {"--fps", "\"500\""}}},
        {"raw-png", {{"--size", "3x", "--in", "a.raw", "-o", "b.png"}, {"--size", "\"3x\""}}},
        {"render-demo", {{"--colour", "red"}, {"\"--colour\""}}},
        {"runtime-smoke", {{"--frames", "0"}, {"--frames", "\"0\""}}},
        {"safe-segment", {{"a", "b"}, {"\"b\""}}},
        {"subscribe", {{"--id", "x", "--count", "-1"}, {"--count", "\"-1\""}}},
        {"sysinfo", {{"extra"}, {"\"extra\""}}},
        {"table", {{"--mode", "9"}, {"--mode", "\"9\""}}},
        {"tcp-receive", {{"--host", "h", "--port", "99999"}, {"--port", "\"99999\""}}},
        {"tcp-serve",
         {{"--port", "0", "--frames", "1", "--width", "8", "--height", "8", "--format", "NOPE"},
          {"--format", "\"NOPE\""}}},
        {"version-check", {{"--timeout-ms", "0"}, {"--timeout-ms", "\"0\""}}},
    };
    const std::string tool = k_bin + "tintara-tool";
    const auto names = listed_commands(tool);
    ASSERT_FALSE(names.empty());
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        expect_command_help(tool, name, "tintara-tool");
        const auto c = cases.find(name);
        ASSERT_NE(c, cases.end()) << "no bad-value case for the command " << name;
        auto args = c->second.args;
        args.insert(args.begin(), name);
        expect_usage_error(tool, args, c->second.named);
    }
}

TEST_F(HelpTable, HelpListsTheAllowedValues) {
    const std::string tool = k_bin + "tintara-tool";
    struct listed {
        std::string command, text;
    };
    for (const auto& [command, text] :
         {listed{"preset", "   15  Saturation"}, listed{"table", "    5  ARRI"}, listed{"lut", "    0  R3D"},
          listed{"publish", "RGB8U (1)"}, listed{"publish", "fps_59_94"}, listed{"tcp-serve", "BGRA_32F (7)"},
          listed{"icc", "2=rec2020_rec1886"}, listed{"cpu-code", "u8|u16|f32"}}) {
        const auto r = run(tool, {"help", command});
        EXPECT_NE(r.out.find(text), std::string::npos) << command << " lacks " << text << ":\n" << r.out;
    }
}

TEST_F(HelpTable, TestHostsAnswerTheSameWay) {
    const std::string ofxhost = k_bin + "tintara-ofxhost", transmithost = k_bin + "tintara-transmithost";
    const std::map<std::string, bad_case> ofx_cases = {
        {"describe", {{"--bundle", "b", "--context", "sideways"}, {"--context", "\"sideways\""}}},
        {"params", {{"--bundle", "b", "--set", "=1"}, {"--set", "\"=1\""}}},
        {"render",
         {{"--bundle", "b", "--in", "i", "--out", "o", "--size", "4x4", "--depth", "half"},
          {"--depth", "\"half\""}}},
    };
    for (const auto& name : listed_commands(ofxhost)) {
        SCOPED_TRACE(name);
        expect_command_help(ofxhost, name, "tintara-ofxhost");
        const auto c = ofx_cases.find(name);
        ASSERT_NE(c, ofx_cases.end()) << "no bad-value case for the command " << name;
        auto args = c->second.args;
        args.insert(args.begin(), name);
        expect_usage_error(ofxhost, args, c->second.named);
    }
    EXPECT_NE(run(ofxhost, {"help", "render"}).out.find("--path cpu|opencl|metal"), std::string::npos);
    ASSERT_EQ(listed_commands(transmithost), std::vector<std::string>{"play"});
    expect_command_help(transmithost, "play", "tintara-transmithost");
    expect_usage_error(transmithost, {"play", "--plugin", "p", "--width", "0"}, {"--width", "0"});
}

TEST_F(HelpTable, ProgramLevelHelpAndErrors) {
    for (const std::string program : {"tintara-tool", "tintara-ofxhost", "tintara-transmithost"}) {
        SCOPED_TRACE(program);
        for (const std::vector<std::string>& help : {std::vector<std::string>{"-h"}, {"--help"}, {"help"}}) {
            const auto r = run(k_bin + program, help);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out.rfind("usage: " + program + " COMMAND", 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
        }
        expect_usage_error(k_bin + program, {}, {"missing command"});
        expect_usage_error(k_bin + program, {"frobnicate"}, {"\"frobnicate\""});
        expect_usage_error(k_bin + program, {"help", "frobnicate"}, {"\"frobnicate\""});
    }
}

TEST_F(HelpTable, WindowProgramsAnswerBeforeOpeningAWindow) {
    const std::string config = TINTARA_BINARY_DIR "/TintaraConfig.app/Contents/MacOS/TintaraConfig";
    for (const char* help : {"-h", "--help"}) {
        const auto r = run(config, {help});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: TintaraConfig [--root DIR]", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("--root DIR"), std::string::npos);
    }
    expect_usage_error(config, {"--root"}, {"--root"});
    const auto demo = run(k_bin + "kwel-shell-demo", {"--help"});
    EXPECT_EQ(demo.status, 0);
    EXPECT_EQ(demo.out.rfind("usage: kwel-shell-demo [--frames N]", 0), 0u) << demo.out;
    expect_usage_error(k_bin + "kwel-shell-demo", {"--frames", "0"}, {"--frames", "\"0\""});
}

}  // namespace
