// An installed OpenFX bundle stands on its own: installed from the install tree into a temporary root, it
// loads, describes and renders with the build tree's library folder hidden, and ldd names no build path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/endpoint_lock.h"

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
        return without_build_tree(TINTARA_BINARY_DIR "/bin/tintara-ofxhost", host_args,
                                  bundle / "Contents/Linux-x86-64", out);
    }

    // Runs a program with build/lib hidden in a private mount namespace and LD_LIBRARY_PATH set to
    // `library_path` alone.
    int without_build_tree(const std::string& program, const std::vector<std::string>& program_args,
                           const fs::path& library_path, std::string& out) {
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
                                         library_path.string(),
                                         program};
        args.insert(args.end(), program_args.begin(), program_args.end());
        return test_support::run_to_end(args, out);
    }

    // Installs the build tree into m_dir/prefix.
    fs::path install() {
        const auto prefix = m_dir / "prefix";
        std::string out;
        EXPECT_EQ(test_support::run_to_end(
                      {TINTARA_CMAKE, "--install", TINTARA_BINARY_DIR, "--prefix", prefix.string()}, out),
                  0)
            << out;
        return prefix;
    }

    // ldd's report on `binary`: every library found, none in the build tree's library folder.
    void expect_no_build_tree_library(const fs::path& binary) {
        std::string out;
        ASSERT_EQ(test_support::run_to_end({"/usr/bin/ldd", binary.string()}, out), 0) << out;
        // The temporary folders live inside the build tree, so only its library folder must not appear.
        EXPECT_EQ(out.find(TINTARA_BINARY_DIR "/lib/"), std::string::npos) << binary << "\n" << out;
        EXPECT_EQ(out.find("not found"), std::string::npos) << binary << "\n" << out;
    }

    fs::path m_dir;
};

TEST_F(InstalledBundleTest, LoadsDescribesAndRendersWithoutTheBuildTree) {
    std::string out;
    const auto prefix = install();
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

    expect_no_build_tree_library(bundle / "Contents/Linux-x86-64/Tintara4.ofx");
    ASSERT_EQ(test_support::run_to_end(
                  {"/usr/bin/ldd", (bundle / "Contents/Linux-x86-64/Tintara4.ofx").string()}, out),
              0);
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

// The installed tintara-tool runs from the install tree alone: its own libraries from lib/ beside bin/, the
// OpenImageIO module found beside them, and the installer rows' bundles from the installed TintaraConfig.app.
// The transmit bundle it installs carries its libraries and plays in the test editor without the build tree.
TEST_F(InstalledBundleTest, InstalledToolAndTransmitBundleRunWithoutTheBuildTree) {
    const auto prefix = install();
    const auto tool = prefix / "bin/tintara-tool";
    ASSERT_TRUE(fs::exists(tool));
    expect_no_build_tree_library(tool);
    std::string out;
    const auto png = (m_dir / "chart.png").string();
    ASSERT_EQ(
        without_build_tree(tool.string(),
                           {"chart", "--size", "8x4", "-o", (m_dir / "chart.raw").string(), "--png", png},
                           m_dir / "empty", out),
        0)
        << out;
    ASSERT_EQ(without_build_tree(tool.string(), {"image", "info", png}, m_dir / "empty", out), 0) << out;
    EXPECT_EQ(out, "format=oiio width=8 height=4 channels=4 depth=8\n");
    // It was the installed module: without it the tool falls back to its own PNG reader.
    const auto module = prefix / "lib/libkwel_image_oiio.so";
    fs::rename(module, m_dir / "module.so");
    std::string fallback;
    ASSERT_EQ(without_build_tree(tool.string(), {"image", "info", png}, m_dir / "empty", fallback), 0)
        << fallback;
    EXPECT_EQ(fallback, "format=png width=8 height=4 channels=3 depth=8\n");
    fs::rename(m_dir / "module.so", module);

    const auto root = (m_dir / "root").string();
    ASSERT_EQ(without_build_tree(tool.string(), {"plugins", "--root", root, "install", "transmit"},
                                 m_dir / "empty", out),
              0)
        << out;
    ASSERT_EQ(without_build_tree(tool.string(), {"plugins", "--root", root, "list"}, m_dir / "empty", out), 0)
        << out;
    EXPECT_NE(out.find("transmit state="), std::string::npos) << out;
    fs::path plugin;
    for (const auto& entry :
         fs::recursive_directory_iterator(m_dir / "root", fs::directory_options::follow_directory_symlink))
        if (entry.path().filename() == "TintaraTransmitter.so") plugin = entry.path();
    ASSERT_FALSE(plugin.empty()) << "no installed transmit bundle under " << root;
    EXPECT_TRUE(fs::exists(plugin.parent_path().parent_path() / "Resources/version.txt"));
    expect_no_build_tree_library(plugin);

    const test_support::endpoint_lock endpoints;
    ASSERT_EQ(without_build_tree(
                  TINTARA_BINARY_DIR "/bin/tintara-transmithost",
                  {"play", "--plugin", plugin.string(), "--frames", "2", "--width", "64", "--height", "64"},
                  m_dir / "empty", out),
              0)
        << out;
}

}  // namespace
