// Tree removal without following links: links at every depth, a missing entry, and a user who keeps swapping
// a folder under the removal for a link to a folder of root's.
#include "kwel/fs/remove_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "kwel/fs/unique_fd.h"
#include "tests/support/link_swapper.h"
#include "tests/support/unprivileged_child.h"

namespace fs = std::filesystem;

namespace {

class RemoveTreeTest : public testing::Test {
protected:
    void SetUp() override {
        base = fs::path(testing::TempDir()) /
               ("remove_tree_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(base);
        fs::create_directories(base);
        fs::permissions(base, static_cast<fs::perms>(0755));
        fd.reset(open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(fd);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    // A folder of `count` files, each holding its name.
    fs::path make_precious(const std::string& name, int count) {
        const auto folder = base / name;
        fs::create_directories(folder);
        for (int i = 0; i < count; ++i) std::ofstream(folder / ("f" + std::to_string(i))) << i;
        return folder;
    }
    static std::set<std::string> names(const fs::path& folder) {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename());
        return found;
    }
    fs::path base;
    kwel::fs::unique_fd fd;
};

TEST_F(RemoveTreeTest, RemovesLinksThemselvesAtEveryDepth) {
    const auto precious = make_precious("precious", 3);
    const auto before = names(precious);
    const auto tree = base / "tree";
    fs::create_directories(tree / "a/b/c");
    std::ofstream(tree / "a/b/c/file") << "x";
    fs::create_directory_symlink(precious, tree / "a/link");
    fs::create_directory_symlink(precious, tree / "a/b/c/link");
    fs::create_symlink(precious / "f0", tree / "a/b/file_link");
    ASSERT_EQ(mkfifo((tree / "a/pipe").c_str(), 0600), 0);
    std::string error;
    ASSERT_TRUE(kwel::fs::remove_tree_at(fd.get(), "tree", &error)) << error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(names(precious), before);

    // The entry itself a link: only the link goes.
    fs::create_directory_symlink(precious, base / "top_link");
    ASSERT_TRUE(kwel::fs::remove_tree_at(fd.get(), "top_link", &error)) << error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(base / "top_link")));
    EXPECT_EQ(names(precious), before);

    EXPECT_TRUE(kwel::fs::remove_tree_at(fd.get(), "absent", &error)) << error;
}

// Another user may not empty a folder of root's: the removal fails at the first entry it cannot remove and
// names it by the path it was given.
TEST_F(RemoveTreeTest, AFailureNamesThePath) {
    if (geteuid() != 0) GTEST_SKIP() << "the failure is another user's in a folder of root's";
    fs::create_directories(base / "tree/locked/inner");
    const int dirfd = fd.get();
    const int status = test_support::run_as_other_user([&] {
        std::string error;
        if (kwel::fs::remove_tree_at(dirfd, "tree", &error, "/shown/tree")) return 1;
        return error == "unlinkat \"/shown/tree/locked/inner\": Permission denied" ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << "1: removed; 2: another error text";
    EXPECT_TRUE(fs::exists(base / "tree/locked/inner"));
}

// The user's folder "arena/d" holds files named like root's folder and keeps trading places with a link to
// that folder; root removes "arena/d" ten times while the user plants it again: root's folder keeps every
// file. A removal that followed the link between its steps would empty it.
TEST_F(RemoveTreeTest, AFolderSwappedForALinkUnderTheRemovalIsNeverFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "the race needs root's removal and another user";
    const auto precious = make_precious("precious", 2000);
    const auto before = names(precious);
    const auto arena = base / "arena";
    fs::create_directory(arena);
    ASSERT_EQ(chown(arena.c_str(), test_support::unused_uid, test_support::unused_gid), 0);
    test_support::shared_counter exchanges;
    test_support::unprivileged_child user([&] {
        return test_support::swap_folder_with_link(arena.string(), "d", precious.string(), exchanges.get());
    });
    const auto waited = [&](long count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (exchanges.get()->load() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return exchanges.get()->load() >= count;
    };
    ASSERT_TRUE(waited(100)) << "the user's exchanges did not start";
    kwel::fs::unique_fd arena_fd(open(arena.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (int round = 0; round < 10; ++round) {
        const long seen = exchanges.get()->load();
        kwel::fs::remove_tree_at(arena_fd.get(), "d");  // may fail while the entry changes kind under it
        ASSERT_TRUE(waited(seen + 10)) << "round " << round;
    }
    user.stop();
    EXPECT_EQ(names(precious), before);
}

}  // namespace
