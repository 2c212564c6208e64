// Tests of the process logger: pattern, levels, duplicate filter, rotation, failures and the assert handler.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kwel/core/debug_assert.h"
#include "kwel/core/logger.h"

namespace core = kwel::core;
namespace stdfs = std::filesystem;

namespace {

std::vector<std::string> read_lines(const stdfs::path& path) {
    // A file that cannot be opened yields no lines, so a missing log shows up as an empty list in
    // the comparisons.
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// The message part of a log line, after "[time] [thread] ".
std::string message_of(const std::string& line) {
    static const std::regex prefix(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \[\d+\] )");
    std::smatch match;
    // A line without the expected prefix is returned marked, not dropped, so the comparison fails
    // and shows it. "[12:34:56.789] [42] hello" gives "hello".
    return std::regex_search(line, match, prefix) ? match.suffix().str() : "<bad prefix> " + line;
}

std::vector<std::string> messages_of(const stdfs::path& path) {
    std::vector<std::string> messages;
    for (const auto& line : read_lines(path)) messages.push_back(message_of(line));
    return messages;
}

// The logger is shared by the whole process, and a start is ignored while one is running. Both
// SetUp and TearDown therefore stop it; otherwise a test's lines could go to the file of an
// earlier test.
class Logger : public testing::Test {
protected:
    void SetUp() override {
        // The logger is stopped before its folder is emptied, so no open log file is deleted under
        // it.
        core::shutdown_logger();
        m_dir = stdfs::path(testing::TempDir()) /
                ("logger_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        stdfs::remove_all(m_dir);
        stdfs::create_directories(m_dir);
    }
    void TearDown() override { core::shutdown_logger(); }

    stdfs::path m_dir;
};

}  // namespace

TEST_F(Logger, DiscardsBeforeStart) {
    EXPECT_FALSE(core::is_logger_started());
    // Logging before the start is allowed: log() then returns a logger that drops its lines, so
    // callers need no check.
    core::log()->error("nowhere");
    EXPECT_EQ(core::log()->name(), "null_logger");
}

TEST_F(Logger, WritesThePatternAndEndsWithTheShutdownLine) {
    // Neither folder exists yet, so the start must create both.
    const auto path = m_dir / "nested" / "folder" / "test.log";
    core::start_logger(path.string(), core::LogLevel::Default);
    ASSERT_TRUE(core::is_logger_started());
    core::log()->info("hello {}", 42);
    core::log()->debug("hidden at the default level");
    core::shutdown_logger();
    // This line must not reach the file, which is why exactly two lines are expected below: the
    // greeting and the shutdown line.
    core::log()->info("after the stop");

    const auto lines = read_lines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \[\d+\] hello 42$)")))
        << lines[0];
    EXPECT_EQ(message_of(lines[1]), "Shutting down the logger.");
}

TEST_F(Logger, LevelsDecideWhatPasses) {
    struct Case {
        core::LogLevel level;
        bool debug, trace;
    };
    // Each level also lets through the less detailed ones: Trace passes debug and trace lines,
    // Debug passes only the debug line.
    for (const auto& c :
         {Case{core::LogLevel::Debug, true, false}, Case{core::LogLevel::Trace, true, true}}) {
        const auto path = m_dir / (std::string(core::LogLevel_to_str(c.level)) + ".log");
        core::start_logger(path.string(), c.level);
        core::log()->debug("debug line");
        core::log()->trace("trace line");
        // Stopping completes the file before it is read, and it lets the next round start with
        // another level and path.
        core::shutdown_logger();
        const auto messages = messages_of(path);
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "debug line"), c.debug ? 1 : 0);
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "trace line"), c.trace ? 1 : 0);
    }
}

TEST_F(Logger, SecondStartKeepsTheFirstLogger) {
    core::start_logger((m_dir / "first.log").string(), core::LogLevel::Default);
    // The second call changes neither the file nor the level. The debug line is dropped although
    // this call asks for Trace, and second.log is never created.
    core::start_logger((m_dir / "second.log").string(), core::LogLevel::Trace);
    core::log()->debug("dropped");
    core::log()->info("kept");
    core::shutdown_logger();
    EXPECT_FALSE(stdfs::exists(m_dir / "second.log"));
    EXPECT_EQ(messages_of(m_dir / "first.log"),
              (std::vector<std::string>{"kept", "Shutting down the logger."}));
}

TEST_F(Logger, DuplicateFilterSkipsRepeatsAndSaysHowMany) {
    const auto path = m_dir / "dup.log";
    core::start_logger(path.string(), core::LogLevel::Default);
    // The first "same" is written and the next nine are held back. Their number is known only when
    // a different message arrives, so the skip line comes just before "different".
    for (int i = 0; i < 10; ++i) core::log()->info("same");
    core::log()->info("different");
    core::shutdown_logger();
    EXPECT_EQ(messages_of(path), (std::vector<std::string>{"same", "Skipped 9 duplicate messages..",
                                                           "different", "Shutting down the logger."}));
}

TEST_F(Logger, RotatesAtFiftyMebibytesKeepingFiveFiles) {
    const auto path = m_dir / "rot.log";
    // The number goes before the extension, as in rot.1.log.
    auto rotated = [&](int i) { return m_dir / ("rot." + std::to_string(i) + ".log"); };
    {
        std::ofstream(path).close();
        // 50 * 1024 * 1024 = 52428800 bytes. Resizing reaches that size without writing the
        // content.
        stdfs::resize_file(path, 52428800);  // full: the next line rotates
    }
    // Each old file holds its own number, so the checks can tell which file moved where.
    for (int i = 1; i <= 5; ++i) std::ofstream(rotated(i)) << "r" << i << "\n";
    core::start_logger(path.string(), core::LogLevel::Default);
    core::log()->info("fresh");
    core::shutdown_logger();

    EXPECT_EQ(messages_of(path), (std::vector<std::string>{"fresh", "Shutting down the logger."}));
    EXPECT_EQ(stdfs::file_size(rotated(1)), 52428800u);
    // Every file moves up by one: the full log becomes rot.1.log, r1 is found in rot.2.log and r4
    // in rot.5.log. The former fifth file, with r5, is dropped, so no sixth appears.
    for (int i = 2; i <= 5; ++i)
        EXPECT_EQ(read_lines(rotated(i)), std::vector<std::string>{"r" + std::to_string(i - 1)});
    EXPECT_FALSE(stdfs::exists(rotated(6)));
}

// The file holds what was logged while the process runs: warnings and errors reach it at once (with the
// lines before them), other lines without any later line or a stop, and a process that ends without
// stopping the logger keeps its last lines.
TEST_F(Logger, FileHoldsWhatWasLoggedWhileTheProcessRuns) {
    const auto path = m_dir / "flush.log";
    core::start_logger(path.string(), core::LogLevel::Default);
    core::log()->info("routine");
    core::log()->warn("attention");
    // No waiting here: the warning must flush the file itself and carry the earlier info line with
    // it.
    EXPECT_EQ(messages_of(path), (std::vector<std::string>{"routine", "attention"}));
    core::log()->info("later");
    // The periodic flush runs every second; a loaded machine may take longer to schedule it.
    for (int i = 0; i < 200 && messages_of(path).size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(messages_of(path), (std::vector<std::string>{"routine", "attention", "later"}));
    core::shutdown_logger();

    const auto exited = m_dir / "exit.log";
    // The block runs in a child process, and the parent then reads the file the child left behind.
    // The parent's logger is stopped beforehand, because a child that inherited a running one
    // would ignore its own start. The file has no shutdown line, since exiting does not stop the
    // logger.
    EXPECT_EXIT(
        {
            core::start_logger(exited.string(), core::LogLevel::Default);
            core::log()->info("last words");
            std::exit(3);
        },
        testing::ExitedWithCode(3), "");
    EXPECT_EQ(messages_of(exited), std::vector<std::string>{"last words"});
}

// Whether a thread of this process has named itself `name`, within about five seconds.
bool thread_named(const std::string& name) {
    for (int i = 0; i < 100; ++i) {
        // Linux lists every thread of the process as a folder here, with its name in comm. If a
        // thread ends during the scan its file cannot be read, the name stays empty and the search
        // goes on.
        for (const auto& task : stdfs::directory_iterator("/proc/self/task")) {
            std::string comm;
            std::getline(std::ifstream(task.path() / "comm"), comm);
            if (comm == name) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A child forked while the flush thread runs (a host's helper) ends through exit without waiting for a
// thread it does not have. The fork waits until the thread runs: forked while it was still starting, a
// sanitizer's own thread bookkeeping could stay locked in the child.
TEST_F(Logger, ForkedChildExitsWithoutTheFlushThread) {
    core::start_logger((m_dir / "fork.log").string(), core::LogLevel::Default);
    ASSERT_TRUE(thread_named("log_flush"));
    // fork copies only the calling thread, so the child has the logger's state but no flush thread
    // to join.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through std::exit, which runs the exit handlers and static destructors
    // where a wait for the thread would hang. It must not return into the test runner.
    if (child == 0) std::exit(5);
    int status = 0;
    // waitpid with WNOHANG returns 0 while the child still runs, so this waits at most 400 * 50 ms
    // = 20 seconds and does not block the test on a hanging child.
    for (int i = 0; i < 400 && ::waitpid(child, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Signal 0 only asks whether the process exists. A child collected by the loop is gone and the
    // call fails; one still there is killed and collected so that it does not outlive the test.
    if (::kill(child, 0) == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the child hangs at exit";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5);
}

TEST_F(Logger, UnopenableFileKeepsTheProcessRunning) {
    // A regular file stands where the log's folder would have to be, so neither the folder nor the
    // log can be created. The logger must still count as started and accept lines.
    std::ofstream(m_dir / "plain-file") << "x";
    EXPECT_NO_THROW(
        core::start_logger((m_dir / "plain-file" / "test.log").string(), core::LogLevel::Default));
    EXPECT_TRUE(core::is_logger_started());
    EXPECT_NO_THROW(core::log()->info("console only"));
}

TEST_F(Logger, AssertHandlerLines) {
    const auto path = m_dir / "assert.log";
    core::start_logger(path.string(), core::LogLevel::Default);
    // The file name and line given here are what the handler prints before each message.
    const debug_assert::source_location loc{"lut.cpp", 7};
    // The four calls combine two choices: an empty expression selects the "Unreachable code"
    // wording, and a null message leaves out the " - " part.
    core::KwelModule::handle(loc, "x <= 1", "angle");
    core::KwelModule::handle(loc, "x <= 1", nullptr);
    core::KwelModule::handle(loc, "", "switch");
    core::KwelModule::handle(loc, "", nullptr);
    core::shutdown_logger();
    EXPECT_EQ(messages_of(path), (std::vector<std::string>{
                                     "[debug assert] lut.cpp:7: Assertion 'x <= 1' failed - angle.",
                                     "[debug assert] lut.cpp:7: Assertion 'x <= 1' failed.",
                                     "[debug assert] lut.cpp:7: Unreachable code reached - switch.",
                                     "[debug assert] lut.cpp:7: Unreachable code reached.",
                                     "Shutting down the logger.",
                                 }));
}

TEST(LoggerDeath, FailedAssertionAborts) {
    // The assertion runs in a child process, so its abort does not end the test run. The empty
    // pattern accepts any error output.
    EXPECT_DEATH(DEBUG_ASSERT(1 + 1 == 3, kwel::core::KwelModule{}, "arithmetic"), "");
}

TEST(LogLevelNames, ConvertBothWays) {
    // Starting from Trace shows that a failed conversion leaves the variable untouched. Names are
    // case-sensitive: "debug" is refused and "Debug" accepted.
    core::LogLevel level = core::LogLevel::Trace;
    EXPECT_FALSE(core::LogLevel_from_str("debug", level));
    EXPECT_EQ(level, core::LogLevel::Trace);
    EXPECT_TRUE(core::LogLevel_from_str("Debug", level));
    EXPECT_EQ(level, core::LogLevel::Debug);
    // Values outside the enumeration still give a usable text, "Unknown" or an empty one, not a
    // null pointer.
    EXPECT_STREQ(core::LogLevel_desc(static_cast<core::LogLevel>(7)), "Unknown");
    EXPECT_STREQ(core::LogLevel_to_str(static_cast<core::LogLevel>(7)), "");
    EXPECT_FALSE(core::LogLevel_is_valid(static_cast<core::LogLevel>(3)));
}

TEST(TraceIndent, ClampsToSixteen) {
    EXPECT_EQ(core::DTrace::get_ident(), "");
    // The indent follows s_tab within 0 to 16: 40 gives sixteen spaces and -3 gives none.
    core::DTrace::s_tab = 40;
    EXPECT_EQ(core::DTrace::get_ident(), std::string(16, ' '));
    core::DTrace::s_tab = -3;
    EXPECT_EQ(core::DTrace::get_ident(), "");
    // s_tab is static, so it is set back to 0 for tests that run later in the same process.
    core::DTrace::s_tab = 0;
}
