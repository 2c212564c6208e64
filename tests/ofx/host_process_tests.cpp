// The plug-in as a guest in its host's process: it changes no process-wide state (allocator settings,
// umask, signals, environment, locale, working folder) while it loads, renders, exports and unloads, and
// the host's heap still hands large blocks back to the system afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render_host.h"
#include "tests/support/endpoint_lock.h"
#include "tests/support/guest_spy.h"
#include "tests/support/resident_memory.h"
#include "tests/support/sanitizers.h"

namespace {

namespace fs = std::filesystem;
using ofx_host::cpu_image_provider;

constexpr bool k_sanitized = TINTARA_ADDRESS_SANITIZER || TINTARA_THREAD_SANITIZER;

// The DaVinci Resolve host name makes the plug-in publish its frames on the fixed endpoint.
class GuestPlugin : public test_support::FixedEndpointTest {
protected:
    void SetUp() override {
        m_dir =
            fs::path(testing::TempDir()) / ("guest_" + std::to_string(getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
};

// The spy sees what a program changes, and who changed it: a shell's umask and folder change.
TEST_F(GuestPlugin, TheSpyRecordsCallsWithTheModuleThatMadeThem) {
    if (k_sanitized) GTEST_SKIP() << "the sanitizers' own interceptors stand before a preloaded spy";
    const auto run = test_support::run_spied({"/bin/sh", "-c", "umask 077; cd /"}, m_dir);
    ASSERT_EQ(run.status, 0) << run.output;
    const fs::path shell = fs::canonical("/bin/sh");
    const auto from_shell = run.calls_from(shell.parent_path());
    std::vector<std::string> functions;
    for (const auto& call : from_shell) functions.push_back(call.function);
    EXPECT_NE(std::find(functions.begin(), functions.end(), "umask"), functions.end())
        << test_support::describe(run.calls);
    EXPECT_NE(std::find(functions.begin(), functions.end(), "chdir"), functions.end())
        << test_support::describe(run.calls);
}

// Played frames are rendered and exported on the CPU and OpenCL paths; the OpenCL runtime may set the umask
// while it compiles kernels, which is the host's business, not the plug-in's.
TEST_F(GuestPlugin, LoadRenderExportAndUnloadChangeNothingProcessWide) {
    if (k_sanitized) GTEST_SKIP() << "the sanitizers' own interceptors stand before a preloaded spy";
    std::ofstream(m_dir / "in.raw", std::ios::binary) << std::string(64 * 36 * 16, '\x3e');
    for (const std::string path : {"cpu", "opencl"}) {
        SCOPED_TRACE(path);
        if (path == "opencl" && !gpu_provider("opencl")) continue;
        const auto run = test_support::run_spied(
            {TINTARA_BINARY_DIR "/bin/tintara-ofxhost", "render", "--bundle", tintara4_bundle(), "--in",
             (m_dir / "in.raw").string(), "--out", (m_dir / "out.raw").string(), "--size", "64x36", "--path",
             path, "--host-name", "DaVinciResolve", "--frames", "30"},
            m_dir);
        ASSERT_EQ(run.status, 0) << run.output;
        const auto from_plugin = run.calls_from(tintara4_bundle());
        EXPECT_TRUE(from_plugin.empty()) << test_support::describe(from_plugin);
    }
}

// After the plug-in was loaded, exported frames and was unloaded, a 256 MiB block written and freed is given
// back to the system, as glibc's defaults do: the plug-in left the host's allocator settings alone.
TEST_F(GuestPlugin, TheHostsHeapStillGivesLargeBlocksBackAfterThePluginLeft) {
    if (!test_support::k_resident_memory_measurable) GTEST_SKIP() << "the sanitizer's allocator stands in";
    use_private_home("guest_heap");
    {
        const test_frame pixels = make_test_frame(256, 144, 3);
        render_host host(std::make_shared<cpu_image_provider>(), "DaVinciResolve");
        host.connect(float_frame(pixels),
                     frame_of(pixels.w, pixels.h, kOfxBitDepthFloat, kOfxImageComponentRGBA));
        for (int i = 0; i < 10; ++i) ASSERT_EQ(host.render({0, 0, pixels.w, pixels.h}), kOfxStatOK);
    }
    const long long growth_kib = test_support::resident_growth_after_large_block_kib();
    ASSERT_GE(growth_kib, -(16 << 10)) << "resident memory unreadable";
    EXPECT_LT(growth_kib, 16 << 10) << "KiB still resident after the 256 MiB block was freed";
}

}  // namespace
