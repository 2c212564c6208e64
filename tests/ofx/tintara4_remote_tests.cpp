// Inside DaVinci Resolve: the frames a connected viewer receives from the Tintara4 bundle, rendered on the
// OpenCL path in the test host against the numpy reference, and counted on the CPU path.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "frame_pool.h"
#include "kwel/network/client_zmq.h"
#include "render_host.h"
#include "tests/support/child_process.h"
#include "tests/support/endpoint_lock.h"

namespace {

using namespace ofx_host;
using namespace std::chrono_literals;

class PrivateHome : public testing::Environment {
public:
    void SetUp() override { use_private_home("tintara4_remote"); }
};
const auto* const g_home = testing::AddGlobalTestEnvironment(new PrivateHome);

// Collects the frames a subscriber of the plug-in's endpoint receives.
class viewer {
public:
    viewer()
        : m_pool(4,
                 [this](const tool::received_frame& f) {
                     std::lock_guard lock(m_mutex);
                     m_frames.push_back({f.header, std::vector<uint8_t>(f.pixels, f.pixels + f.pixel_bytes)});
                     m_arrived.notify_all();
                 }),
          m_client(m_pool, "qel", kwel::network::client_zmq_type::ipc) {
        m_client.start([] {});
    }
    ~viewer() { m_client.stop(); }
    size_t count() {
        std::lock_guard lock(m_mutex);
        return m_frames.size();
    }
    bool wait_for(size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_arrived.wait_for(lock, timeout, [&] { return m_frames.size() >= n; });
    }
    std::pair<kwel::network::image_header, std::vector<uint8_t>> frame(size_t i) {
        std::lock_guard lock(m_mutex);
        return m_frames.at(i);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<std::pair<kwel::network::image_header, std::vector<uint8_t>>> m_frames;
    tool::frame_pool m_pool;
    kwel::network::client_zmq m_client;
};

// Both tests publish on the plug-in's fixed endpoint.
class ResolveViewer : public test_support::FixedEndpointTest {};
class ResolveViewerTools : public test_support::FixedEndpointTest {};

TEST_F(ResolveViewer, ConnectedRendersSendTheCodedFrameAndShowTheCleanSource) {
    auto images = gpu_provider("opencl");
    if (!images) GTEST_SKIP() << "no OpenCL device";
    // Narrower than 720 pixels: the OpenCL kernel draws no strip, so the whole frame has a reference.
    const test_frame pixels = make_test_frame(640, 360, 24);
    auto source = float_frame(pixels);
    auto output = frame_of(pixels.w, pixels.h, kOfxBitDepthFloat, kOfxImageComponentRGBA);
    render_host host(images, "DaVinciResolve");
    host.connect(source, output);
    ASSERT_EQ(host.get().set_param(host.instance(), "param_remote_quality", "1"), kOfxStatOK);
    const OfxRectI window{0, 0, pixels.w, pixels.h};

    // First render, nobody listening: the output keeps the colour coding.
    ASSERT_EQ(host.render(window), kOfxStatOK);
    kernel_reference reference(pixels);
    const std::vector<float> coded =
        reference.tintara(default_table(), nullptr, 0, 0, 0, 0, 1.0f, 0, kernel_variant::opencl);
    ASSERT_TRUE(same_bits(floats_of(*output), coded));
    const test_frame coded_frame{pixels.w, pixels.h, coded};
    const std::vector<uint8_t> sent = kernel_reference(coded_frame).compact(320, 180, kernel_variant::opencl);

    // A viewer subscribes; renders go on until its subscription has reached the plug-in.
    viewer remote;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (remote.count() == 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(host.render(window), kOfxStatOK);
        remote.wait_for(1, 100ms);
    }
    ASSERT_GE(remote.count(), 1u) << "the viewer received nothing";
    EXPECT_TRUE(same_bits(floats_of(*output), pixels.pixels)) << "the host must show the clean source";

    // Frames of renders that overtook the subscription may still be on their way: let them land first.
    for (size_t seen = 0; seen != remote.count();) {
        seen = remote.count();
        remote.wait_for(seen + 1, 300ms);
    }
    // From now on each render sends exactly one frame.
    const size_t before = remote.count();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(host.render(window), kOfxStatOK);
    ASSERT_TRUE(remote.wait_for(before + 3, 5s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(remote.count(), before + 3);
    const auto [header, bytes] = remote.frame(before);
    EXPECT_EQ(header.width, 320u);
    EXPECT_EQ(header.height, 180u);
    EXPECT_EQ(header.pixel_format, kwel::network::pixel_format::RGB8U);
    EXPECT_EQ(header.bytes_per_pixel, 4u);
    EXPECT_TRUE(same_bytes(bytes, sent));
}

// The CPU path exports a float RGBA render once, after all its slices, and 8- or 16-bit renders never,
// whatever the connection state.
TEST_F(ResolveViewer, CpuPathExportsOncePerFloatRgbaRenderAndNeverFor8Or16Bit) {
    const test_frame pixels = make_test_frame(96, 64, 7);
    auto source = float_frame(pixels);
    auto output = frame_of(pixels.w, pixels.h, kOfxBitDepthFloat, kOfxImageComponentRGBA);
    render_host host(std::make_shared<cpu_image_provider>(), "DaVinciResolve");
    host.connect(source, output);
    ASSERT_EQ(host.get().set_param(host.instance(), "param_remote_quality", "1"), kOfxStatOK);
    const OfxRectI window{0, 0, pixels.w, pixels.h};

    viewer remote;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (remote.count() == 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_EQ(host.render(window), kOfxStatOK);
        remote.wait_for(1, 100ms);
    }
    ASSERT_GE(remote.count(), 1u) << "the viewer received nothing";
    for (size_t seen = 0; seen != remote.count();) {
        seen = remote.count();
        remote.wait_for(seen + 1, 300ms);
    }
    const size_t before = remote.count();
    for (int i = 0; i < 4; ++i) ASSERT_EQ(host.render(window), kOfxStatOK);
    ASSERT_TRUE(remote.wait_for(before + 4, 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(remote.count(), before + 4) << "one frame per float RGBA render";
    const auto [header, bytes] = remote.frame(before);
    EXPECT_EQ(header.width, 48u);
    EXPECT_EQ(header.height, 32u);
    EXPECT_EQ(bytes.size(), 48u * 32u * 4u);

    for (const char* depth : {kOfxBitDepthByte, kOfxBitDepthShort}) {
        auto narrow_source = frame_of(pixels.w, pixels.h, depth, kOfxImageComponentRGBA);
        std::fill(narrow_source->pixels.begin(), narrow_source->pixels.end(), 0x5A);
        host.connect(narrow_source, frame_of(pixels.w, pixels.h, depth, kOfxImageComponentRGBA));
        for (int i = 0; i < 4; ++i) ASSERT_EQ(host.render(window), kOfxStatOK) << depth;
    }
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(remote.count(), before + 4) << "8- and 16-bit renders export nothing";
}

// The command-line host with a DaVinci Resolve host name publishes what "tintara-tool subscribe" receives.
TEST_F(ResolveViewerTools, SubscribeReceivesTheFramesOfAPlayback) {
    if (!gpu_provider("opencl")) GTEST_SKIP() << "no OpenCL device";
    const auto dir = std::filesystem::temp_directory_path() / ("resolve_tools_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const test_frame pixels = make_test_frame(640, 360, 41);
    std::ofstream((dir / "in.raw").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(pixels.pixels.data()),
               static_cast<std::streamsize>(pixels.bytes()));
    const std::string bin = std::string(TINTARA_BINARY_DIR) + "/bin/";
    test_support::child_process subscriber(
        {bin + "tintara-tool", "subscribe", "--id", "qel", "--count", "3", "--timeout-ms", "60000"});
    // Two seconds of playback at 24 frames per second, the default remote quality (half size).
    const std::string render = "HOME='" + dir.string() + "' '" + bin + "tintara-ofxhost' render --bundle '" +
                               tintara4_bundle() + "' --in '" + (dir / "in.raw").string() + "' --out '" +
                               (dir / "out.raw").string() +
                               "' --size 640x360 --path opencl --host-name DaVinciResolve --frames 48 "
                               ">/dev/null 2>&1";
    // A subscriber still starting on a loaded machine misses a playback: play again until three frames came.
    const std::string expected = "frame w=320 h=180 format=RGB8U flags=0x0 bytes=230400 audio=0";
    int received = 0;
    for (int playback = 0; playback < 5 && received < 3; ++playback) {
        ASSERT_EQ(std::system(render.c_str()), 0);
        while (received < 3) {
            const std::optional<std::string> line = subscriber.read_line(2s);
            if (!line) break;
            if (line->rfind(expected, 0) == 0) ++received;
        }
    }
    EXPECT_EQ(subscriber.finish(), 0) << subscriber.transcript();
    std::filesystem::remove_all(dir);
    EXPECT_EQ(received, 3) << subscriber.transcript();
}

}  // namespace
