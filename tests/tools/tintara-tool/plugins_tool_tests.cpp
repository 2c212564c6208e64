// tintara-tool plugins: install, list and remove under a temporary root, as root and as nobody.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/child_process.h"

namespace fs = std::filesystem;

namespace {

class PluginsToolTest : public testing::Test {
protected:
    void SetUp() override {
        m_dir =
            fs::path(testing::TempDir()) /
            ("plugins_tool_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_dir);
        root = m_dir / "root";
        fs::create_directories(root);
        fs::permissions(m_dir, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    int tool(std::vector<std::string> args, std::string& output, bool as_nobody = false) {
        args.insert(args.begin(), {test_support::tool_path(), "plugins", "--root", root.string()});
        if (as_nobody)
            args.insert(args.begin(),
                        {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
        return test_support::run_to_end(args, output);
    }

    fs::path m_dir;
    fs::path root;
};

TEST_F(PluginsToolTest, InstallListRemoveTheOpenFxBundle) {
    std::string out;
    ASSERT_EQ(tool({"install", "ofx"}, out), 0) << out;
    const auto link = root / "usr/OFX/Plugins/Tintara4.ofx.bundle";
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link),
              fs::path(TINTARA_BINARY_DIR) / "TintaraConfig.app/Contents/Resources/Tintara4.ofx.bundle");
    ASSERT_EQ(tool({"list"}, out), 0);
    EXPECT_NE(out.find("ofx state=Installed installed=4.0.7 bundled=4.0.7\n"), std::string::npos) << out;
    EXPECT_NE(out.find("1 state=Not installed installed= bundled=\n"), std::string::npos) << out;
    EXPECT_NE(out.find("3 state=Not installed installed= bundled=\n"), std::string::npos) << out;
    ASSERT_EQ(tool({"remove", "ofx"}, out), 0) << out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    ASSERT_EQ(tool({"list"}, out), 0);
    EXPECT_NE(out.find("ofx state=Not installed installed= bundled=4.0.7\n"), std::string::npos) << out;
}

TEST_F(PluginsToolTest, PermissionFailureAsNobodyIsReported) {
    std::string out;
    EXPECT_EQ(tool({"install", "ofx"}, out, true), 1);
    EXPECT_NE(out.find("Privileged command failed: pkexec not found"), std::string::npos) << out;
    EXPECT_NE(out.find((root / "usr/OFX/Plugins/Tintara4.ofx.bundle").string() + " not installed"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(root / "usr"));
}

TEST_F(PluginsToolTest, LegacyBundlesAreRemoved) {
    fs::create_directories(root / "usr/OFX/Plugins/pelk_cc.ofx.bundle/Contents");
    std::string out;
    EXPECT_EQ(tool({"legacy"}, out), 0) << out;
    EXPECT_FALSE(fs::exists(root / "usr/OFX/Plugins/pelk_cc.ofx.bundle"));
}

TEST_F(PluginsToolTest, UsageErrorsNameTheBadWord) {
    struct usage_case {
        std::vector<std::string> args;
        const char* named;
    };
    const usage_case cases[] = {
        {{"install", "7"}, "\"7\""},
        {{"install"}, "usage"},
        {{"frobnicate"}, "\"frobnicate\""},
        {{"--colour", "list"}, "\"--colour\""},
        {{"list", "--resources"}, "--resources"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(tool(c.args, out), 2) << c.named;
        EXPECT_NE(out.find(c.named), std::string::npos) << out;
    }
    std::string out;
    EXPECT_EQ(tool({"--help"}, out), 0);
    EXPECT_EQ(out.rfind("usage: tintara-tool plugins", 0), 0u) << out;
}

}  // namespace
