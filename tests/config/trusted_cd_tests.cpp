// The privileged command's walk into a folder, run by the real shell as root, against the in-process walk
// over the same layouts: both accept and refuse the same folders.
#include "config/trusted_cd.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "kwel/fs/trusted_folder.h"
#include "tests/support/child_process.h"
#include "tests/support/root_folder_test.h"

namespace fs = std::filesystem;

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

// Over every layout both walks end in the same folder or both refuse; a refusal ends the command with its
// own status, and too many links with a failure.
TEST_F(TrustedCdTest, RefusesWhatTheInProcessWalkRefuses) {
    for (const auto& layout : layouts()) {
        SCOPED_TRACE(layout.what);
        const auto b = fresh_layout();
        layout.make(base);
        const auto in_process = kwel::fs::open_trusted_folder(b.string(), false);
        std::string ended_in;
        const int status = walk(b, qel::missing_folder::create, ended_in);
        if (in_process.fd) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(ended_in, in_process.folder);
        } else {
            EXPECT_EQ(status, in_process.refusal.empty() ? 1 : qel::folder_refused_status) << ended_in;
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
    // Through root's dangling link, an install makes its target's folders and a removal makes nothing.
    fs::create_directory(base / "disk");
    fs::create_directory_symlink("disk/new", base / "to-disk");
    EXPECT_EQ(walk(base / "to-disk/x", qel::missing_folder::done, ended_in), 0);
    EXPECT_FALSE(fs::exists(base / "disk/new"));
    EXPECT_EQ(walk(base / "to-disk/x", qel::missing_folder::create, ended_in), 0);
    EXPECT_EQ(ended_in, (base / "disk/new/x").string());
}

// Names are taken as they are, whatever they hold: a leading dash, quotes, globs, command text and newlines,
// also at the end of a link's target.
TEST_F(TrustedCdTest, EveryNameIsTakenByteForByte) {
    const auto odd = base / "-x y" / "*\n'\"$(touch pwned)`touch pwned`\n";
    fs::create_directories(odd);
    fs::create_directory_symlink(odd, base / "link\n");
    std::string ended_in;
    EXPECT_EQ(walk(base / "link\n" / "-made", qel::missing_folder::create, ended_in), 0);
    EXPECT_EQ(ended_in, (odd / "-made").string());
    EXPECT_TRUE(fs::is_directory(odd / "-made"));
    for (const auto& entry : fs::recursive_directory_iterator(base))
        EXPECT_NE(entry.path().filename(), "pwned") << entry.path();
    for (const auto& folder : {fs::path("/"), base.parent_path(), fs::current_path()})
        EXPECT_FALSE(fs::exists(folder / "pwned")) << folder;
}

}  // namespace
