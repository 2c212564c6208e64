// An installed OpenFX bundle stands on its own: installed from the install tree into a temporary root, it
// loads, describes and renders with the build tree's library folder hidden, and ldd names no build path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/child_process.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class InstalledBundleTest : public testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::path(testing::TempDir()) / "installed_bundle";
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "root");
        fs::create_directories(m_dir / "empty");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Runs the host with build/lib hidden in a private mount namespace; only the bundle's own folder is
    // searched.
    int host_without_build_tree(const std::vector<std::string>& host_args, const fs::path& bundle,
                                std::string& out) {
        std::vector<std::string> args = {"/usr/bin/unshare",
                                         "--mount",
                                         "/bin/sh",
                                         "-c",
                                         "mount --bind \"$1\" \"$2\" && shift 2 && LD_LIBRARY_PATH=\"$1\" && "
                                         "export LD_LIBRARY_PATH && shift && "
                                         "exec \"$@\"",
                                         "sh",
                                         (m_dir / "empty").string(),
                                         TINTARA_BINARY_DIR "/lib",
                                         (bundle / "Contents/Linux-x86-64").string(),
                                         TINTARA_BINARY_DIR "/bin/tintara-ofxhost"};
        args.insert(args.end(), host_args.begin(), host_args.end());
        return test_support::run_to_end(args, out);
    }

    fs::path m_dir;
};

TEST_F(InstalledBundleTest, LoadsDescribesAndRendersWithoutTheBuildTree) {
    std::string out;
    const auto prefix = m_dir / "prefix";
    ASSERT_EQ(test_support::run_to_end(
                  {TINTARA_CMAKE, "--install", TINTARA_BINARY_DIR, "--prefix", prefix.string()}, out),
              0)
        << out;
    const auto resources = prefix / "TintaraConfig.app/Contents/Resources";
    ASSERT_TRUE(fs::exists(prefix / "TintaraConfig.app/Contents/MacOS/TintaraConfig"));
    ASSERT_EQ(
        test_support::run_to_end({test_support::tool_path(), "plugins", "--root", (m_dir / "root").string(),
                                  "--resources", resources.string(), "install", "ofx"},
                                 out),
        0)
        << out;
    const auto bundle = m_dir / "root/usr/OFX/Plugins/Tintara4.ofx.bundle";
    ASSERT_EQ(fs::read_symlink(bundle), resources / "Tintara4.ofx.bundle");

    ASSERT_EQ(test_support::run_to_end(
                  {"/usr/bin/ldd", (bundle / "Contents/Linux-x86-64/Tintara4.ofx").string()}, out),
              0);
    // The temporary folders live inside the build tree, so only its library folder must not appear.
    EXPECT_EQ(out.find(TINTARA_BINARY_DIR "/lib/"), std::string::npos) << out;
    EXPECT_EQ(out.find("not found"), std::string::npos) << out;
    EXPECT_NE(out.find("Contents/Linux-x86-64/libplatform_metal.so"), std::string::npos) << out;

    EXPECT_EQ(host_without_build_tree({"describe", "--bundle", bundle.string()}, bundle, out), 0) << out;

    std::string input(8 * 4 * 4 * 4, '\0');
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7);
    std::ofstream(m_dir / "in.raw", std::ios::binary) << input;
    const std::vector<std::string> render = {
        "render", "--bundle", bundle.string(), "--in",  (m_dir / "in.raw").string(),
        "--size", "8x4",      "--depth",       "float", "--components",
        "rgba",   "--out"};
    auto cpu = render;
    cpu.insert(cpu.end(), {(m_dir / "cpu.raw").string(), "--path", "cpu"});
    ASSERT_EQ(host_without_build_tree(cpu, bundle, out), 0) << out;
    EXPECT_EQ(read_file(m_dir / "cpu.raw"), input);
    auto metal = render;
    metal.insert(metal.end(), {(m_dir / "metal.raw").string(), "--path", "metal"});
    ASSERT_EQ(host_without_build_tree(metal, bundle, out), 0) << out;
    EXPECT_EQ(fs::file_size(m_dir / "metal.raw"), input.size());
    EXPECT_NE(read_file(m_dir / "metal.raw"), input) << "the Metal path colour-codes the frame";
}

}  // namespace
