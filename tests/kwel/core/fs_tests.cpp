// Tests of the path functions and the file-system operations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/exception.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kwel/fs/fs.h"

namespace fs = kwel::fs;

// Joining is done on text. A separator is added only between non-empty parts that lack one, and a
// right side starting with a slash is appended rather than replacing the left, as std::filesystem
// would do. So "a/" and "/b" keep both slashes and give "a//b".
TEST(Paths, Combine) {
    struct Case {
        std::string a, b, expected;
    };
    for (const auto& c : {Case{"a", "b", "a/b"}, Case{"a/", "b", "a/b"}, Case{"", "b", "b"},
                          Case{"a", "", "a"}, Case{"a", "/b", "a/b"}, Case{"a/", "/b", "a//b"}})
        EXPECT_EQ(fs::combine(c.a, c.b), c.expected) << c.a << " + " << c.b;
    EXPECT_EQ(fs::combine("a", "..", "b"), "a/../b");
    EXPECT_EQ(fs::combine("/r", "", "s/", "t", "", "u"), "/r/s/t/u");
}

TEST(Paths, TakingApart) {
    struct Case {
        std::string path, filename, stem, extension, parent;
    };
    // These rules differ from std::filesystem: a trailing slash gives the filename ".", not an
    // empty one, and a name that starts with its only dot is all extension, so ".cube" has an
    // empty stem.
    for (const auto& c :
         {Case{"/x/y/", ".", ".", "", "/x/y"}, Case{"/x/.cube", ".cube", "", ".cube", "/x"},
          Case{"a.b.c", "a.b.c", "a.b", ".c", ""}, Case{"dir/name", "name", "name", "", "dir"},
          Case{"/", "/", "/", "", ""}, Case{"", "", "", "", ""}}) {
        EXPECT_EQ(fs::filename(c.path), c.filename) << c.path;
        EXPECT_EQ(fs::stem(c.path), c.stem) << c.path;
        EXPECT_EQ(fs::extension(c.path), c.extension) << c.path;
        EXPECT_EQ(fs::parent_path(c.path), c.parent) << c.path;
    }
    EXPECT_EQ(fs::change_extension("p.cube", "vlt"), "p.vlt");
    EXPECT_EQ(fs::change_extension("p.cube", ".vlt"), "p.vlt");
    EXPECT_EQ(fs::change_extension("p.cube", ""), "p");
    // The string holds nine bytes with a NUL in the middle, and the path ends at that NUL, so "cd"
    // is lost.
    EXPECT_EQ(fs::filename(std::string("dir/ab\0cd", 9)), "ab");
}

class FileSystem : public testing::Test {
protected:
    void SetUp() override {
        // Each test gets a folder named after itself, emptied first so that files left by an
        // earlier run cannot change the result.
        m_dir = (std::filesystem::path(testing::TempDir()) /
                 testing::UnitTest::GetInstance()->current_test_info()->name())
                    .string();
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
    }
    std::string path(const std::string& name) const { return fs::combine(m_dir, name); }
    void touch(const std::string& name, const std::string& content = "x") const {
        std::ofstream(path(name)) << content;
    }

    std::string m_dir;
};

TEST_F(FileSystem, CreateRemoveAndExist) {
    EXPECT_TRUE(fs::create_directories(path("a/b")));
    // True means the folder is there afterwards, not that this call made it.
    EXPECT_TRUE(fs::create_directories(path("a/b")));
    EXPECT_TRUE(fs::is_directory(path("a")));
    EXPECT_FALSE(fs::create_directory(path("missing/child")));
    // Removing what does not exist counts as success, while a folder with content makes remove
    // return false without raising.
    EXPECT_TRUE(fs::remove(path("nothing")));
    EXPECT_FALSE(fs::remove(path("a")));
    EXPECT_TRUE(fs::remove_all(path("a")));
    EXPECT_FALSE(fs::exists(path("a")));
    // A bare name has no parent, so there is nothing to create and the call succeeds without
    // making the name itself.
    EXPECT_TRUE(fs::create_parent_directories("bare-name"));
    EXPECT_FALSE(fs::exists("bare-name"));
}

TEST_F(FileSystem, CopyRenameAndLinks) {
    touch("src", "one");
    touch("dst", "two");
    EXPECT_FALSE(fs::copy_file(path("src"), path("dst"), false));
    EXPECT_TRUE(fs::copy_file(path("src"), path("dst"), true));
    EXPECT_TRUE(fs::rename(path("dst"), path("moved")));
    EXPECT_TRUE(fs::is_regular_file(path("moved")));
    EXPECT_TRUE(fs::create_symlink(path("moved"), path("link")));
    EXPECT_TRUE(fs::is_symlink(path("link")));
    EXPECT_TRUE(fs::is_regular_file(path("link")));
    // The expected side is made canonical too, because the temporary folder may itself lie behind
    // a symbolic link.
    EXPECT_EQ(fs::canonical_if_exists(path("link")), std::filesystem::canonical(path("moved")).string());
    EXPECT_EQ(fs::canonical_if_exists(path("absent")), "");
    EXPECT_GT(fs::last_write_time(path("moved")), 0);
}

TEST_F(FileSystem, EnumDirSortsBytewiseAndStopsSilently) {
    for (const char* name : {"9", "10", "b"}) touch(name);
    fs::create_directory(path("sub"));
    std::vector<std::string> listed;
    fs::enum_dir(
        m_dir, [&](const std::string& entry) { listed.push_back(fs::filename(entry)); }, true);
    // Byte order puts "10" before "9" because '1' is less than '9'; files and folders are listed
    // together.
    EXPECT_EQ(listed, (std::vector<std::string>{"10", "9", "b", "sub"}));
    int calls = 0;
    fs::enum_dir(
        path("missing"), [&](const std::string&) { ++calls; }, true);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(fs::has_subfolders(m_dir, "other"));
    // The second argument names a folder to leave out, and "sub" is the only one here.
    EXPECT_FALSE(fs::has_subfolders(m_dir, "sub"));
}

TEST_F(FileSystem, ExistsRaisesWhenTheWayCannotBeSearched) {
    if (geteuid() == 0) GTEST_SKIP() << "root searches every folder";
    fs::create_directory(path("locked"));
    touch("locked/file");
    chmod(path("locked").c_str(), 0);
    EXPECT_THROW(fs::exists(path("locked/file")), boost::filesystem::filesystem_error);
    // The mode is restored so that a later SetUp can delete the folder. A missing parent, unlike a
    // locked one, is a plain false.
    chmod(path("locked").c_str(), 0755);
    EXPECT_FALSE(fs::exists(path("missing/file")));
}
