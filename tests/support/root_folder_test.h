// A fixture for cases of the rule that root acts only through folders no other user may change: a folder
// of root's (mode 0755) per test, made fresh and removed afterwards, and the table of layouts that the walk
// in process and the privileged command's walk must judge alike; the test is skipped when not run as root.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/posix_acl.h"
#include "tests/support/unprivileged_child.h"

namespace test_support {

// One layout under the test's base folder, where base/a/b is the folder walked to.
struct folder_layout {
    const char* what;
    std::function<void(const std::filesystem::path& base)> make;
    const char* ends_at;  // relative to base: the folder opened, or where the walk stopped
    std::string refusal;  // empty when opened (or failed)
    int error = 0;        // the errno value of a walk that failed without a refusal
};

class RootFolderTest : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the folder rule is root's; ownership cases need root";
        base = std::filesystem::path(testing::TempDir()) /
               ("root_folder_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base);
        std::filesystem::permissions(base, static_cast<std::filesystem::perms>(0755));
    }
    void TearDown() override {
        std::error_code ec;
        if (!base.empty()) std::filesystem::remove_all(base, ec);
    }

    // The folder base/a/b for one layout of a table, made afresh in an otherwise empty base, with both
    // folders root's and mode 0755.
    std::filesystem::path fresh_layout() const {
        for (const auto& entry : std::filesystem::directory_iterator(base))
            std::filesystem::remove_all(entry);
        const auto b = base / "a" / "b";
        std::filesystem::create_directories(b);
        for (const auto& folder : {b.parent_path(), b})
            std::filesystem::permissions(folder, static_cast<std::filesystem::perms>(0755));
        return b;
    }

    // Layouts of folders, modes, owners, ACLs and links on the way to base/a/b, with the walk's answer.
    static std::vector<folder_layout> layouts() {
        namespace fs = std::filesystem;
        const auto mode = [](const fs::path& p, unsigned m) { ASSERT_EQ(::chmod(p.c_str(), m), 0); };
        const auto owner = [](const fs::path& p, uid_t u, gid_t g) {
            ASSERT_EQ(::lchown(p.c_str(), u, g), 0);
        };
        const auto acl = [](const fs::path& p, unsigned rights) {
            ASSERT_EQ(grant_user_acl(p, unused_uid, rights), 0);
        };
        // b becomes root's link to `target`; with `real`, b's folder moves there first.
        const auto link_b = [](const fs::path& base, const fs::path& target, const fs::path& real = {}) {
            if (!real.empty()) {
                fs::create_directories(real.parent_path());
                fs::rename(base / "a/b", real);
            } else {
                fs::remove(base / "a/b");
            }
            fs::create_symlink(target, base / "a/b");
        };
        // A folder `name` of base, given to the user.
        const auto users_folder = [&](const fs::path& base, const char* name) {
            fs::create_directories(base / name);
            owner(base / name, unused_uid, unused_gid);
        };
        const std::string user = std::to_string(unused_uid);
        return {
            {"root's folders", [](auto&) {}, "a/b", ""},
            {"a sticky folder above root's own", [&](auto& base) { mode(base / "a", 01777); }, "a/b", ""},
            {"an ACL that lets a user only read", [&](auto& base) { acl(base / "a", 5); }, "a/b", ""},
            {"writable by root's group", [&](auto& base) { mode(base / "a/b", 0775); }, "a/b",
             "writable by group 0"},
            {"an ACL that lets a user write above", [&](auto& base) { acl(base / "a", 7); }, "a",
             "writable through its ACL"},
            {"an ACL that lets a user write in the last folder", [&](auto& base) { acl(base / "a/b", 7); },
             "a/b", "writable through its ACL"},
            {"owned by a user", [&](auto& base) { owner(base / "a/b", unused_uid, 0); }, "a/b",
             "owned by uid " + user},
            {"writable by others", [&](auto& base) { mode(base / "a/b", 0777); }, "a/b",
             "writable by other users"},
            {"writable by another group",
             [&](auto& base) {
                 owner(base / "a/b", 0, unused_gid);
                 mode(base / "a/b", 0775);
             },
             "a/b", "writable by group " + std::to_string(unused_gid)},
            {"the last folder sticky", [&](auto& base) { mode(base / "a/b", 01777); }, "a/b",
             "writable by other users"},
            {"a user's folder in a sticky one",
             [&](auto& base) {
                 mode(base / "a", 01777);
                 owner(base / "a/b", unused_uid, unused_gid);
             },
             "a/b", "owned by uid " + user},
            {"an ancestor writable by others", [&](auto& base) { mode(base / "a", 0777); }, "a",
             "writable by other users"},
            {"root's relative link", [&](auto& base) { link_b(base, "real", base / "a/real"); }, "a/real",
             ""},
            {"root's absolute link", [&](auto& base) { link_b(base, base / "disk/b", base / "disk/b"); },
             "disk/b", ""},
            {"root's link up and over", [&](auto& base) { link_b(base, "../disk/b", base / "disk/b"); },
             "disk/b", ""},
            {"a chain of root's links",
             [&](auto& base) {
                 link_b(base, base / "second", base / "disk/b");
                 fs::create_symlink("disk/b", base / "second");
             },
             "disk/b", ""},
            {"root's link in a folder others may write",
             [&](auto& base) {
                 link_b(base, base / "disk/b", base / "disk/b");
                 mode(base / "a", 0777);
             },
             "a", "writable by other users"},
            {"root's link to a user's folder",
             [&](auto& base) {
                 users_folder(base, "user");
                 link_b(base, base / "user");
             },
             "user", "owned by uid " + user},
            {"root's link through a user's folder",
             [&](auto& base) {
                 users_folder(base, "user");
                 fs::create_directories(base / "user/inner");
                 link_b(base, base / "user/inner");
             },
             "user", "owned by uid " + user},
            {"root's link to a folder others may write",
             [&](auto& base) {
                 link_b(base, base / "disk/b", base / "disk/b");
                 mode(base / "disk/b", 0777);
             },
             "disk/b", "writable by other users"},
            {"a chain whose second link is a user's",
             [&](auto& base) {
                 link_b(base, base / "shared/second", base / "disk/b");
                 fs::create_directories(base / "shared");
                 mode(base / "shared", 01777);
                 ASSERT_EQ(run_as_other_user([&] {
                               return ::symlink((base / "disk/b").c_str(), (base / "shared/second").c_str());
                           }),
                           0);
             },
             "shared/second", "a symbolic link owned by uid " + user},
            {"a user's link in a sticky folder",
             [&](auto& base) {
                 mode(base / "a", 01777);
                 fs::rename(base / "a/b", base / "a/real");
                 ASSERT_EQ(run_as_other_user([&] { return ::symlink("real", (base / "a/b").c_str()); }), 0);
             },
             "a/b", "a symbolic link owned by uid " + user},
            {"root's links in a loop", [&](auto& base) { link_b(base, "b"); }, "a/b", "", ELOOP},
        };
    }

    std::filesystem::path base;
};

}  // namespace test_support
