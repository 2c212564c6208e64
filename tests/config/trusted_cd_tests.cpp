// The privileged command's walk into a folder, run by the real shell as root, against the in-process walk
// over the same layouts: both accept and refuse the same folders.
#include "config/trusted_cd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "kwel/fs/trusted_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/root_folder_test.h"
#include "tests/support/unprivileged_child.h"

namespace fs = std::filesystem;
using test_support::unused_uid;

namespace {

class TrustedCdTest : public test_support::RootFolderTest {
protected:
    // The walk's exit status, and the folder it ended in.
    int walk(const fs::path& folder, qel::missing_folder missing, std::string& ended_in) {
        std::string out;
        const int status = test_support::run_to_end(
            {"/bin/sh", "-c", qel::trusted_cd_step(folder.string(), missing) + " && pwd -P"}, out);
        ended_in = out.empty() ? out : out.substr(0, out.size() - 1);
        return status;
    }
};

TEST_F(TrustedCdTest, RefusesWhatTheInProcessWalkRefuses) {
    struct layout {
        const char* what;
        std::function<void(const fs::path& a, const fs::path& b)> make;
        bool accepted = false;
    };
    const auto mode = [](const fs::path& p, unsigned m) { ASSERT_EQ(chmod(p.c_str(), m), 0); };
    const auto owner = [](const fs::path& p, uid_t u, gid_t g) { ASSERT_EQ(lchown(p.c_str(), u, g), 0); };
    const layout layouts[] = {
        {"root's folders", [](auto&, auto&) {}, true},
        {"writable by root's group", [&](auto&, auto& b) { mode(b, 0775); }, true},
        {"a sticky folder above root's own", [&](auto& a, auto&) { mode(a, 01777); }, true},
        {"owned by a user", [&](auto&, auto& b) { owner(b, unused_uid, 0); }},
        {"writable by others", [&](auto&, auto& b) { mode(b, 0777); }},
        {"writable by another group",
         [&](auto&, auto& b) {
             owner(b, 0, unused_uid);
             mode(b, 0775);
         }},
        {"the last folder sticky", [&](auto&, auto& b) { mode(b, 01777); }},
        {"a user's folder in a sticky one",
         [&](auto& a, auto& b) {
             mode(a, 01777);
             owner(b, unused_uid, unused_uid);
         }},
        {"an ancestor writable by others", [&](auto& a, auto&) { mode(a, 0777); }},
        {"a link to root's folder",
         [&](auto&, auto& b) {
             fs::rename(b, b.parent_path() / "real");
             fs::create_directory_symlink("real", b);
         }},
        {"a user's link in a sticky folder",
         [&](auto& a, auto& b) {
             mode(a, 01777);
             fs::rename(b, a / "real");
             ASSERT_EQ(test_support::run_as_other_user([&] { return symlink("real", b.c_str()); }), 0);
         }},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.what);
        const auto b = fresh_layout();
        const auto a = b.parent_path();
        l.make(a, b);
        const bool opened = static_cast<bool>(kwel::fs::open_trusted_folder(b.string(), false).fd);
        EXPECT_EQ(opened, l.accepted);
        std::string ended_in;
        const int status = walk(b, qel::missing_folder::create, ended_in);
        EXPECT_EQ(status, opened ? 0 : qel::folder_refused_status) << ended_in;
        if (opened) {
            EXPECT_EQ(ended_in, b.string());
        }
    }
}

// Missing folders: an install makes them one inside the other; a removal ends with success and makes
// nothing; nothing is made below a refused folder.
TEST_F(TrustedCdTest, MissingFoldersAreMadeOrEndTheCommand) {
    std::string ended_in;
    EXPECT_EQ(walk(base / "gone/deeper", qel::missing_folder::done, ended_in), 0);
    EXPECT_EQ(ended_in, "");
    EXPECT_FALSE(fs::exists(base / "gone"));
    EXPECT_EQ(walk(base / "made/deeper", qel::missing_folder::create, ended_in), 0);
    EXPECT_EQ(ended_in, (base / "made/deeper").string());
    fs::create_directory(base / "shared");
    fs::permissions(base / "shared", static_cast<fs::perms>(0777));
    EXPECT_EQ(walk(base / "shared/x", qel::missing_folder::create, ended_in), qel::folder_refused_status);
    EXPECT_FALSE(fs::exists(base / "shared/x"));
}

}  // namespace
