// Every command of every command-line program: --help and "help COMMAND" print the command's help on standard
// output with exit 0; a bad value ends with exit 2 and a message on standard error that names it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/home_fixture.h"

// Starts the built programs as child processes and checks how their command lines answer: help on
// standard output with status 0, a wrong command line with status 2, a failed operation with
// status 1. The fixture's run feeds every test: it spawns one program, waits, and returns the
// status and both outputs as text. On top of it sit helpers for a program's command list, a
// command's help and a usage error. Tests walk tables of arguments and expected texts, in part
// driven by the command lists the programs print themselves.
extern char** environ;

namespace {

// A status of -1 means that the program did not start or was ended by a signal, so it matches none
// of the statuses 0, 1 and 2 the tests expect.
struct run_result {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened gives an empty text, not an error.
std::string read_file(const std::filesystem::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// Names of libraries and inner words that a user-facing error line must not hold unless the user named them.
const char* const k_inner_words[] = {
    "::",     "OpenImageIO", "oiio",  "OIIO",         "LibRaw",   "libraw",  "boost",
    "spdlog", "zmq",         "lcms",  "tinyexr",      "libpng",   "libtiff", "libjpeg",
    "Qt",     "dlopen",      "ptree", "<unspecified", "kOfxStat", "load_",   "legacy loaders"};

// The environment without the variables named in `unset`.
std::vector<char*> environment_without(const std::vector<std::string>& unset) {
    // Holds pointers into the environment itself, not copies, so the list is good only while the
    // environment stays unchanged. run uses it at once for a single spawn.
    std::vector<char*> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        bool dropped = false;
        // The name is compared with its equals sign and from the start of the entry, so DISPLAY
        // removes DISPLAY=:0 but leaves an entry for WAYLAND_DISPLAY in place.
        for (const auto& name : unset) dropped |= text.rfind(name + "=", 0) == 0;
        if (!dropped) env.push_back(*entry);
    }
    env.push_back(nullptr);
    return env;
}

class HelpTable : public TempHome {
protected:
    // Runs program with args, without a shell, so quotes and spaces reach it unchanged. Both
    // outputs go to files rather than pipes, so a child that writes a lot cannot block on a full
    // pipe while the test waits for it. The variables in unset_env are left out of the child's
    // environment; the test's own stays as it is.
    run_result run(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& unset_env = {}) {
        // Each run reuses these two files, and O_TRUNC empties them at the start, so the outputs
        // are taken into the result before the next run.
        const auto out = m_home / "out.txt", err = m_home / "err.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // A program that reads standard input gets its end at once instead of waiting for a
        // terminal.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // argv borrows the texts of program and args, which outlive the call; the casts are there
        // because posix_spawn takes char* and not const char*. The first entry is by convention
        // the program's name, and a null ends the list.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        run_result r;
        auto env = environment_without(unset_env);
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()) == 0) {
            int raw = 0;
            // The files are complete only after the child has ended, so the wait comes before they
            // are read.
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
        // 10 is the length of "commands:" with its newline, so reading starts at the first command
        // line.
        std::istringstream lines(r.out.substr(r.out.find("commands:\n") + 10));
        // A command line is indented by two spaces, and the first line without them ends the list.
        // For "  json FILE" the next space after column 2 is at 6, so 6 - 2 = 4 characters are
        // taken: json.
        for (std::string line; std::getline(lines, line) && line.rfind("  ", 0) == 0;)
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        return names;
    }

    // --help after the command and "help COMMAND" print the same help on standard output.
    void expect_command_help(const std::string& program, const std::string& name, const std::string& title) {
        const auto help = run(program, {name, "--help"});
        EXPECT_EQ(help.status, 0) << title << " " << name;
        EXPECT_EQ(help.out.rfind("usage: " + title + " " + name, 0), 0u) << help.out;
        // A blank line separates the usage from the details, so its absence means that there are
        // none.
        EXPECT_NE(help.out.find("\n\n"), std::string::npos) << name << " has no details: " << help.out;
        EXPECT_EQ(help.err, "") << name;
        const auto asked = run(program, {"help", name});
        EXPECT_EQ(asked.status, 0) << name;
        EXPECT_EQ(asked.out, help.out) << name;
    }

    // args include the command, and each text in named must occur in standard error. Standard
    // output must stay empty, so a usage error leaves nothing for a pipe to read.
    void expect_usage_error(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& named) {
        // The joined command line labels the failures and also tells expect_users_words which
        // words the user typed.
        std::string line;
        for (const auto& a : args) line += a + " ";
        const auto r = run(program, args);
        EXPECT_EQ(r.status, 2) << line << "\n" << r.err;
        EXPECT_EQ(r.out, "") << line;
        for (const auto& word : named)
            EXPECT_NE(r.err.find(word), std::string::npos) << line << ": " << r.err;
        expect_users_words(line, r.err);
    }

    // No inner word in `err` that the command line `line` did not hold.
    static void expect_users_words(const std::string& line, const std::string& err) {
        // The search finds parts of words and minds upper and lower case, so oiio and OIIO are
        // separate entries. A word that is in the command line, in a path for example, is excused,
        // since a message that quotes the path must repeat it.
        for (const char* word : k_inner_words) {
            if (line.find(word) != std::string::npos) continue;  // the user named it
            EXPECT_EQ(err.find(word), std::string::npos) << "\"" << word << "\" in " << err;
        }
    }
};

// args leave out the command name; the tests put it in front.
struct bad_case {
    std::vector<std::string> args;
    std::vector<std::string> named;  // texts standard error must hold
};

// TINTARA_BINARY_DIR has to be defined as a string literal by the build, as the compiler joins it
// with the literal after it. The final slash lets program names be appended directly.
const std::string k_bin = TINTARA_BINARY_DIR "/bin/";

TEST_F(HelpTable, EveryToolCommandHasHelpAndNamesABadValue) {
    // One wrong command line for each command, keyed by its name. The expected texts hold the
    // quotation marks too, so the message must quote what was given: for discover with port 70000,
    // past the 65535 a port can hold, both --port and "70000" must appear.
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
    // Without this, an empty list would skip the loop and the test would pass without checking a
    // command.
    ASSERT_FALSE(names.empty());
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        expect_command_help(tool, name, "tintara-tool");
        const auto c = cases.find(name);
        // Has to be an ASSERT, as the entry is read on the next line. A command that is added to
        // the program without a row here fails at this point.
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
    // The leading spaces and the number are part of the text looked for, so a row such as "   15
    // Saturation" checks that the label stands beside its own number.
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
    // An exact comparison: a second command in this program fails here until it gets its checks
    // below.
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
        // run waits until the child ends, so a program that opened its window first would keep the
        // test waiting here.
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

// The benchmarks with their own command lines: help on standard output, anything else a usage error that
// names it, before any measuring starts.
TEST_F(HelpTable, BenchmarksAnswerHelpAndRefuseWhatTheyDoNotTake) {
#ifndef TINTARA_BENCHMARKS_BUILT
    // GTEST_SKIP returns from the test, so the code below is compiled but does nothing in such a
    // tree.
    GTEST_SKIP() << "benchmarks are not built in this tree";
#endif
    // named is the bare text for options and surplus words, and includes the quotation marks for a
    // bad frame count such as "12x".
    struct bench_case {
        const char* program;
        const char* usage;
        std::vector<std::string> refused;
        const char* named;
    };
    const bench_case cases[] = {
        {"viewer_bench", "usage: viewer_bench [--passes]", {"--bogus"}, "--bogus"},
        {"viewer_bench", "usage: viewer_bench [--passes]", {"--passes", "extra"}, "extra"},
        {"shell_bench", "usage: shell_bench [FRAMES]", {"12x"}, "\"12x\""},
        {"shell_bench", "usage: shell_bench [FRAMES]", {"0"}, "\"0\""},
        {"coding_cpu_bench", "usage: coding_cpu_bench", {"--bogus"}, "--bogus"},
        {"transport_bench", "usage: transport_bench", {"--bogus"}, "--bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        for (const char* help : {"-h", "--help"}) {
            const auto r = run(k_bin + c.program, {help});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.rfind(c.usage, 0), 0u) << r.out;
        }
        const auto r = run(k_bin + c.program, c.refused);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Unlike in bad_case, args begin with the command here, and the row brings its own program and
// status.
struct failure_case {
    std::string program;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> named;  // texts the one line on standard error must hold
};

// Every failure a user meets ends with a non-zero status and one line in the user's words: what failed and
// why, with the option, file or parameter and the values it takes; never the code's inner names or the
// libraries' chains of attempts.
TEST_F(HelpTable, FailuresSayWhatFailedInTheUsersWords) {
    namespace fs = std::filesystem;
    const std::string tool = k_bin + "tintara-tool", ofxhost = k_bin + "tintara-ofxhost",
                      transmithost = k_bin + "tintara-transmithost";
    const std::string bundle = TINTARA_BINARY_DIR "/plugins/Tintara4.ofx.bundle";
    const std::string home = m_home.string();
    const auto file = [&](const std::string& name, const std::string& text) {
        std::ofstream(m_home / name, std::ios::binary) << text;
        return (m_home / name).string();
    };
    const std::string notes = file("notes.txt", "root:x:0:0:root:/root:/bin/bash\n");
    // The name says PNG and the content does not, so the refusal has to come from reading it.
    const std::string junk = file("junk.png", "not a png at all");
    const std::string trailing = file("trailing.json", "{\"a\": 1} }\n");
    const std::string two_values = file("two.json", "1 2\n");
    // A camera-raw name with a few bytes: once answered with a raw decoder's own message.
    const std::string camera = file("frame.raw", std::string(64, '\x11'));
    // 4 x 4 pixels of 16 bytes, 256 bytes in all, matching the --size 4x4 of the render rows, so
    // the input's length is not what makes them fail.
    const std::string raw = file("in.raw", std::string(4 * 4 * 16, '\0'));
    // The folder exists but has nothing in it. The library's name is made from the folder's, so
    // the message must say that Empty.so is what was looked for.
    fs::create_directories(m_home / "Empty.bundle");
    const std::string missing_root = home + "/no/such/root";
    // Status 2 goes with a value refused on the command line, 1 with a file or folder the program
    // could not use. The rows that write to home give a folder where a file is expected.
    const std::vector<failure_case> cases = {
        // Bad values: the option, the accepted values, the value given.
        {ofxhost,
         {"params", "--bundle", bundle, "--set", "nosuch=1"},
         2,
         {"--set nosuch=1: the plug-in has no parameter", "\"nosuch\""}},
        {ofxhost,
         {"params", "--bundle", bundle, "--set", "param_lut_size=abc"},
         2,
         {"--set param_lut_size=abc: param_lut_size takes an integer from 17 to 64, got \"abc\""}},
        {transmithost,
         {"play", "--plugin", "p", "--fps", "0"},
         2,
         {"--fps: expected a rate from 1 to 1000 frames per second, got \"0\""}},
        {transmithost,
         {"play", "--plugin", "p", "--fps", "0.001"},
         2,
         {"--fps", "from 1 to 1000", "\"0.001\""}},
        // Refused files: the file and why.
        {ofxhost,
         {"render", "--bundle", bundle, "--in", raw, "--out", home + "/o.raw", "--size", "4x4", "--preset",
          notes},
         1,
         {"--preset " + notes + " is not a preset text the plug-in reads"}},
        {ofxhost,
         {"render", "--bundle", home, "--in", raw, "--out", home + "/o.raw", "--size", "4x4"},
         1,
         {"--bundle " + home + ": not an OFX bundle folder"}},
        {transmithost,
         {"play", "--plugin", home + "/Empty.bundle"},
         1,
         {"cannot load the plug-in: " + home + "/Empty.bundle holds no Contents/Linux-x86-64/Empty.so"}},
        {tool, {"chart", "--size", "8x8", "-o", home}, 1, {"cannot write " + home + ": not a regular file"}},
        {tool,
         {"preset", "export", "--default", "-o", home},
         1,
         {"cannot write " + home + ": not a regular file"}},
        {tool, {"preset", "import", home}, 1, {"cannot import " + home + ": not a regular file"}},
        {tool, {"preset", "import", notes}, 1, {"cannot import " + notes + ": not a preset file (line 1: "}},
        {tool, {"image", "info", junk}, 1, {"image: cannot read \"" + junk + "\": not a picture file"}},
        {tool, {"image", "info", camera}, 1, {"image: cannot read \"" + camera + "\": not a picture file"}},
        {tool,
         {"cpu-code", "--in", junk, "--out", home + "/o.png"},
         1,
         {"cpu-code: cannot read \"" + junk + "\": not a picture file"}},
        {tool, {"image", "info", home + "/none.png"}, 1, {"No such file or directory"}},
        {tool,
         {"json", trailing},
         1,
         {"json: " + trailing + " is not well-formed JSON (text after the value at byte 9)"}},
        {tool,
         {"json", two_values},
         1,
         {"json: " + two_values + " is not well-formed JSON (text after the value at byte 2)"}},
        {tool,
         {"plugins", "--root", missing_root, "install", "ofx"},
         1,
         {"the install root " + missing_root + " is not a folder (--root takes an existing folder)"}},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(c.program + " " + line);
        const auto r = run(c.program, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string name = fs::path(c.program).filename().string();
        EXPECT_EQ(r.err.rfind(name + ": ", 0), 0u) << r.err;
        // Exactly one newline: the message is one line and that line is ended.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        for (const auto& text : c.named) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
        expect_users_words(line, r.err);
    }
    // The install into the missing root must not have created the folders on the way to it.
    EXPECT_FALSE(fs::exists(home + "/no"));
    // Neither refused render may leave an output file behind, not even an empty one.
    EXPECT_FALSE(fs::exists(home + "/o.raw"));
}

// An OpenFX action the test host drives and the plug-in does not accept ends with exit 1 and one line: the
// action in plain words, the plug-in's answer by its status name once (no number beside it) and what the
// plug-in posted. The probe bundle refuses on request of the host name.
TEST_F(HelpTable, FailedPlugInActionsNameTheActionAndTheStatusOnce) {
    const std::string ofxhost = k_bin + "tintara-ofxhost";
    const std::string probe = TINTARA_BINARY_DIR "/tests/ofx/bundles/OfxProbe.ofx.bundle";
    const std::string home = m_home.string();
    const std::string float_raw = home + "/float.raw", short_raw = home + "/short.raw";
    // 16 bytes a pixel for float and 8 for short, so the files fit the size 4x4 with 256 and 128
    // bytes.
    std::ofstream(float_raw, std::ios::binary) << std::string(4 * 4 * 16, '\0');
    std::ofstream(short_raw, std::ios::binary) << std::string(4 * 4 * 8, '\0');
    const std::vector<std::string> render_float = {"render", "--bundle",      probe,    "--in", float_raw,
                                                   "--out",  home + "/o.raw", "--size", "4x4"};
    // Takes args by value and returns the extended copy, so render_float stays as it is for the
    // next row.
    const auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // Where a host name is passed, it chooses the step at which the probe refuses. With three
    // frames asked for, the run must stop at frame 0, as the exact comparison below allows a
    // single line. named holds one text per row here.
    const std::vector<failure_case> cases = {
        {ofxhost,
         {"render", "--bundle", probe, "--in", short_raw, "--out", home + "/o.raw", "--size", "4x4",
          "--depth", "short"},
         1,
         {"rendering frame 0 failed with kOfxStatErrUnsupported (what was asked is not supported)"}},
        {ofxhost,
         with(render_float, {"--host-name", "ProbeRefusesRenders", "--frames", "3"}),
         1,
         {"rendering frame 0 failed with kOfxStatFailed: refused as the host asked"}},
        {ofxhost,
         with(render_float, {"--host-name", "ProbeRefusesInstances"}),
         1,
         {"creating an instance failed with kOfxStatErrMemory (out of memory)"}},
        {ofxhost,
         {"params", "--bundle", probe, "--host-name", "ProbeRefusesInstances"},
         1,
         {"creating an instance failed with kOfxStatErrMemory (out of memory)"}},
        // Errors posted during earlier actions that succeeded belong to no later failure.
        {ofxhost,
         {"params", "--bundle", probe, "--host-name", "ProbePostsWhileDescribingRefusesInstances"},
         1,
         {"creating an instance failed with kOfxStatErrMemory (out of memory)"}},
        {ofxhost,
         with(render_float, {"--host-name", "ProbePostsWhileDescribingRefusesInstances"}),
         1,
         {"creating an instance failed with kOfxStatErrMemory (out of memory)"}},
        {ofxhost,
         {"describe", "--bundle", probe, "--host-name", "ProbePostsWhileDescribingRefusesContexts"},
         1,
         {"describing the plug-in in the filter context failed with kOfxStatFailed: context refused as the "
          "host asked"}},
        {ofxhost,
         with(render_float, {"--host-name", "ProbePostsWhileDescribingRefusesContexts"}),
         1,
         {"describing the plug-in in the filter context failed with kOfxStatFailed: context refused as the "
          "host asked"}},
        {ofxhost,
         {"params", "--bundle", probe, "--press", "probe_fail"},
         1,
         {"pressing probe_fail failed with kOfxStatFailed"}},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const auto r = run(c.program, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // The whole text is compared, so a message posted by an earlier action would fail the row.
        // expect_users_words is not used, as these messages are meant to hold a kOfxStat name,
        // which its list forbids.
        EXPECT_EQ(r.err, "tintara-ofxhost: " + c.named[0] + "\n");  // the one line, the status name once
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(home + "/o.raw"));
}

// Without any window system the viewer and the configuration application still answer every form of help;
// the configuration application's start says why it cannot open its window instead of aborting.
TEST_F(HelpTable, WindowProgramsAnswerHelpWithoutADisplay) {
    // QT_QPA_PLATFORM goes too, because it could select a Qt platform that needs no display, and
    // the start at the end would then not fail.
    const std::vector<std::string> no_display = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    const std::string viewer = k_bin + "RemoteTintara";
    const std::string config = TINTARA_BINARY_DIR "/TintaraConfig.app/Contents/MacOS/TintaraConfig";
    // Both programs get the same four command lines. transmitter is a word of the viewer; the
    // configuration application must still answer --help after it with its general usage.
    for (const std::vector<std::string>& help :
         {std::vector<std::string>{"-h"}, {"--help"}, {"help"}, {"transmitter", "--help"}}) {
        SCOPED_TRACE(help[0]);
        const auto r = run(viewer, help, no_display);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("usage: RemoteTintara [connect|", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
        const auto c = run(config, help, no_display);
        EXPECT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(c.out.rfind("usage: TintaraConfig [--root DIR]", 0), 0u) << c.out;
        EXPECT_EQ(c.err, "");
    }
    // Each of these words has its own help, also when it is written as an option like --resolve.
    for (const std::string word : {"connect", "--resolve", "premiere", "transmitter"}) {
        const auto r = run(viewer, {"help", word}, no_display);
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_EQ(r.out.rfind("usage: RemoteTintara " + word + " [--quit-after-ms MS", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("\n\nStarts connected to the "), std::string::npos) << r.out;
    }
    expect_usage_error(viewer, {"help", "frobnicate"}, {"\"frobnicate\""});
    // The configuration application gives no help by topic here: the word after help is accepted
    // and the general usage printed.
    const auto c = run(config, {"help", "install"}, no_display);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out.rfind("usage: TintaraConfig [--root DIR]", 0), 0u) << c.out;

    // A real start, which fails for want of a display and not for its command line, so the status
    // is 1 and not 2. An abort would end the child by a signal and give -1.
    const auto start = run(config, {}, no_display);
    EXPECT_EQ(start.status, 1);
    EXPECT_EQ(start.err.rfind("TintaraConfig: no display to open the window on", 0), 0u) << start.err;
}
}  // namespace
