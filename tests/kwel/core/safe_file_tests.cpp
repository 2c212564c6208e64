// Tests of bounded reads of outside files and of atomic file replacement.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "kwel/fs/safe_file.h"

namespace {

namespace stdfs = std::filesystem;

// Exercises bounded reads of files and atomic replacement of files against real files, links,
// fifos and devices. Each test gets a fresh folder named after the process id, which is deleted
// again afterwards. Tests create their files in it, make the call, and then look at the file
// system itself for the result. Counting the folder's entries after a write shows whether a
// temporary file was left behind. The failure cases also check that the old contents, or the
// caller's output string, are unchanged.
class SafeFile : public ::testing::Test {
protected:
    void SetUp() override {
        const char* root = std::getenv("TEST_TMPDIR");
        dir = stdfs::path(root ? root : "/tmp") / ("safe_file_" + std::to_string(::getpid()));
        // Clears what an earlier run with the same process id may have left, since leftovers would
        // upset the entry counts.
        stdfs::remove_all(dir);
        stdfs::create_directories(dir);
    }
    void TearDown() override { stdfs::remove_all(dir); }

    // The unnamed stream closes at the end of its statement, so the text is in the file by the
    // time the path is returned. An existing file of that name is overwritten.
    std::string put(const std::string& name, const std::string& text) {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Counts the direct entries only; the empty braces stand for the end iterator.
    size_t entries() const { return static_cast<size_t>(std::distance(stdfs::directory_iterator(dir), {})); }

    stdfs::path dir;
};

TEST_F(SafeFile, ReadsRegularFilesWhole) {
    std::string text(200000, 'x');
    // A distinct ending makes a read that loses or repeats its last piece visible.
    text += "end";
    std::string out, error;
    ASSERT_TRUE(kwel::fs::read_regular_file(put("a", text), out, {}, &error)) << error;
    EXPECT_EQ(out, text);
    ASSERT_TRUE(kwel::fs::read_regular_file(put("empty", ""), out));
    // The string still held the 200003 bytes of the first read, so this also shows that a
    // successful read replaces old contents.
    EXPECT_EQ(out, "");
}

TEST_F(SafeFile, RefusesWhatIsNotASaneRegularFile) {
    std::string fifo = (dir / "fifo").string();
    // Opening a fifo for reading normally waits for a writer, and none comes here, so the call has
    // to refuse it without waiting.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // One byte over the limit of 1000 used below.
    std::string big = put("big", std::string(1001, 'b'));
    std::string link = (dir / "link").string();
    stdfs::create_symlink(big, link);

    kwel::fs::read_limits small;
    small.max_bytes = 1000;
    kwel::fs::read_limits no_follow;
    no_follow.no_follow = true;
    struct Case {
        std::string path;
        kwel::fs::read_limits limits;
        const char* why;
    };
    // The link points to a file that the default limits accept, so its refusal comes from
    // no_follow alone. The folder and the device can be opened but are turned down for their kind,
    // which gives a different message from a failed open.
    for (const auto& c :
         {Case{fifo, {}, "not a regular file"}, Case{"/dev/zero", {}, "not a regular file"},
          Case{dir.string(), {}, "not a regular file"}, Case{big, small, "larger than 1000"},
          Case{link, no_follow, "cannot open"}, Case{(dir / "missing").string(), {}, "cannot open"}}) {
        // Filled beforehand to show that a refused read leaves the caller's string as it was.
        std::string out = "kept", error;
        auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(kwel::fs::read_regular_file(c.path, out, c.limits, &error)) << c.path;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.path;
        EXPECT_EQ(out, "kept") << c.path;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.path << ": " << error;
    }
    std::string out;
    EXPECT_TRUE(kwel::fs::read_regular_file(link, out));  // links are followed unless refused
    EXPECT_TRUE(kwel::fs::read_regular_file("/proc/self/status", out));
    EXPECT_NE(out.find("Umask:"), std::string::npos);  // files that report size 0 are read to the end
}

TEST_F(SafeFile, AtomicWriteReplacesAndSetsTheMode) {
    std::string path = put("target", "old");
    ASSERT_TRUE(kwel::fs::write_file_atomic(path, std::string("new text"), 0600, true));
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new text");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(), 1u);  // no temporary file left behind
}

TEST_F(SafeFile, AtomicWriteKeepsLinksAndLeavesDevicesAlone) {
    std::string real = put("real", "old");
    std::string link = (dir / "link").string();
    stdfs::create_symlink(real, link);
    // The new text must arrive in the link's target while the link stays a link; replacing the
    // path itself would turn it into a regular file and leave the target old.
    ASSERT_TRUE(kwel::fs::write_file_atomic(link, std::string("through the link")));
    EXPECT_TRUE(stdfs::is_symlink(link));
    std::ifstream in(real);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "through the link");

    std::string error;
    EXPECT_FALSE(kwel::fs::write_file_atomic("/dev/null", std::string("x"), 0644, false, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    struct stat st {};
    // Looks at the device again, because a replacement by rename would have left a regular file in
    // its place.
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_FALSE(kwel::fs::write_file_atomic(dir.string(), std::string("x")));  // a folder
}

TEST_F(SafeFile, AtomicWriteWithoutFollowingReplacesTheLinkItself) {
    std::string real = put("real", "old");
    std::string link = (dir / "link").string();
    stdfs::create_symlink(real, link);
    kwel::fs::write_options options;
    options.mode = 0600;
    options.exact_mode = true;
    options.no_follow = true;
    // This overload takes a pointer and a length; 7 is the length of "private" without its
    // terminator.
    ASSERT_TRUE(kwel::fs::write_file_atomic(link, "private", 7, options));
    EXPECT_FALSE(stdfs::is_symlink(link));
    // The first stream reads the former target, the second the regular file that now stands where
    // the link was.
    std::ifstream linked(real), written(link);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(linked), {}),
              "old");  // the link's target is untouched
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "private");
    struct stat st {};
    ASSERT_EQ(::stat(link.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Not following links does not make other kinds of file replaceable.
    std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    EXPECT_FALSE(kwel::fs::write_file_atomic(fifo, "x", 1, options, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    // lstat looks at the entry without opening it, so it cannot block on the fifo.
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(entries(), 3u);  // real, link, fifo: no temporary file left behind
}

TEST_F(SafeFile, FailedWriteLeavesTheOldFileUntouched) {
    std::string path = put("target", "old contents");
    // A file-size limit makes the write fail half-way; the child reports whether the call said so.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Set in the child only, so the parent keeps its own limits. With SIGXFSZ ignored, a write
        // past 4096 bytes fails with an error instead of killing the process. The child leaves
        // through _exit, which skips the fixture's clean-up, so the folder is still there for the
        // parent to inspect.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        bool ok = kwel::fs::write_file_atomic(path, std::string(100000, 'n'), 0644, false, &error);
        ::_exit(!ok && error.find("cannot write") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    // Waits for the child to end, so the file and the folder are in their final state when
    // checked.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only after a normal exit; a child killed by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old contents");
    EXPECT_EQ(entries(), 1u);

    std::string error;
    // The parent folder "no" does not exist, so the call fails at the temporary file, before any
    // data is written.
    EXPECT_FALSE(
        kwel::fs::write_file_atomic((dir / "no" / "folder").string(), std::string("x"), 0644, false, &error));
    EXPECT_NE(error.find("cannot create a temporary file"), std::string::npos) << error;
}

}  // namespace
