// Tests of the desktop helpers with stand-in xdg-open and dbus-send programs on PATH that record their
// argument vectors: file URLs, URL checks and encoding, the file-manager request and its fallback.
#include "kwel/core/desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/log_capture.h"

namespace u = kwel::core::utils;
namespace stdfs = std::filesystem;

namespace {

// A folder with recording stand-ins for xdg-open and dbus-send, first on PATH while alive.
class FakeDesktop {
public:
    explicit FakeDesktop(int dbus_exit_status = 0) {
        const char* tmp = std::getenv("TEST_TMPDIR");
        // An unset or empty TEST_TMPDIR falls back to /tmp. The process id separates test runs
        // going on at the same time, and the counter separates objects within one process.
        m_dir = stdfs::path(tmp && *tmp ? tmp : "/tmp") /
                ("fake_desktop_" + std::to_string(::getpid()) + "_" + std::to_string(s_counter++));
        stdfs::create_directories(m_dir / "bin");
        write_program("xdg-open", 0);
        write_program("dbus-send", dbus_exit_status);
        const char* path = std::getenv("PATH");
        m_saved_path = path ? path : "";
        ::setenv("PATH", (m_dir / "bin").c_str(), 1);
    }
    // PATH is put back before the folder goes, so it never names a deleted folder.
    ~FakeDesktop() {
        ::setenv("PATH", m_saved_path.c_str(), 1);
        stdfs::remove_all(m_dir);
    }

    // The recorded argument lines of the program's first call; empty when it was not called in time.
    std::string calls_of(const std::string& program,
                         std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        const auto file = m_dir / (program + ".log");
        // The program runs in its own process and may still be working when the helper returns, so
        // the log is polled for instead of read once.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            // The script creates .done only after its argument loop has ended. Waiting for the
            // .log file instead could return half of the arguments.
            if (stdfs::exists(m_dir / (program + ".done"))) {
                std::stringstream text;
                text << std::ifstream(file).rdbuf();
                return text.str();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A test that expects no call always spends the full wait here, which is why those tests
        // pass 100 or 200 ms instead of the default 5 s.
        return {};
    }

private:
    // The script writes one line per argument, so an argument with spaces stays on one line and a
    // wrongly split one shows as several. It appends, so a second call would add to the same log.
    // Only the absolute /bin/sh and shell builtins are used, because PATH holds nothing else.
    void write_program(const std::string& name, int status) {
        const auto program = m_dir / "bin" / name;
        // The temporary stream is closed at the end of this statement, so the script is complete
        // before it is made executable; a file still open for writing cannot be run.
        std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '"
                               << (m_dir / (name + ".log")).string() << "'\n: > '"
                               << (m_dir / (name + ".done")).string() << "'\nexit " << status << "\n";
        ::chmod(program.c_str(), 0755);
    }
    // Shared by all instances, so two objects in one process never get the same folder.
    static inline int s_counter = 0;
    stdfs::path m_dir;
    std::string m_saved_path;
};

}  // namespace

TEST(Desktop, UrlEncodingAndEmailEscaping) {
    EXPECT_EQ(u::url_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(u::url_encode("a b"), "a%20b");
    // Encoding works byte by byte and does not require valid UTF-8: the lone byte E9 becomes %E9.
    EXPECT_EQ(u::url_encode("\xe9&/+"), "%E9%26%2F%2B");
    EXPECT_EQ(u::escape_email("no plus"), "no plus");
    // Only the plus sign is replaced; the space in the line above stays as it is.
    EXPECT_EQ(u::escape_email("a+b+c"), "a%2Bb%2Bc");
    // Slashes stay as separators while the rest of the path is encoded; é is two bytes in UTF-8
    // and so becomes two escapes.
    EXPECT_EQ(u::file_url("/a b/é,x"), "file:///a%20b/%C3%A9%2Cx");
    EXPECT_EQ(u::file_url("-rf").rfind("file:///", 0), 0u);  // relative paths become absolute
}

TEST(Desktop, OnlyTextsThatFormAUrlAreOpenable) {
    // A text needs a scheme that starts with a letter, and after it no raw space, control
    // character or non-ASCII byte. Texts such as --help fail for lack of a scheme, so they cannot
    // reach xdg-open as an option.
    const struct {
        const char* text;
        bool ok;
    } cases[] = {{"https://example.org/x?y=1", true},
                 {"mailto:a@b.c?subject=x&body=%26", true},
                 {"--help", false},
                 {"no-scheme", false},
                 {"1http://x", false},
                 {"http://a b", false},
                 {"http://x\n", false},
                 {"http://\xc3\xa9", false},
                 {":x", false},
                 {"", false}};
    for (const auto& c : cases) EXPECT_EQ(u::is_openable_url(c.text), c.ok) << c.text;
}

TEST(Desktop, OpenFolderAndUrlStartXdgOpenWithOneArgument) {
    FakeDesktop desktop;
    u::open_folder("/tmp/some folder; rm -rf ~");
    // One output line means one argument: the semicolon and spaces arrive encoded and no shell has
    // split them. The tilde is an unreserved character and stays.
    EXPECT_EQ(desktop.calls_of("xdg-open"), "file:///tmp/some%20folder%3B%20rm%20-rf%20~\n");
}

TEST(Desktop, SendEmailEncodesTheBody) {
    FakeDesktop desktop;
    u::send_email("me+x@example.org", "Hello", "a&b c");
    // Only the body is encoded here; the plus in the address goes through unchanged, since
    // escape_email is a separate step.
    EXPECT_EQ(desktop.calls_of("xdg-open"), "mailto:me+x@example.org?subject=Hello&body=a%26b%20c\n");
}

TEST(Desktop, TextThatIsNotAUrlOpensNothing) {
    FakeDesktop desktop;
    LogCapture log;
    u::open_url("-x not a url");
    EXPECT_EQ(desktop.calls_of("xdg-open", std::chrono::milliseconds(200)), "");
    EXPECT_EQ(log.count("error open_url: not a URL: \"-x not a url\""), 1u);
}

TEST(Desktop, RevealAsksTheFileManagerToSelectAFile) {
    FakeDesktop desktop;
    const std::string file =
        stdfs::temp_directory_path() / ("reveal_me_" + std::to_string(::getpid()) + ".txt");
    // The file must exist, because a missing path takes the other route and is opened with
    // xdg-open.
    std::ofstream(file) << "x";
    u::reveal_in_file_manager(file);
    const std::string call = desktop.calls_of("dbus-send");
    // The argument order matters to dbus-send: destination, object path, method, then the array of
    // URLs and an empty string. The path is pasted in unencoded, so the temp folder's name must
    // hold no character that file_url would escape.
    EXPECT_NE(call.find("--dest=org.freedesktop.FileManager1\n/org/freedesktop/FileManager1\n"
                        "org.freedesktop.FileManager1.ShowItems\narray:string:file://" +
                        file + "\nstring:\n"),
              std::string::npos)
        << call;
    // dbus-send reported success, so the folder must not be opened as well.
    EXPECT_EQ(desktop.calls_of("xdg-open", std::chrono::milliseconds(200)), "");
    stdfs::remove(file);
}

TEST(Desktop, RevealFallsBackToTheFolderWithoutAFileManagerService) {
    // Exit status 1 stands for a desktop where no file manager answers the request.
    FakeDesktop desktop(1);
    const std::string file = stdfs::temp_directory_path() / ("reveal_me_too_" + std::to_string(::getpid()));
    std::ofstream(file) << "x";
    u::reveal_in_file_manager(file);
    // The fallback opens the folder that holds the file, not the file itself, which xdg-open would
    // hand to some application.
    EXPECT_EQ(desktop.calls_of("xdg-open"), "file://" + stdfs::temp_directory_path().string() + "\n");
    stdfs::remove(file);
}

TEST(Desktop, RevealOfAFolderOrMissingPathOpensIt) {
    FakeDesktop desktop;
    u::reveal_in_file_manager("/no/such/path");
    EXPECT_EQ(desktop.calls_of("xdg-open"), "file:///no/such/path\n");
    // Checked after the xdg-open call was recorded, so a short wait is enough.
    EXPECT_EQ(desktop.calls_of("dbus-send", std::chrono::milliseconds(100)), "");
}

TEST(Desktop, RevealOfInvalidUtf8DoesNothing) {
    FakeDesktop desktop;
    LogCapture log;
    // The bytes FF and FE never occur in valid UTF-8.
    u::reveal_in_file_manager("/tmp/\xff\xfe");
    EXPECT_EQ(desktop.calls_of("xdg-open", std::chrono::milliseconds(200)), "");
    EXPECT_EQ(log.count("error reveal_in_file_manager: path is not valid UTF-8"), 1u);
}

TEST(Desktop, MissingProgramIsLogged) {
    const std::string saved = std::getenv("PATH");
    ::setenv("PATH", "/nonexistent-folder", 1);
    LogCapture log;
    u::open_url("https://example.org");
    ::setenv("PATH", saved.c_str(), 1);
    // PATH is already restored here, because a failing ASSERT leaves the test at once. The log is
    // read without waiting, so open_url must report a failed start before it returns.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("error open_url: cannot start xdg-open"), std::string::npos);
}
