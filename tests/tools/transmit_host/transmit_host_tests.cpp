// tintara-transmithost's command line and fault injection, and its frames received by a Python subscriber.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/endpoint_lock.h"
#include "tests/support/guest_spy.h"
#include "tests/support/sanitizers.h"

// POSIX leaves the declaration of this variable to the program; child copies the environment from
// it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The directory macros are string literals, joined to the rest of the path by the compiler.
const std::string k_tool = TINTARA_BINARY_DIR "/bin/tintara-transmithost";
const std::string k_plugin =
    TINTARA_BINARY_DIR "/plugins/TintaraTransmitter.bundle/Contents/Linux-x86-64/TintaraTransmitter.so";

// Gives an empty string for a file that is missing or unreadable, so callers can poll for output
// that has not been written yet.
std::string read_file(const fs::path& path) {
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// A child with HOME set to `home` and its output in files of that folder.
class child {
public:
    // Starts the process at once. A failed start does not throw; it leaves pid_ at -1, which
    // wait() reports as -1.
    child(const std::vector<std::string>& argv, const fs::path& home, const std::string& name)
        : out_(home / (name + ".out")), err_(home / (name + ".err")) {
        // The new HOME goes in first and the inherited one is skipped below, so the child sees
        // exactly one.
        std::vector<std::string> environment = {"HOME=" + home.string()};
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string(*entry).rfind("HOME=", 0) != 0) environment.emplace_back(*entry);
        }
        std::vector<char*> args, envp;
        // The argument and environment arrays hold pointers into the strings of argv and
        // environment. Both vectors are complete by now and outlive the spawn, so the pointers
        // stay valid; each array must end with a null pointer.
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // These opens take place in the child and become its descriptors 1 and 2. O_TRUNC clears
        // what an earlier child of the same name wrote, so wait_for_output cannot find a line from
        // a previous run.
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // posix_spawn takes a path without searching PATH and returns an error number instead of
        // -1. After a failure the pid is unspecified, so it is reset to -1.
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Kills and reaps a child nobody waited for, for example after a failed ASSERT, so that no
    // process or zombie outlives the test.
    ~child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status, -1 for a signal or a failed start.
    int wait() {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
        // Once reaped, the pid may be given to another process; clearing it keeps the destructor
        // from killing that one and makes a second wait() return -1.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string out() const { return read_file(out_); }
    std::string err() const { return read_file(err_); }
    // Reads the whole output file again every 10 ms. The text is looked for before the clock is
    // checked, so output that is already there counts even with a timeout of zero. A child that
    // has exited is not noticed; the wait then lasts until the timeout.
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (out().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

private:
    fs::path out_, err_;
    // Positive only while there is a child that still has to be reaped.
    pid_t pid_ = -1;
};

// Every run publishes on the fixed endpoint, held for the whole test.
class TransmitHostTool : private test_support::endpoint_lock, public testing::Test {
protected:
    // Each test gets an emptied folder named after itself, which serves as HOME and holds the
    // output files of its children.
    void SetUp() override {
        home_ =
            fs::path(testing::TempDir()) /
            ("transmithost_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(home_);
        fs::create_directories(home_);
    }

    struct result {
        int status;
        std::string out, err;
    };
    // Waits for the tool to end and returns copies of its output, which must be taken now because
    // the next run overwrites the same two files.
    result run(std::vector<std::string> args) {
        args.insert(args.begin(), k_tool);
        child tool(args, home_, "tool");
        const int status = tool.wait();
        return {status, tool.out(), tool.err()};
    }
    // Puts the command and the plug-in path in front of the caller's options; tests that need
    // another plug-in or none call run() directly.
    result play(std::vector<std::string> args) {
        args.insert(args.begin(), {"play", "--plugin", k_plugin});
        return run(args);
    }

    fs::path home_;
};

TEST_F(TransmitHostTool, HelpAndUsageErrors) {
    for (const char* help : {"--help", "-h"}) {
        const auto r = run({help});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("  play --plugin PATH"), std::string::npos) << r.out;
    }
    // Both spellings must lead to the help of the play command itself, with the list of operations
    // that can be made to fail.
    for (const std::vector<std::string>& help :
         {std::vector<std::string>{"help", "play"}, {"play", "--help"}}) {
        const auto r = run(help);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("usage: tintara-transmithost play --plugin PATH"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("get-pixels"), std::string::npos) << r.out;
    }
    // Where a case names a plug-in it is the real one, so the refusal comes from the option under
    // test. Several messages are given only up to a point, as the comparison looks for a part of
    // the error text.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{}, "missing command"},
        {{"record"}, "unknown command \"record\""},
        {{"play"}, "play needs --plugin"},
        {{"play", "--plugin", k_plugin, "--frames", "x"}, "--frames: expected 0..1000000, got \"x\""},
        {{"play", "--plugin", k_plugin, "--width", "0"}, "--width: expected 1..32767, got \"0\""},
        {{"play", "--plugin", k_plugin, "--fps", "0"},
         "--fps: expected a rate from 1 to 1000 frames per second, got \"0\""},
        // Below one frame per second the NTSC rule once divided by zero.
        {{"play", "--plugin", k_plugin, "--fps", "0.001"}, "--fps: expected a rate from 1 to 1000"},
        {{"play", "--plugin", k_plugin, "--fps", "0.999"}, "--fps: expected a rate from 1 to 1000"},
        {{"play", "--plugin", k_plugin, "--fps", "1000.5"}, "--fps: expected a rate from 1 to 1000"},
        {{"play", "--plugin", k_plugin, "--fail", "nosuch"},
         "unknown operation for --fail: nosuch (operations: "},
        {{"play", "--plugin", k_plugin, "--fail", "get-bounds:null"},
         "bad failure kind for --fail: get-bounds:null"},
        {{"play", "--plugin", k_plugin, "--bogus", "1"}, "unknown option --bogus"},
        {{"play", "--plugin"}, "missing value for --plugin"},
    };
    for (const auto& [args, message] : cases) {
        const auto r = run(args);
        EXPECT_EQ(r.status, 2) << message;
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
    // A plug-in that is not there, a bundle folder without its shared object, a file that is no library.
    fs::create_directories(home_ / "Empty.bundle");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the tool opens it.
    std::ofstream(home_ / "text.so") << "not a library";
    // The expected name Empty.so is derived from the folder name Empty.bundle. These command lines
    // are well formed, so the tool ends with 1, not with the usage error 2.
    const std::pair<std::string, std::string> refused[] = {
        {(home_ / "none.so").string(), "none.so is not a plug-in file or bundle folder"},
        {(home_ / "Empty.bundle").string(), "Empty.bundle holds no Contents/Linux-x86-64/Empty.so"},
        {(home_ / "text.so").string(), "text.so does not load"},
    };
    for (const auto& [plugin, reason] : refused) {
        const auto r = run({"play", "--plugin", plugin});
        EXPECT_EQ(r.status, 1) << plugin;
        EXPECT_NE(r.err.find("cannot load the plug-in: " + plugin), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    }
}

TEST_F(TransmitHostTool, PlayPrintsEveryCallAndTheCounts) {
    const auto r =
        play({"--frames", "4", "--width", "96", "--height", "64", "--fps", "25", "--audio-channels", "2"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The plug-in's logger also writes to standard output, so the calls are looked for in order.
    const char* lines[] = {
        "xTransmitEntry 0\n",
        "Startup 0\n",
        "CreateInstance 0\n",
        "QueryAudioMode 0 48000 Hz 2 channels\n",
        "QueryVideoMode 0 96x64 'bgra'\n",
        "ActivateDeactivate 0\n",
        "StartPlaybackClock 0 playing\n",
        "PushVideo 0 frame 0\n",
        "PushVideo 0 frame 1\n",
        "PushVideo 0 frame 2\n",
        "PushVideo 0 frame 3\n",
        "StopPlaybackClock 0\n",
        "ActivateDeactivate 0\n",
        "DisposeInstance 0\n",
        "Shutdown 0\n",
        "pushes=4 disposes=4 clock_callbacks=",
        ("unreleased_suites=0 undisposed_frames=0 bad_disposes=0 callbacks_after_dispose=0 "
         "max_clock_loops=1\n")};
    // Each search starts at the previous hit, so the texts must appear in this order while other
    // lines may stand between them. ActivateDeactivate is listed twice with other calls in
    // between, so its second entry needs a second line in the output.
    std::size_t at = 0;
    for (const char* text : lines) {
        at = r.out.find(text, at);
        // Stops at the first missing text; going on from npos would make every later search fail
        // too and hide which call was absent.
        ASSERT_NE(at, std::string::npos) << text << " in\n" << r.out;
    }
    // The number of callbacks depends on timing, so the list above leaves it open and only zero is
    // ruled out here.
    EXPECT_EQ(r.out.find("clock_callbacks=0 "), std::string::npos) << r.out;

    // The bundle folder names the same plug-in as its shared object.
    const auto bundle = run({"play", "--plugin", TINTARA_BINARY_DIR "/plugins/TintaraTransmitter.bundle",
                             "--frames", "1", "--width", "96", "--height", "64", "--scrub"});
    EXPECT_EQ(bundle.status, 0) << bundle.out << bundle.err;
    EXPECT_NE(bundle.out.find("pushes=1 disposes=1"), std::string::npos) << bundle.out;

    // Scrubbing pushes single frames without a running clock, so neither clock callbacks nor audio
    // pulls may occur.
    const auto scrub = play({"--frames", "2", "--width", "96", "--height", "64", "--scrub"});
    EXPECT_EQ(scrub.status, 0) << scrub.out << scrub.err;
    EXPECT_NE(scrub.out.find("StartPlaybackClock 0 scrubbing"), std::string::npos);
    EXPECT_NE(scrub.out.find("pushes=2 disposes=2 clock_callbacks=0 audio_pulls=0"), std::string::npos)
        << scrub.out;
}

// The plug-in is a guest in the editor's process: from its entry to its shutdown, with frames and audio
// pushed while the clock plays, it changes no allocator setting, umask, signal, environment, locale or
// folder.
TEST_F(TransmitHostTool, PlaybackChangesNothingProcessWide) {
    if (TINTARA_ADDRESS_SANITIZER || TINTARA_THREAD_SANITIZER)
        GTEST_SKIP() << "the sanitizers' own interceptors stand before a preloaded spy";
    // 30 frames at 60 per second keep the clock playing for about half a second, with audio on two
    // channels. This local variable hides the fixture's run().
    const auto run =
        test_support::run_spied({k_tool, "play", "--plugin", k_plugin, "--frames", "30", "--width", "320",
                                 "--height", "180", "--fps", "60", "--audio-channels", "2"},
                                home_);
    // An empty list of calls means something only if playback really took place, so the status and
    // the counts are checked first.
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_NE(run.output.find("pushes=30 disposes=30"), std::string::npos) << run.output;
    // Keeps only calls that come from the plug-in's own folder; what the host program does itself
    // is not held against the plug-in.
    const auto from_plugin = run.calls_from(fs::path(k_plugin).parent_path());
    EXPECT_TRUE(from_plugin.empty()) << test_support::describe(from_plugin);
}

TEST_F(TransmitHostTool, FaultsShowAsFailedCallsAndTheCleanupStillHolds) {
    // A fault is an operation name with an optional kind after a colon. Failed pushes still count
    // as disposed, two pushes and two disposes, because the frame must be released even when it is
    // not sent. In the acquire-time case the counts follow directly after the failed Startup, so
    // no other call was made in between.
    const std::pair<const char*, std::vector<const char*>> cases[] = {
        {"get-pixels", {"PushVideo -1 frame 0", "PushVideo -1 frame 1", "pushes=2 disposes=2"}},
        {"get-pixels:null", {"PushVideo -1 frame 0", "pushes=2 disposes=2"}},
        {"get-row-bytes:zero", {"PushVideo -1 frame 1", "pushes=2 disposes=2"}},
        {"frame-duration:zero", {"PushVideo -1 frame 0", "pushes=2 disposes=2"}},
        {"acquire-time", {"Startup -1\npushes=0 disposes=0", "unreleased_suites=0"}},
        {"acquire-ppix:null", {"Startup -1\n", "unreleased_suites=0"}},
        {"basic-suite", {"Startup -1\n"}},
        {"register-work", {"StartPlaybackClock -1 playing", "clock_callbacks=0"}},
        {"ticks-per-second:zero", {"PushVideo -1 frame 0", "clock_callbacks=0"}},
    };
    for (const auto& [fault, expected] : cases) {
        const auto r = play({"--frames", "2", "--width", "96", "--height", "64", "--fail", fault});
        EXPECT_EQ(r.status, 1) << fault;
        for (const char* text : expected)
            EXPECT_NE(r.out.find(text), std::string::npos) << fault << "\n" << r.out;
        // This must hold for every fault: no frame leaked, none disposed of wrongly and no
        // callback after the instance is gone.
        EXPECT_NE(r.out.find("undisposed_frames=0 bad_disposes=0 callbacks_after_dispose=0"),
                  std::string::npos)
            << fault << "\n"
            << r.out;
        EXPECT_NE(r.err.find("a call to the plug-in failed"), std::string::npos) << fault;
    }
    // A sequence smaller than 64 rows: the frame has fewer rows than go out, and the push refuses it.
    const auto small = play({"--frames", "1", "--width", "50", "--height", "50"});
    EXPECT_EQ(small.status, 1);
    EXPECT_NE(small.out.find("QueryVideoMode 0 64x64 'bgra'"), std::string::npos) << small.out;
    EXPECT_NE(small.out.find("PushVideo -1 frame 0"), std::string::npos) << small.out;
}

// The editor plays through the plug-in while an independent subscriber checks every message it receives.
TEST_F(TransmitHostTool, PythonSubscriberReceivesTheFramesAsSpecifiedOnTheWire) {
    struct run_case {
        const char* fps;
        int fps_index;
        int channels;
        const char* padding;
        // Worked out from the exact NTSC rates: 48000 × 1001 / 30000 is 1601.6, so 1601, and 48000
        // × 1001 / 60000 is 800.8, so 800. The case without channels expects 0.
        int audio_frames;  // per video frame: trunc(48000 × frame duration)
    };
    const run_case cases[] = {{"25", 3, 0, "0", 0}, {"29.97", 4, 2, "24", 1601}, {"59.94", 7, 6, "0", 800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        const int frames = 30;  // the subscriber joins while the first ones go out
        // Created anew for each rate and destroyed at the end of the pass, so no subscriber from
        // one case is left to receive frames of the next.
        child subscriber(
            {TINTARA_PYTHON, TINTARA_SOURCE_DIR "/tests/tools/transmit_host/transmit_subscriber.py", "96",
             "64", std::to_string(c.fps_index), std::to_string(frames), std::to_string(c.channels),
             std::to_string(c.audio_frames)},
            home_, "subscriber");
        // Playback starts only once the subscriber reports its connection; frames sent earlier
        // would be lost to it.
        ASSERT_TRUE(subscriber.wait_for_output("connected", 20s)) << subscriber.err();
        const auto r =
            play({"--frames", std::to_string(frames), "--width", "96", "--height", "64", "--fps", c.fps,
                  "--audio-channels", std::to_string(c.channels), "--row-padding", c.padding});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // The subscriber judges the messages itself: exit status 0 and an "ok " line together mean
        // that its checks passed, and its output is shown if they did not.
        EXPECT_EQ(subscriber.wait(), 0) << subscriber.out() << subscriber.err();
        EXPECT_NE(subscriber.out().find("ok "), std::string::npos) << subscriber.out();
    }
}

}  // namespace
