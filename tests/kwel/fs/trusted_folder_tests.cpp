// The walk to a folder only root may change: what it opens, what it makes, and each folder it refuses.
#include "kwel/fs/trusted_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "tests/support/root_folder_test.h"

namespace fs = std::filesystem;

namespace {

using TrustedFolderTest = test_support::RootFolderTest;

TEST(PathNames, SkipEmptyNames) {
    EXPECT_EQ(kwel::fs::path_names("/"), std::vector<std::string>{});
    EXPECT_EQ(kwel::fs::path_names("//a/b//c/"), (std::vector<std::string>{"a", "b", "c"}));
}

// Each layout of base/a/b with the answer for opening it: the folder opened (a link's target), or where the
// walk stopped and why.
TEST_F(TrustedFolderTest, OpensOnlyThroughFoldersOnlyRootMayChange) {
    for (const auto& layout : layouts()) {
        SCOPED_TRACE(layout.what);
        const auto b = fresh_layout();
        layout.make(base);
        const auto walk = kwel::fs::open_trusted_folder(b.string(), false);
        EXPECT_EQ(walk.folder, (base / layout.ends_at).string());
        EXPECT_EQ(walk.refusal, layout.refusal);
        EXPECT_EQ(walk.error, layout.error);
        if (layout.refusal.empty() && !layout.error) {
            ASSERT_TRUE(walk.fd);
            struct stat opened {
            }, named{};
            ASSERT_EQ(fstat(walk.fd.get(), &opened), 0);
            ASSERT_EQ(stat(b.c_str(), &named), 0);
            EXPECT_EQ(opened.st_ino, named.st_ino);
        } else {
            EXPECT_FALSE(walk.fd);
        }
    }
}

// Missing folders are made with mode 0755 and checked; nothing is made below a refused folder, and without
// `create` a missing folder or a file on the way is an error.
TEST_F(TrustedFolderTest, MakesMissingFoldersOnlyBelowCheckedOnes) {
    const auto made = base / "new/deeper";
    auto walk = kwel::fs::open_trusted_folder(made.string() + "/", true);
    ASSERT_TRUE(walk.fd) << walk.refusal << walk.error;
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::others_write, fs::perms::none);
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::owner_all, fs::perms::owner_all);

    const auto shared = base / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, static_cast<fs::perms>(0777));
    walk = kwel::fs::open_trusted_folder((shared / "x/y").string(), true);
    EXPECT_EQ(walk.folder, shared.string());
    EXPECT_EQ(walk.refusal, "writable by other users");
    EXPECT_FALSE(fs::exists(shared / "x"));

    walk = kwel::fs::open_trusted_folder((base / "missing/z").string(), false);
    EXPECT_EQ(walk.error, ENOENT);
    EXPECT_EQ(walk.folder, (base / "missing").string());
    EXPECT_FALSE(fs::exists(base / "missing"));

    // Through root's dangling link, the missing folders of its target are made.
    fs::create_directory(base / "disk");
    fs::create_directory_symlink("disk/new", base / "to-disk");
    walk = kwel::fs::open_trusted_folder((base / "to-disk/x").string(), true);
    EXPECT_TRUE(walk.fd) << walk.folder << ": " << walk.refusal << walk.error;
    EXPECT_EQ(walk.folder, (base / "disk/new/x").string());
    EXPECT_TRUE(fs::is_directory(base / "disk/new/x"));

    std::ofstream(base / "file") << "x";
    walk = kwel::fs::open_trusted_folder((base / "file/z").string(), true);
    EXPECT_EQ(walk.error, ENOTDIR);
    EXPECT_TRUE(walk.refusal.empty());
}

}  // namespace
