// Remote frame export: sizes, header, flip and truncation on the CPU back-end, the clean-source copy, and the
// OpenCL back-end's downscale against the numpy reference.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kernel_check.h"
#include "kwel/network/image_header.h"
#include "ocl_env.h"
#include "ofx/processing/cpu_processor.h"
#include "ofx/processing/opencl_processor.h"
#include "ofx/processing/remote_processor.h"

namespace {

namespace kn = kwel::network;

struct sent_frame {
    kn::image_header header;
    std::vector<uint8_t> pixels;
};

// Keeps every frame it is given; can be told to fail like a publisher whose socket broke.
class recording_server : public kn::server_consumer {
public:
    void send_data(const kn::image_header& header, const uint8_t* pixels, std::size_t size) override {
        std::lock_guard lock(m_mutex);
        if (fail_sends) throw std::runtime_error("send failed");
        sent_frame frame;
        std::memcpy(static_cast<void*>(&frame.header), &header, sizeof(header));
        frame.pixels.assign(pixels, pixels + size);
        frames.push_back(std::move(frame));
    }
    void send_data(const kn::image_header& header, const uint8_t* pixels, std::size_t size, const uint8_t*,
                   std::size_t) override {
        send_data(header, pixels, size);
    }
    void stop() override {}
    bool has_clients() override { return true; }
    const kn::image_header& get_cache_header() const override { return m_header; }
    const std::vector<uint8_t>& get_cache_data() const override { return m_data; }

    std::vector<sent_frame> frames;
    bool fail_sends = false;

private:
    std::mutex m_mutex;
    kn::image_header m_header;
    std::vector<uint8_t> m_data;
};

// A float RGBA frame whose pixel (x, y) is (x / w, y / h, 0.5, 1): every pixel says where it came from.
std::vector<float> position_frame(int w, int h) {
    std::vector<float> pixels(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float* p = &pixels[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<float>(x) / w;
            p[1] = static_cast<float>(y) / h;
            p[2] = 0.5f;
            p[3] = 1.0f;
        }
    }
    return pixels;
}

class RemoteExport : public testing::Test {
protected:
    // Exports source/output of w x h on the CPU back-end.
    void export_frame(std::vector<float>& source, std::vector<float>& output, int w, int h, int quality,
                      bool connected, bool thumbnail = false, bool color_thumbnails = true) {
        m_remote.process(qel::CpuProcessor::get_cpu_processor(), nullptr, source.data(), output.data(),
                         static_cast<uint32_t>(w), static_cast<uint32_t>(h), m_server, !connected,
                         color_thumbnails, static_cast<RemoteContext::QualityMode>(quality), 12.5, thumbnail,
                         m_error);
    }

    RemoteProcessor m_remote;
    recording_server m_server;
    char m_error[qel::k_error_buffer_size] = {};
};

TEST_F(RemoteExport, QualityPicksTheSentSize) {
    struct size_case {
        int w, h, quality;
        uint32_t sent_w, sent_h;
    };
    const size_case cases[] = {
        {1920, 1080, 0, 1920, 1080},
        {1920, 1080, 1, 960, 540},
        {1920, 1080, 2, 480, 270},
        {1920, 1080, 3, 1920, 1080},
        {1919, 1079, 1, 959, 539},
        {1919, 1079, -1, 1919, 1079},
        // Tiny frames keep at least one pixel a side instead of being skipped.
        {1, 1, 1, 1, 1},
        {2, 1, 2, 1, 1},
        {3, 7, 2, 1, 1},
        {1, 3, 1, 1, 1},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " quality " << c.quality);
        std::vector<float> source(static_cast<size_t>(c.w) * c.h * 4, 0.25f);
        std::vector<float> output = source;
        m_server.frames.clear();
        export_frame(source, output, c.w, c.h, c.quality, false);
        ASSERT_EQ(m_server.frames.size(), 1u);
        const sent_frame& f = m_server.frames[0];
        EXPECT_EQ(f.header.width, c.sent_w);
        EXPECT_EQ(f.header.height, c.sent_h);
        EXPECT_EQ(f.pixels.size(), size_t{c.sent_w} * c.sent_h * 4);
        EXPECT_EQ(f.header.payload_size(), f.pixels.size());
    }
}

TEST_F(RemoteExport, HeaderDescribesAnRgba8FrameAt24Fps) {
    std::vector<float> source(64 * 32 * 4, 0.5f);
    std::vector<float> output = source;
    export_frame(source, output, 64, 32, 1, false);
    ASSERT_EQ(m_server.frames.size(), 1u);
    const kn::image_header& h = m_server.frames[0].header;
    EXPECT_TRUE(h.is_valid_id());
    EXPECT_EQ(h.magic[14], '\0');
    EXPECT_EQ(h.magic[15], '\0');
    EXPECT_EQ(h.bytes_per_pixel, 4u);
    EXPECT_EQ(h.flags, kn::frame_flags{});
    EXPECT_EQ(h.pixel_format, kn::pixel_format::RGB8U);
    EXPECT_EQ(h.source_pixel_format, kn::pixel_format::RGB8U);
    EXPECT_EQ(static_cast<int>(h.signal.color_space), 1);
    EXPECT_EQ(static_cast<int>(h.signal.range), 0);
    EXPECT_EQ(h.eotf, kn::signal_eotf::Bt709);
    EXPECT_EQ(h.primaries, kn::primaries::rec709);
    EXPECT_EQ(h.fps, kn::fps::fps_24);
    EXPECT_EQ(h.frame_time, 12.5);
    EXPECT_EQ(h.buf_size, 0);
    EXPECT_EQ(h.frames, 0);
    EXPECT_EQ(h.metadata_count, 0);
    // Reserved 64-bit words: the smallest value at 144 and 160, zero at 152 and 168.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&h);
    const auto word = [&](size_t offset) {
        int64_t v = 0;
        std::memcpy(&v, bytes + offset, sizeof(v));
        return v;
    };
    EXPECT_EQ(word(144), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(word(160), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(word(152), 0);
    EXPECT_EQ(word(168), 0);
}

TEST_F(RemoteExport, CpuDownscaleFlipsRowsAndTruncates) {
    constexpr int w = 8, h = 4;
    std::vector<float> source = position_frame(w, h);
    std::vector<float> output = source;
    // The last row holds the test pixel and values outside 0..1.
    const float last_row[4][4] = {{1.0f, 0.5f, 0.25f, 1.0f},
                                  {-1.0f, 2.0f, 0.999f, 0.0f},
                                  {std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f, 0.3f},
                                  {0.0f, 0.0f, 0.0f, 0.0f}};
    std::memcpy(&output[static_cast<size_t>(h - 1) * w * 4], last_row, sizeof(last_row));
    export_frame(source, output, w, h, 1, false);
    ASSERT_EQ(m_server.frames.size(), 1u);
    const std::vector<uint8_t>& px = m_server.frames[0].pixels;
    ASSERT_EQ(px.size(), 4u * 2 * 4);
    // Target (0, 0) from source (0, 3); target (1, 0) from source (2, 3).
    EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4), (std::vector<uint8_t>{255, 127, 63, 255}));
    EXPECT_EQ(std::vector<uint8_t>(px.begin() + 4, px.begin() + 8), (std::vector<uint8_t>{0, 0, 255, 255}));
    // Target row 1 from source row 4 - 1 - 2 = 1: green is 1 / 4 of full scale.
    const uint8_t* row1 = &px[4 * 4];
    EXPECT_EQ(row1[0], 0);
    EXPECT_EQ(row1[1], 63);
    EXPECT_EQ(row1[2], 127);
    EXPECT_EQ(row1[3], 255);
    // The output is colour-coded for the host when the viewer is not connected: it stays as it was.
    EXPECT_EQ(output[static_cast<size_t>(h - 1) * w * 4], 1.0f);
}

TEST_F(RemoteExport, ConnectedViewerGetsTheCodedFrameAndTheHostTheCleanSource) {
    constexpr int w = 16, h = 8;
    std::vector<float> source = position_frame(w, h);
    std::vector<float> output(source.size(), 1.0f);  // stands for the colour-coded picture
    export_frame(source, output, w, h, 0, true);
    ASSERT_EQ(m_server.frames.size(), 1u);
    for (uint8_t v : m_server.frames[0].pixels) ASSERT_EQ(v, 255);
    EXPECT_EQ(output, source);
}

TEST_F(RemoteExport, ThumbnailsAreNeverSent) {
    constexpr int w = 16, h = 8;
    const std::vector<float> source = position_frame(w, h);
    const std::vector<float> coded(source.size(), 1.0f);
    struct thumb_case {
        bool connected, color_thumbnails, output_is_source;
    };
    for (const thumb_case c : {thumb_case{false, true, false}, thumb_case{true, true, true},
                               thumb_case{false, false, true}, thumb_case{true, false, true}}) {
        SCOPED_TRACE(testing::Message() << "connected " << c.connected << " colour " << c.color_thumbnails);
        std::vector<float> src = source;
        std::vector<float> output = coded;
        export_frame(src, output, w, h, 0, c.connected, true, c.color_thumbnails);
        EXPECT_TRUE(m_server.frames.empty());
        EXPECT_EQ(output, c.output_is_source ? source : coded);
    }
}

TEST_F(RemoteExport, NothingHappensWithoutFramesOrArea) {
    std::vector<float> source(16, 0.5f);
    std::vector<float> output(16, 1.0f);
    m_remote.process(qel::CpuProcessor::get_cpu_processor(), nullptr, nullptr, output.data(), 2, 2, m_server,
                     false, true, RemoteContext::Full, 0.0, false, m_error);
    m_remote.process(qel::CpuProcessor::get_cpu_processor(), nullptr, source.data(), nullptr, 2, 2, m_server,
                     false, true, RemoteContext::Full, 0.0, false, m_error);
    m_remote.process(qel::CpuProcessor::get_cpu_processor(), nullptr, source.data(), output.data(), 0, 2,
                     m_server, false, true, RemoteContext::Full, 0.0, false, m_error);
    EXPECT_TRUE(m_server.frames.empty());
    EXPECT_EQ(output, std::vector<float>(16, 1.0f));
}

TEST_F(RemoteExport, TinyFrameGoesOutAtOnePixelAndStillCopiesForAConnectedViewer) {
    std::vector<float> source(1 * 3 * 4, 0.5f);
    std::vector<float> output(source.size(), 1.0f);
    export_frame(source, output, 1, 3, 1, true);
    ASSERT_EQ(m_server.frames.size(), 1u);
    EXPECT_EQ(m_server.frames[0].pixels.size(), 4u);
    EXPECT_EQ(m_error[0], '\0') << m_error;
    EXPECT_EQ(output, source);
}

TEST_F(RemoteExport, OneSourceAddressFollowsItsFrameSize) {
    std::vector<float> source(1920 * 1080 * 4, 1.0f);
    std::vector<float> output = source;
    export_frame(source, output, 1920, 1080, 0, false);
    export_frame(source, output, 1280, 720, 0, false);
    export_frame(source, output, 1280, 720, 2, false);
    ASSERT_EQ(m_server.frames.size(), 3u);
    EXPECT_EQ(m_server.frames[1].pixels.size(), 3686400u);
    EXPECT_EQ(m_server.frames[2].pixels.size(), 320u * 180 * 4);
}

TEST_F(RemoteExport, ContextsOfManySourceBuffersStayBounded) {
    std::vector<std::vector<float>> sources(RemoteProcessor::k_max_contexts + 4,
                                            std::vector<float>(4 * 4 * 4, 0.5f));
    std::vector<float> output(4 * 4 * 4, 0.5f);
    for (auto& source : sources) export_frame(source, output, 4, 4, 0, false);
    EXPECT_EQ(m_remote.context_count(), RemoteProcessor::k_max_contexts);
    EXPECT_EQ(m_server.frames.size(), sources.size());
    m_remote.release();
    EXPECT_EQ(m_remote.context_count(), 0u);
}

TEST_F(RemoteExport, SendFailureLeavesTheExportAndFreesTheContext) {
    std::vector<float> source(8 * 8 * 4, 0.5f);
    std::vector<float> output(source.size(), 1.0f);
    m_server.fail_sends = true;
    EXPECT_THROW(export_frame(source, output, 8, 8, 0, true), std::runtime_error);
    // The failed export copies nothing, and the context is usable again at once.
    EXPECT_EQ(output, std::vector<float>(source.size(), 1.0f));
    m_server.fail_sends = false;
    export_frame(source, output, 8, 8, 0, true);
    EXPECT_EQ(m_server.frames.size(), 1u);
    EXPECT_EQ(output, source);
}

TEST_F(RemoteExport, ConcurrentExportsOfOneSourceEachSendAWholeFrame) {
    constexpr int w = 64, h = 32, threads = 4, rounds = 20;
    std::vector<float> source = position_frame(w, h);
    std::vector<std::vector<float>> outputs(threads, source);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            char error[qel::k_error_buffer_size] = {};
            for (int i = 0; i < rounds; ++i) {
                m_remote.process(qel::CpuProcessor::get_cpu_processor(), nullptr, source.data(),
                                 outputs[t].data(), w, h, m_server, true, true, RemoteContext::Half, i, false,
                                 error);
            }
        });
    }
    for (auto& worker : workers) worker.join();
    ASSERT_EQ(m_server.frames.size(), size_t{threads} * rounds);
    for (const sent_frame& f : m_server.frames) EXPECT_EQ(f.pixels, m_server.frames[0].pixels);
}

TEST(RemoteExportOpenCL, DownscaleMatchesTheCompactKernelReference) {
    ocl_env env;
    if (!env.failure().empty()) GTEST_SKIP() << env.failure();
    constexpr int w = 640, h = 360;
    const test_frame frame = make_test_frame(w, h, 77);
    kernel_reference reference(frame);
    cl_mem output = env.buffer(frame.bytes(), frame.pixels.data());
    const std::vector<float> clean(frame.pixels.size(), 0.75f);
    cl_mem source = env.buffer(frame.bytes(), clean.data());

    qel::OpenCLProcessor backend;
    RemoteProcessor remote;
    recording_server server;
    char error[qel::k_error_buffer_size] = {};
    remote.process(backend, env.queue(), as_frame(source), as_frame(output), w, h, server, false, true,
                   RemoteContext::Half, 3.0, false, error);
    EXPECT_STREQ(error, "");
    ASSERT_EQ(server.frames.size(), 1u);
    EXPECT_TRUE(same_bytes(server.frames[0].pixels, reference.compact(w / 2, h / 2, kernel_variant::opencl)));
    // Connected: the device output now holds the clean source.
    EXPECT_EQ(env.read_all<float>(output, clean.size()), clean);
    backend.release();
}

}  // namespace
