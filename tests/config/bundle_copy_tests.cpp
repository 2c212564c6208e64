// Folder copy: contents and modes, followed links, and what it refuses.
#include "config/bundle_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Checks a recursive folder copy against the real file system, looking at contents, modes, links
// and refusals. Each test gets a folder named after itself, with the source tree in "src" and the
// result expected in "dst". The copy is addressed through an open descriptor of that folder plus a
// name, and the tests then inspect the result by path.
class BundleCopyTest : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(testing::TempDir()) /
              ("bundle_copy_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // An earlier run that was cut short may have left its folder, and an old "dst" would make
        // the copy fail.
        fs::remove_all(dir);
        fs::create_directories(dir / "src/Contents/Linux-x86-64");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Copies src into the folder as "dst" through the folder's descriptor.
    qel::copy_error copy() const {
        // O_PATH gives a descriptor that only marks the place in the tree, which is enough for
        // calls that take a folder descriptor and a name.
        const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        auto error = qel::copy_tree((dir / "src").string(), fd, "dst", (dir / "dst").string());
        close(fd);
        return error;
    }
    static unsigned mode_of(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
        // The mask keeps the set-id and sticky bits, so a copied 04000 would show up in the
        // comparison.
        return info.st_mode & 07777;
    }
    fs::path dir;
};

TEST_F(BundleCopyTest, CopiesContentsAndModesFollowingLinks) {
    const auto src = dir / "src";
    std::string big(3 << 20, '\0');
    // i * 7 alone repeats every 256 bytes, so a block written at the wrong offset could go
    // unnoticed. The i / 977 term shifts the pattern along the 3 MiB.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 977);
    write(src / "Contents/Linux-x86-64/plugin.so", big);
    write(src / "Contents/Linux-x86-64/empty", "");
    fs::permissions(src / "Contents/Linux-x86-64/plugin.so", static_cast<fs::perms>(04755));
    write(dir / "outside.txt", "named by a link");
    fs::create_symlink(dir / "outside.txt", src / "Contents/link.txt");
    fs::permissions(src / "Contents", static_cast<fs::perms>(0555));  // filled before its mode is set

    const auto error = copy();
    ASSERT_FALSE(error) << error.text;
    EXPECT_EQ(read(dir / "dst/Contents/Linux-x86-64/plugin.so"), big);
    EXPECT_EQ(read(dir / "dst/Contents/Linux-x86-64/empty"), "");
    EXPECT_FALSE(fs::is_symlink(dir / "dst/Contents/link.txt"));
    EXPECT_EQ(read(dir / "dst/Contents/link.txt"), "named by a link");
    EXPECT_EQ(mode_of(dir / "dst/Contents/Linux-x86-64/plugin.so"), 0755u) << "without the set-id bit";
    EXPECT_EQ(mode_of(dir / "dst/Contents"), 0555u);
    // Without write permission on these folders, a user other than root could not delete their
    // entries in the tear-down.
    fs::permissions(src / "Contents", fs::perms::owner_all);
    fs::permissions(dir / "dst/Contents", fs::perms::owner_all);
}

TEST_F(BundleCopyTest, RefusesWhatIsNeitherFolderNorFileAnExistingTargetAndALinkLoop) {
    struct refusal {
        const char* what;
        int number;
    };
    const auto src = dir / "src";
    const refusal cases[] = {{"fifo", EINVAL}, {"target", EEXIST}, {"link", EEXIST}, {"loop", ELOOP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh source and no target. If "dst" is a link, remove_all
        // deletes the link itself and leaves the folder it names.
        fs::remove_all(dir / "dst");
        fs::remove_all(src);
        fs::create_directories(src / "Contents");
        const std::string what = c.what;
        if (what == "fifo") {
            EXPECT_EQ(mkfifo((src / "Contents/pipe").c_str(), 0644), 0);
        }
        if (what == "target") fs::create_directories(dir / "dst");
        if (what == "link") {
            // A link at the target's name is not written through.
            fs::create_directories(dir / "elsewhere");
            fs::create_directory_symlink(dir / "elsewhere", dir / "dst");
        }
        // Links are followed, so this one leads back to the source's top and the copy would
        // descend through Contents/up without end. ELOOP is the expected answer.
        if (what == "loop") fs::create_directory_symlink(src, src / "Contents/up");
        const auto error = copy();
        EXPECT_EQ(error.number, c.number) << error.text;
        EXPECT_NE(error.text.find("\"" + dir.string() + "/"), std::string::npos) << "names the path";
    }
    // The folder was made by the "link" case, and a copy written through that link would have left
    // entries here.
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

}  // namespace
