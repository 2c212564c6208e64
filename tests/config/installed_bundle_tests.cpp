// An installed tree stands on its own: the installed OpenFX bundle loads, describes and renders with the
// build tree's library folder hidden, every installed binary is stripped and finds its libraries beside
// itself, two bundle versions never share a library, and the README's package table is the installed tree's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "installed_tree.h"
#include "tests/support/child_process.h"
#include "tests/support/endpoint_lock.h"
#include "tests/support/sanitizers.h"

namespace fs = std::filesystem;

namespace {

using installed_tree::prefix;
using installed_tree::resources;
using installed_tree::run_without_build_tree;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class InstalledBundleTest : public testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::path(testing::TempDir()) / ("installed_bundle_" + std::to_string(getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "root");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Runs the build tree's test host with build/lib hidden; only the bundle's own folder is searched.
    int host_without_build_tree(const std::vector<std::string>& host_args, const fs::path& bundle,
                                std::string& out) {
        return run_without_build_tree(TINTARA_BINARY_DIR "/bin/tintara-ofxhost", host_args,
                                      bundle / "Contents/Linux-x86-64", out);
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
    ASSERT_TRUE(fs::exists(prefix() / "TintaraConfig.app/Contents/MacOS/TintaraConfig"));
    ASSERT_EQ(
        test_support::run_to_end({test_support::tool_path(), "plugins", "--root", (m_dir / "root").string(),
                                  "--resources", resources().string(), "install", "ofx"},
                                 out),
        0)
        << out;
    const auto bundle = m_dir / "root/usr/OFX/Plugins/Tintara4.ofx.bundle";
    ASSERT_EQ(fs::read_symlink(bundle), resources() / "Tintara4.ofx.bundle");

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
    const auto tool = prefix() / "bin/tintara-tool";
    ASSERT_TRUE(fs::exists(tool));
    expect_no_build_tree_library(tool);
    std::string out;
    const auto png = (m_dir / "chart.png").string();
    ASSERT_EQ(
        run_without_build_tree(tool.string(),
                               {"chart", "--size", "8x4", "-o", (m_dir / "chart.raw").string(), "--png", png},
                               installed_tree::empty_folder(), out),
        0)
        << out;
    ASSERT_EQ(
        run_without_build_tree(tool.string(), {"image", "info", png}, installed_tree::empty_folder(), out), 0)
        << out;
    EXPECT_EQ(out, "format=oiio width=8 height=4 channels=4 depth=8\n");
    // It was the installed module: without it the tool falls back to its own PNG reader.
    const auto module = prefix() / "lib/libkwel_image_oiio.so";
    fs::rename(module, m_dir / "module.so");
    std::string fallback;
    ASSERT_EQ(run_without_build_tree(tool.string(), {"image", "info", png}, installed_tree::empty_folder(),
                                     fallback),
              0)
        << fallback;
    EXPECT_EQ(fallback, "format=png width=8 height=4 channels=3 depth=8\n");
    fs::rename(m_dir / "module.so", module);

    const auto root = (m_dir / "root").string();
    ASSERT_EQ(run_without_build_tree(tool.string(), {"plugins", "--root", root, "install", "transmit"},
                                     installed_tree::empty_folder(), out),
              0)
        << out;
    ASSERT_EQ(run_without_build_tree(tool.string(), {"plugins", "--root", root, "list"},
                                     installed_tree::empty_folder(), out),
              0)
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
    ASSERT_EQ(run_without_build_tree(
                  TINTARA_BINARY_DIR "/bin/tintara-transmithost",
                  {"play", "--plugin", plugin.string(), "--frames", "2", "--width", "64", "--height", "64"},
                  installed_tree::empty_folder(), out),
              0)
        << out;
}

// Every ELF file of the install: stripped, every library found and none from the build tree, and a search
// path (RUNPATH) made of folders relative to the file itself only.
TEST_F(InstalledBundleTest, EveryInstalledBinaryIsStrippedAndFindsItsLibrariesBesideItself) {
    std::set<std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(prefix())) {
        if (entry.is_symlink() || !entry.is_regular_file() || !installed_tree::is_elf(entry.path())) continue;
        const auto& file = entry.path();
        seen.insert(fs::relative(file, prefix()).string());
        SCOPED_TRACE(file.string());
        expect_no_build_tree_library(file);
        std::string dynamic;
        ASSERT_EQ(test_support::run_to_end({"/usr/bin/readelf", "-d", file.string()}, dynamic), 0) << dynamic;
        EXPECT_EQ(dynamic.find(TINTARA_BINARY_DIR), std::string::npos) << dynamic;
        static const std::regex search_path(R"(\((RUNPATH|RPATH)\)\s+Library r(un)?path: \[([^\]]*)\])");
        for (std::sregex_iterator it(dynamic.begin(), dynamic.end(), search_path), end; it != end; ++it) {
            std::stringstream folders((*it)[3].str());
            for (std::string folder; std::getline(folders, folder, ':');)
                EXPECT_EQ(folder.rfind("$ORIGIN", 0), 0u) << "search path " << folder;
        }
        std::string sections;
        ASSERT_EQ(test_support::run_to_end({"/usr/bin/readelf", "-S", "-W", file.string()}, sections), 0);
        EXPECT_EQ(sections.find(" .symtab "), std::string::npos) << "not stripped";
        EXPECT_EQ(sections.find(" .debug_info "), std::string::npos) << "debug information installed";
    }
    const std::string version = read_file(resources() / "Tintara4.ofx.bundle/Contents/Resources/version.txt");
    const std::string metal = "libplatform_metal.so." + version.substr(0, version.find('\n'));
    const std::string ofx = "TintaraConfig.app/Contents/Resources/Tintara4.ofx.bundle/Contents/Linux-x86-64/";
    const std::string viewer = "TintaraConfig.app/Contents/Resources/RemoteTintara.app/Contents/MacOS/";
    const std::vector<std::string> expected_files = {
        "bin/tintara-tool",
        "lib/" + metal,
        "lib/libkwel_image_oiio.so",
        "TintaraConfig.app/Contents/MacOS/TintaraConfig",
        ofx + "Tintara4.ofx",
        ofx + metal,
        ofx + "libplatform_metal_window.so",
        ofx + "libplatform_appkit_window.so",
        viewer + "RemoteTintara",
        viewer + metal,
        viewer + "libplatform_metal_window.so",
        viewer + "libplatform_appkit_window.so",
        "TintaraConfig.app/Contents/Resources/TintaraTransmitter.bundle/Contents/Linux-x86-64/"
        "TintaraTransmitter.so"};
    for (const auto& expected : expected_files)
        EXPECT_TRUE(seen.count(expected)) << expected << " is not installed";
}

// Two versions of the bundle in one host: the library each carries is named with its version, so each
// binary maps its own copy; two copies of one version share one. Loaded by an independent process
// (Python's ctypes, local symbols as hosts load plug-ins), the second copy's names rewritten to another
// version of the same length.
TEST_F(InstalledBundleTest, TwoBundleVersionsInOneHostEachMapTheirOwnLibrary) {
    if (TINTARA_ADDRESS_SANITIZER || TINTARA_THREAD_SANITIZER)
        GTEST_SKIP()
            << "a sanitizer-built plug-in needs its host to carry the sanitizer's runtime; Python has none";
    const auto bundle = resources() / "Tintara4.ofx.bundle";
    std::string version = read_file(bundle / "Contents/Resources/version.txt");
    version = version.substr(0, version.find('\n'));
    ASSERT_FALSE(version.empty());
    std::string other = version;
    other.back() = other.back() == '8' ? '9' : '8';
    const std::string name = "libplatform_metal.so." + version, other_name = "libplatform_metal.so." + other;
    for (const char* copy : {"a", "b", "same"}) {
        fs::create_directories(m_dir / copy);
        fs::copy(bundle, m_dir / copy / "Tintara4.ofx.bundle", fs::copy_options::recursive);
    }
    const auto binaries = m_dir / "b/Tintara4.ofx.bundle/Contents/Linux-x86-64";
    fs::rename(binaries / name, binaries / other_name);
    for (const auto& entry : fs::directory_iterator(binaries)) {
        std::string bytes = read_file(entry.path());
        for (auto at = bytes.find(name); at != std::string::npos; at = bytes.find(name, at))
            bytes.replace(at, name.size(), other_name);
        std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << bytes;
    }
    // The copies of libplatform_metal that a process maps after loading both bundles' binaries.
    const auto mapped = [&](const char* first, const char* second) {
        std::string out;
        EXPECT_EQ(
            run_without_build_tree(
                test_support::python(),
                {"-c",
                 "import ctypes, sys\n"
                 "for b in sys.argv[1:]: ctypes.CDLL(b + '/Contents/Linux-x86-64/Tintara4.ofx')\n"
                 "print(sorted({l.split()[-1] for l in open('/proc/self/maps') if 'libplatform_metal.so' in "
                 "l}))",
                 (m_dir / first / "Tintara4.ofx.bundle").string(),
                 (m_dir / second / "Tintara4.ofx.bundle").string()},
                installed_tree::empty_folder(), out),
            0)
            << out;
        return out;
    };
    const auto lib = [&](const char* copy, const std::string& file) {
        return "'" + (m_dir / copy / "Tintara4.ofx.bundle/Contents/Linux-x86-64" / file).string() + "'";
    };
    EXPECT_EQ(mapped("a", "b"), "[" + lib("a", name) + ", " + lib("b", other_name) + "]\n");
    EXPECT_EQ(mapped("a", "same"), "[" + lib("a", name) + "]\n");
}

// The README's runtime package table is the one derived from the installed tree (ldd and dpkg -S).
TEST_F(InstalledBundleTest, ReadmePackageTableMatchesTheInstalledTree) {
    if (TINTARA_ADDRESS_SANITIZER || TINTARA_THREAD_SANITIZER)
        GTEST_SKIP()
            << "the table is the release build's; the sanitizer trees (clang) link without --as-needed";
    std::string out;
    EXPECT_EQ(test_support::run_to_end({TINTARA_SOURCE_DIR "/scripts/runtime-packages", "--check",
                                        TINTARA_SOURCE_DIR "/README.md", prefix().string()},
                                       out),
              0)
        << out;
}

}  // namespace
