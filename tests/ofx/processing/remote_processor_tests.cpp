// Remote frame export: sizes, header, flip and truncation on the CPU back-end, the clean-source copy, and the
// OpenCL back-end's downscale against the numpy reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kernel_check.h"
#include "kwel/network/image_header.h"
#include "kwel/network/server_zmq.h"
#include "ocl_env.h"
#include "ofx/processing/cpu_processor.h"
#include "ofx/processing/opencl_processor.h"
#include "ofx/processing/remote_processor.h"
#include "tests/support/child_process.h"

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
    std::span<const uint8_t> get_cache_data() const override { return m_data; }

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

// Lends its own buffers and records what comes back through send_frame; a frame that arrives through
// send_data (a copy) or in a buffer it did not lend is counted as such.
class lending_server : public recording_server {
public:
    kn::frame_buffer frame_buffer_for(std::size_t size) override {
        kn::frame_buffer buffer(size);
        // Stale bytes, as a recycled buffer holds: the export must overwrite every one it sends.
        std::memset(buffer.data(), 0xA5, size);
        lent.push_back(buffer.data());
        return buffer;
    }
    void send_frame(const kn::image_header& header, kn::frame_buffer pixels, const uint8_t*,
                    std::size_t) override {
        if (std::find(lent.begin(), lent.end(), pixels.data()) == lent.end()) ++foreign_buffers;
        recording_server::send_data(header, pixels.data(), pixels.size());
    }
    void send_data(const kn::image_header& header, const uint8_t* pixels, std::size_t size) override {
        ++copied_sends;
        recording_server::send_data(header, pixels, size);
    }

    std::vector<const uint8_t*> lent;
    int foreign_buffers = 0;
    int copied_sends = 0;
};

// The frame is downscaled straight into the publisher's lent buffer and handed back as it is; the bytes
// equal those of a publisher that copies.
TEST(RemoteExportLent, FrameIsWrittenIntoTheLentBufferAndSentWithoutACopy) {
    constexpr int w = 32, h = 16;
    std::vector<float> source = position_frame(w, h);
    std::vector<float> output = source;
    char error[qel::k_error_buffer_size] = {};
    RemoteProcessor remote;
    lending_server lending;
    recording_server copying;
    for (kn::server_consumer* server :
         {static_cast<kn::server_consumer*>(&lending), static_cast<kn::server_consumer*>(&copying)}) {
        remote.process(qel::CpuProcessor::get_cpu_processor(), nullptr, source.data(), output.data(), w, h,
                       *server, true, true, RemoteContext::Half, 4.0, false, error);
    }
    ASSERT_EQ(lending.lent.size(), 1u);
    EXPECT_EQ(lending.foreign_buffers, 0);
    EXPECT_EQ(lending.copied_sends, 0);
    ASSERT_EQ(lending.frames.size(), 1u);
    ASSERT_EQ(copying.frames.size(), 1u);
    EXPECT_EQ(lending.frames[0].pixels, copying.frames[0].pixels);
    EXPECT_EQ(std::memcmp(&lending.frames[0].header, &copying.frames[0].header, sizeof(kn::image_header)), 0);
}

// A back-end that fails its downscale on demand, leaving the target untouched as the GPU back-ends do.
class failing_compact : public qel::ProcessorBase {
public:
    void run_tintara(void*, const qel::TintaraRun&, char*) override {}
    void run_compact(void* queue, const float* source, uint8_t* target, int w_small, int h_small, int w_big,
                     int h_big, char* error) override {
        if (fail) return (void)std::snprintf(error, qel::k_error_buffer_size, "compact failed\n");
        qel::CpuProcessor::get_cpu_processor().run_compact(queue, source, target, w_small, h_small, w_big,
                                                           h_big, error);
    }
    void copy_in_out(void* queue, const float* source, float* output, int w, int h) override {
        qel::CpuProcessor::get_cpu_processor().copy_in_out(queue, source, output, w, h);
    }
    bool fail = false;
};

// A lent buffer holds whatever it last carried: when the downscale fails nothing of this frame is in it,
// so the frame still goes out (the viewer keeps receiving frames) but black, and the reason is reported,
// while the host still gets its clean source. A line already in the error buffer stays when the downscale
// succeeds.
TEST(RemoteExportLent, FailedDownscaleSendsABlackFrameNotStaleBytes) {
    constexpr int w = 8, h = 8;
    std::vector<float> source = position_frame(w, h);
    std::vector<float> output(source.size(), 1.0f);
    failing_compact backend;
    lending_server server;
    RemoteProcessor remote;
    char error[qel::k_error_buffer_size] = "earlier kernel error\n";

    remote.process(backend, nullptr, source.data(), output.data(), w, h, server, false, true,
                   RemoteContext::Full, 1.0, false, error);
    EXPECT_STREQ(error, "earlier kernel error\n");
    ASSERT_EQ(server.frames.size(), 1u);

    backend.fail = true;
    output.assign(source.size(), 1.0f);
    remote.process(backend, nullptr, source.data(), output.data(), w, h, server, false, true,
                   RemoteContext::Full, 2.0, false, error);
    EXPECT_STREQ(error, "compact failed\n");
    EXPECT_EQ(server.lent.size(), 2u);
    ASSERT_EQ(server.frames.size(), 2u) << "the viewer keeps receiving frames";
    EXPECT_EQ(server.frames[1].pixels, std::vector<uint8_t>(w * h * 4, 0)) << "stale bytes went out";
    EXPECT_EQ(output, source);
}

// The plug-in's real publisher refuses to lend while too many bytes are in flight: the export drops the
// frame, the publisher counts it, and the next frame goes out once bytes came back.
TEST(RemoteExportLent, RefusedLendDropsAndCountsTheFrame) {
    const std::string id = test_support::unique_id("remote_lend");
    kn::server_zmq server(id.c_str(), kn::server_zmq_type::ipc, kn::server_zmq_client_tracking::tracking_off);
    ASSERT_TRUE(server.is_bound()) << server.bind_error();
    constexpr int w = 16, h = 8;
    std::vector<float> source = position_frame(w, h);
    std::vector<float> output(source.size(), 1.0f);
    char error[qel::k_error_buffer_size] = {};
    RemoteProcessor remote;
    const auto export_once = [&](double time) {
        remote.process(qel::CpuProcessor::get_cpu_processor(), nullptr, source.data(), output.data(), w, h,
                       server, false, true, RemoteContext::Full, time, false, error);
    };
    {
        // Another frame still queued for a slow subscriber: all the bytes the publisher allows (never
        // written, so only address space).
        kn::frame_buffer queued = server.frame_buffer_for(kn::server_zmq::k_max_bytes_in_flight);
        ASSERT_TRUE(queued);
        export_once(1.0);
        EXPECT_EQ(server.dropped_frames(), 1u);
        EXPECT_EQ(server.get_cache_header().width, 0u) << "the refused frame went out";
        EXPECT_EQ(server.bytes_in_flight(), kn::server_zmq::k_max_bytes_in_flight);
        EXPECT_EQ(output, source) << "the host's clean source waits for no lend";
    }
    export_once(2.0);
    EXPECT_EQ(server.dropped_frames(), 1u);
    EXPECT_EQ(server.get_cache_header().width, static_cast<uint32_t>(w));
    EXPECT_EQ(server.get_cache_header().frame_time, 2.0);
    EXPECT_STREQ(error, "");
    server.stop();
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
