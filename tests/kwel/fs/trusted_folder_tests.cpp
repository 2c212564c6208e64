// The walk to a folder only root may change: what it opens, what it makes, and each folder it refuses.
#include "kwel/fs/trusted_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/root_folder_test.h"
#include "tests/support/unprivileged_child.h"

namespace fs = std::filesystem;
using test_support::unused_gid;
using test_support::unused_uid;

namespace {

using TrustedFolderTest = test_support::RootFolderTest;

TEST(PathNames, SkipEmptyNames) {
    EXPECT_EQ(kwel::fs::path_names("/"), std::vector<std::string>{});
    EXPECT_EQ(kwel::fs::path_names("//a/b//c/"), (std::vector<std::string>{"a", "b", "c"}));
}

// Each layout of base/a/b with the answer for opening base/a/b: opened, or the folder refused and why.
TEST_F(TrustedFolderTest, OpensOnlyThroughFoldersOnlyRootMayChange) {
    struct folder_case {
        const char* what;
        std::function<void(const fs::path& a, const fs::path& b)> make;
        const char* refused_at;  // "a", "b" or nullptr when opened
        std::string reason;
    };
    const auto mode = [](const fs::path& p, unsigned m) { ASSERT_EQ(chmod(p.c_str(), m), 0); };
    const auto owner = [](const fs::path& p, uid_t u, gid_t g) { ASSERT_EQ(lchown(p.c_str(), u, g), 0); };
    const std::string user = std::to_string(unused_uid);
    const folder_case cases[] = {
        {"root's folders", [](auto&, auto&) {}, nullptr, ""},
        {"writable by root's group", [&](auto&, auto& b) { mode(b, 0775); }, nullptr, ""},
        {"a sticky folder above root's own", [&](auto& a, auto&) { mode(a, 01777); }, nullptr, ""},
        {"owned by a user", [&](auto&, auto& b) { owner(b, unused_uid, 0); }, "b", "owned by uid " + user},
        {"writable by others", [&](auto&, auto& b) { mode(b, 0777); }, "b", "writable by other users"},
        {"writable by another group",
         [&](auto&, auto& b) {
             owner(b, 0, unused_gid);
             mode(b, 0775);
         },
         "b", "writable by group " + std::to_string(unused_gid)},
        {"the last folder sticky", [&](auto&, auto& b) { mode(b, 01777); }, "b", "writable by other users"},
        {"a user's folder in a sticky one",
         [&](auto& a, auto& b) {
             mode(a, 01777);
             owner(b, unused_uid, unused_gid);
         },
         "b", "owned by uid " + user},
        {"an ancestor writable by others", [&](auto& a, auto&) { mode(a, 0777); }, "a",
         "writable by other users"},
        {"a link to root's folder",
         [&](auto&, auto& b) {
             fs::rename(b, b.parent_path() / "real");
             fs::create_directory_symlink("real", b);
         },
         "b", "a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto b = fresh_layout();
        const auto a = b.parent_path();
        c.make(a, b);
        const auto walk = kwel::fs::open_trusted_folder(b.string(), false);
        if (!c.refused_at) {
            ASSERT_TRUE(walk.fd) << walk.folder << ": " << walk.refusal;
            struct stat opened {
            }, named{};
            ASSERT_EQ(fstat(walk.fd.get(), &opened), 0);
            ASSERT_EQ(stat(b.c_str(), &named), 0);
            EXPECT_EQ(opened.st_ino, named.st_ino);
            EXPECT_EQ(walk.folder, b.string());
        } else {
            EXPECT_FALSE(walk.fd);
            EXPECT_EQ(walk.folder, (std::string(c.refused_at) == "a" ? a : b).string());
            EXPECT_EQ(walk.refusal, c.reason);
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

    std::ofstream(base / "file") << "x";
    walk = kwel::fs::open_trusted_folder((base / "file/z").string(), true);
    EXPECT_EQ(walk.error, ENOTDIR);
    EXPECT_TRUE(walk.refusal.empty());
}

}  // namespace
