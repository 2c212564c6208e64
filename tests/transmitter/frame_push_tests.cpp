// The frame push through the test editor, received by a plain subscriber on the transmit endpoint.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <zmq.hpp>

#include "kwel/network/image_header.h"
#include "plugin_fixture.h"
#include "tests/support/endpoint_lock.h"
#include "tests/support/resident_memory.h"
#include "tests/support/sanitizers.h"

// Allocations made on a thread while it counts (the plug-in's operator new resolves to this one). The
// sanitizer's own allocator stays in place in sanitizer builds, where nothing is counted.
namespace {
thread_local bool t_counting = false;
thread_local std::size_t t_allocations = 0;
thread_local std::size_t t_largest = 0;
constexpr bool k_counts_allocations = !TINTARA_ADDRESS_SANITIZER && !TINTARA_THREAD_SANITIZER;
}  // namespace

#if !TINTARA_ADDRESS_SANITIZER && !TINTARA_THREAD_SANITIZER
void* operator new(std::size_t size) {
    if (t_counting) {
        ++t_allocations;
        t_largest = std::max(t_largest, size);
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
// The replaced new allocates with malloc, so free is its match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
#endif

namespace {

using namespace std::chrono_literals;
using transmit_host::fault_kind;
using transmit_host::host_frame;
using transmit_host::k_ticks_per_second;
namespace kn = kwel::network;

constexpr const char* k_endpoint = "ipc:///tmp/zorvex_ipc_qel_transmit";

struct received {
    kn::image_header header;
    std::vector<uint8_t> pixels;
    std::vector<float> audio;
    std::size_t parts = 0;
};

// Holds the fixed endpoint from before the plug-in loads until after it is gone.
class PushTest : private test_support::endpoint_lock, public TransmitterTest {
protected:
    void SetUp() override {
        TransmitterTest::SetUp();
        subscriber_.set(zmq::sockopt::linger, 0);
        subscriber_.set(zmq::sockopt::subscribe, "");
        subscriber_.connect(k_endpoint);
    }

    // The next frame message (keep-alive re-sends skipped), or nothing within the timeout.
    // A frame that should come may take long on a loaded machine; waiting costs nothing when it comes.
    std::optional<received> receive(std::chrono::milliseconds timeout = 10s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            zmq::pollitem_t item{subscriber_.handle(), 0, ZMQ_POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (zmq::poll(&item, 1, std::max(left, 1ms)) == 0) continue;
            std::vector<zmq::message_t> parts;
            zmq::message_t part;
            do {
                (void)subscriber_.recv(part);
                parts.push_back(std::move(part));
            } while (subscriber_.get(zmq::sockopt::rcvmore));
            received frame;
            frame.parts = parts.size();
            EXPECT_EQ(parts[0].size(), sizeof(kn::image_header));
            std::memcpy(&frame.header, parts[0].data(), sizeof(kn::image_header));
            if (kn::has_flag(frame.header.flags, kn::frame_flags::watchdog)) continue;
            if (joined_ && frame.header.frame_time == 0.0) continue;  // a join frame that came late
            if (parts.size() > 1)
                frame.pixels.assign(parts[1].data<uint8_t>(), parts[1].data<uint8_t>() + parts[1].size());
            if (parts.size() > 2) {
                frame.audio.resize(parts[2].size() / sizeof(float));
                std::memcpy(frame.audio.data(), parts[2].data(), parts[2].size());
            }
            return frame;
        }
        return std::nullopt;
    }

    tmResult push_new_frame(int32_t width, int32_t height, int32_t row_bytes, uint64_t n) {
        host_frame& frame = host_.make_frame(width, height, row_bytes, n);
        return host_.push({&frame}, static_cast<int64_t>(n) * host_.frame_duration());
    }

    // Startup, instance and video mode; then frames numbered 0 until the subscriber has joined the publisher.
    // Join frames still on their way are skipped from then on: the tests' own frames are numbered from 1.
    void start_publishing(int32_t width, int32_t height, int64_t frame_duration = k_ticks_per_second / 25) {
        start_instance(width, height, frame_duration);
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!joined_ && std::chrono::steady_clock::now() < end) {
            ASSERT_EQ(push_new_frame(width, height, width * 4, 0), 0);
            joined_ = receive(50ms).has_value();
        }
        ASSERT_TRUE(joined_) << "the subscriber never joined";
    }

    void finish() {
        EXPECT_EQ(dispose_instance(), 0);
        EXPECT_EQ(shutdown(), 0);
        EXPECT_EQ(host_.undisposed_frames(), 0u);
        EXPECT_EQ(host_.counts().bad_disposes, 0u);
    }

    zmq::context_t context_;
    zmq::socket_t subscriber_{context_, zmq::socket_type::sub};
    bool joined_ = false;
};

// Pixel (x, y) of frame n as it goes out: the host's B, G, R, A exchanged to R, G, B, A.
void expect_pattern(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, uint64_t n) {
    ASSERT_EQ(pixels.size(), std::size_t{width} * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = &pixels[(std::size_t{y} * width + x) * 4];
            const uint8_t expected[4] = {static_cast<uint8_t>(x + y), static_cast<uint8_t>(y),
                                         static_cast<uint8_t>(x + n), 255};
            if (std::memcmp(p, expected, 4) != 0) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") of frame " << n << ": " << int(p[0]) << " "
                              << int(p[1]) << " " << int(p[2]) << " " << int(p[3]);
                return;
            }
        }
    }
}

TEST_F(PushTest, FullHdRowsWithAndWithoutPaddingGoOutAsRgba) {
    start_publishing(1920, 1080);
    // 15360 bytes are a whole 8 bytes a pixel: the host's stride is trusted to place the rows, while each
    // row still goes out as 1920 pixels of 4 bytes, the size the header states.
    for (int32_t row_bytes : {7680, 7936, 15360}) {
        host_frame& frame = host_.make_frame(1920, 1080, row_bytes, 5);
        const uint8_t marked[4] = {10, 20, 30, 40};
        std::memcpy(frame.pixels.get() + 7 * row_bytes + 4 * 9, marked, 4);
        ASSERT_EQ(host_.push({&frame}, 5 * host_.frame_duration()), 0);
        const auto got = receive();
        ASSERT_TRUE(got) << row_bytes;
        EXPECT_EQ(got->parts, 2u);
        EXPECT_EQ(got->pixels.size(), 8294400u);
        const uint8_t* pixel = &got->pixels[(7 * 1920 + 9) * 4];
        EXPECT_EQ(pixel[0], 30);
        EXPECT_EQ(pixel[1], 20);
        EXPECT_EQ(pixel[2], 10);
        EXPECT_EQ(pixel[3], 40);
        std::vector<uint8_t> pixels = got->pixels;  // the marked pixel back to the pattern's (9, 7)
        const std::array<uint8_t, 4> pattern_pixel = {16, 7, 14, 255};
        std::memcpy(&pixels[(7 * 1920 + 9) * 4], pattern_pixel.data(), 4);
        expect_pattern(pixels, 1920, 1080, 5);

        const kn::image_header& h = got->header;
        EXPECT_TRUE(h.is_valid_id());
        EXPECT_EQ(h.width, 1920u);
        EXPECT_EQ(h.height, 1080u);
        EXPECT_EQ(h.bytes_per_pixel, 4u);
        EXPECT_EQ(static_cast<uint32_t>(h.flags), 3u);
        EXPECT_EQ(h.pixel_format, kn::pixel_format::RGB8U);
        EXPECT_EQ(h.source_pixel_format, kn::pixel_format::RGB8U);
        EXPECT_EQ(h.signal.color_space, kn::color_space::rec709);
        EXPECT_EQ(h.signal.range, kn::signal_range::full);
        EXPECT_EQ(h.fps, kn::fps::fps_25);
        EXPECT_EQ(h.frame_time, 5.0);
        EXPECT_EQ(h.buf_size, 0);
        EXPECT_EQ(h.frames, 0);
        EXPECT_EQ(h.freq, 0);
        EXPECT_EQ(h.channels, 0);
    }
    finish();
    EXPECT_NE(log_text().find("Host bytes-per-pixel 8 differs from assumed 4; trusting host stride"),
              std::string::npos);
}

TEST_F(PushTest, FrameRateIndexFollowsTheSequenceRate) {
    const std::pair<int64_t, kn::fps> cases[] = {
        {k_ticks_per_second * 1001 / 24000, kn::fps::fps_23_98},
        {k_ticks_per_second / 25, kn::fps::fps_25},
        {k_ticks_per_second * 1001 / 30000, kn::fps::fps_29_97},
        {k_ticks_per_second * 1001 / 60000, kn::fps::fps_59_94},
        {k_ticks_per_second / 11, kn::fps::fps_none},
        {k_ticks_per_second / 12, kn::fps::fps_23_98},
    };
    start_publishing(96, 64);
    for (const auto& [duration, expected] : cases) {
        host_.set_sequence(96, 64, duration);
        tmVideoMode mode{};
        ASSERT_EQ(query_video(mode), 0);
        ASSERT_EQ(push_new_frame(96, 64, 96 * 4, 3), 0);
        const auto got = receive();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->header.fps, expected) << duration;
        EXPECT_EQ(got->header.frame_time, 3.0);
    }
    finish();
}

// The editor's tone in an audio part: channel k is (k + 1) times channel 0 in every sample frame. Its peak,
// or -1 (with the failure added) where a channel breaks that, as a part made of two pulls would.
float tone_peak(const std::vector<float>& audio, int channels) {
    float peak = 0.0f;
    for (std::size_t i = 0; i < audio.size() / channels; ++i) {
        const float first = audio[i * channels];
        peak = std::max(peak, std::fabs(first));
        for (int k = 1; k < channels; ++k) {
            if (std::fabs(audio[i * channels + k] - first * (k + 1)) > 1e-6f) {
                ADD_FAILURE() << "sample frame " << i << " channel " << k << ": " << audio[i * channels + k]
                              << " against " << first;
                return -1.0f;
            }
        }
    }
    return peak;
}

TEST_F(PushTest, AudioGoesOutInterleavedAsTheClockPulledIt) {
    for (int32_t channels : {2, 32}) {
        SCOPED_TRACE(channels);
        host_.set_audio(channels, 48000.0f);
        if (channels == 2) {
            start_publishing(96, 64);
        } else {
            ASSERT_EQ(create_instance(), 0);
            tmVideoMode mode{};
            ASSERT_EQ(query_video(mode), 0);
        }
        ASSERT_EQ(host_.start_clock(tmPlayMode_Playing), 0);
        const auto pulls = host_.counts().audio_pulls;
        while (host_.counts().audio_pulls < pulls + 2) std::this_thread::sleep_for(5ms);
        ASSERT_EQ(stop_clock(), 0);
        ASSERT_TRUE(host_.wait_for_work_idle(1s));

        ASSERT_EQ(push_new_frame(96, 64, 96 * 4, 1), 0);
        const auto got = receive();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->parts, 3u);
        EXPECT_EQ(got->header.freq, 48000);
        EXPECT_EQ(got->header.depth, 32);
        EXPECT_EQ(got->header.channels, channels);
        EXPECT_EQ(got->header.frames, 1920);
        EXPECT_EQ(got->header.buf_size, channels * 1920 * 4);
        ASSERT_EQ(got->audio.size(), std::size_t(channels) * 1920);
        EXPECT_NEAR(tone_peak(got->audio, channels), 1.0f / 64, 1e-4);  // a 1 kHz sine of amplitude 1/64
        EXPECT_EQ(dispose_instance(), 0);
    }
    EXPECT_EQ(shutdown(), 0);
}

// Frames go out while the clock pulls on its own thread: each takes the whole of one pull.
TEST_F(PushTest, FramesTakeWholeAudioPullsWhileTheClockRuns) {
    host_.set_audio(2, 48000.0f);
    start_publishing(96, 64, k_ticks_per_second / 60);
    ASSERT_EQ(host_.start_clock(tmPlayMode_Playing), 0);
    const auto pulls = host_.counts().audio_pulls;
    float loudest = 0.0f;
    for (uint64_t n = 1; n <= 60; ++n) {
        ASSERT_EQ(push_new_frame(96, 64, 96 * 4, n), 0);
        const auto got = receive();
        ASSERT_TRUE(got) << "frame " << n;
        ASSERT_EQ(got->audio.size(), 2u * 800u);
        loudest = std::max(loudest, tone_peak(got->audio, 2));
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(stop_clock(), 0);
    ASSERT_TRUE(host_.wait_for_work_idle(1s));
    EXPECT_GE(host_.counts().audio_pulls, pulls + 3);
    EXPECT_NEAR(loudest, 1.0f / 64, 1e-4);
    finish();
}

struct failure_case {
    const char* name;
    const char* operation;  // host fault, or nullptr
    fault_kind kind;
    int32_t width, height, row_bytes, channels;
    const char* message;
};

TEST_F(PushTest, FailuresDisposeEveryRecordAndSendNothing) {
    const failure_case cases[] = {
        {"pixels refused", "get-pixels", fault_kind::code, 96, 64, 384, 0, "Failed to get pixel buffer: -1"},
        {"null pixels", "get-pixels", fault_kind::null, 96, 64, 384, 0, "Failed to get pixel buffer: 0"},
        {"row bytes refused", "get-row-bytes", fault_kind::code, 96, 64, 384, 0,
         "Failed to get row bytes: -1"},
        {"zero row bytes", "get-row-bytes", fault_kind::zero, 96, 64, 384, 0, "Failed to get row bytes: 0"},
        {"no bounds", "get-bounds", fault_kind::code, 96, 64, 384, 0, "Invalid frame buffer size: 0"},
        {"zero frame duration", "frame-duration", fault_kind::zero, 96, 64, 384, 0, "Invalid timing"},
        {"short rows", nullptr, fault_kind::code, 1920, 1080, 7000, 0,
         "Row bytes 7000 smaller than expected 7680"},
        {"fewer rows", nullptr, fault_kind::code, 50, 50, 200, 0,
         "Frame has 50 rows, fewer than the 64 to send"},
        {"too many channels", nullptr, fault_kind::code, 96, 64, 384, 33, "Too many audio channels: 33 > 32"},
    };
    enable_debug_log();
    start_publishing(96, 64);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host_.set_sequence(c.width, c.height, k_ticks_per_second / 25);
        host_.set_audio(c.channels, 48000.0f);
        tmVideoMode mode{};
        ASSERT_EQ(query_video(mode), 0);
        if (c.operation) host_.set_fault(c.operation, c.kind);
        const auto before = host_.counts().disposes;
        std::vector<host_frame*> frames;
        for (int i = 0; i < 3; ++i) frames.push_back(&host_.make_frame(c.width, c.height, c.row_bytes, i));
        EXPECT_EQ(host_.push(frames, 0), -1);
        EXPECT_EQ(host_.counts().disposes, before + 3);
        EXPECT_FALSE(receive(150ms));
        host_.clear_faults();
    }
    finish();
    const std::string log = log_text();
    for (const auto& c : cases) EXPECT_NE(log.find(c.message), std::string::npos) << c.message;
}

TEST_F(PushTest, ZeroTicksPerSecondFailsThePush) {
    host_.set_fault("ticks-per-second", fault_kind::zero);  // the instance reads it when it is created
    start_instance(96, 64);
    EXPECT_EQ(push_new_frame(96, 64, 384, 0), -1);
    EXPECT_EQ(host_.counts().disposes, 1u);
    finish();
}

TEST_F(PushTest, AllRecordsAreDisposedAndTheFirstIsSent) {
    start_publishing(96, 64);
    std::vector<host_frame*> frames;
    for (uint64_t n : {4, 8, 9}) frames.push_back(&host_.make_frame(96, 64, 384, n));
    const auto before = host_.counts().disposes;
    ASSERT_EQ(host_.push(frames, 4 * host_.frame_duration()), 0);
    EXPECT_EQ(host_.counts().disposes, before + 3);
    const auto got = receive();
    ASSERT_TRUE(got);
    expect_pattern(got->pixels, 96, 64, 4);
    EXPECT_FALSE(receive(150ms));
    finish();
}

TEST_F(PushTest, SteadyFullHdPushesAllocateNoFrameBuffers) {
    if (!k_counts_allocations) GTEST_SKIP() << "allocations are not counted under the sanitizer";
    host_.set_audio(2, 48000.0f);
    start_publishing(1920, 1080);
    std::size_t allocations = 0, largest = 0;
    for (uint64_t n = 1; n <= 10; ++n) {
        host_frame& frame = host_.make_frame(1920, 1080, 7936, n);
        const tmLabeledFrame record{reinterpret_cast<PPixHand>(&frame), {}};
        tmPushVideo push{};
        push.inTime = static_cast<int64_t>(n) * host_.frame_duration();
        push.inFrames = &record;
        push.inFrameCount = 1;
        t_counting = true;
        t_allocations = t_largest = 0;
        const tmResult result = table().PushVideo(&host_.std_parms(), &host_.instance(), &push);
        t_counting = false;
        host_.release_frames({&frame});
        ASSERT_EQ(result, 0);
        if (n > 2) {
            allocations += t_allocations;
            largest = std::max(largest, t_largest);
        }
        ASSERT_TRUE(receive());
    }
    // Only the publisher's small per-part message records remain: no buffer of frame or audio size.
    EXPECT_LE(allocations, 8u * 2u);  // pixels and audio
    EXPECT_LT(largest, 1024u);
    finish();
}

// After the plug-in has pushed full-HD frames and shut down, a 256 MiB block written and freed is given back
// to the system, as glibc's defaults do: the plug-in left the host's allocator settings alone.
TEST_F(PushTest, TheHostsHeapStillGivesLargeBlocksBackAfterPushes) {
    if (!test_support::k_resident_memory_measurable) GTEST_SKIP() << "the sanitizer's allocator stands in";
    host_.set_audio(2, 48000.0f);
    start_publishing(1920, 1080);
    for (uint64_t n = 1; n <= 10; ++n) {
        ASSERT_EQ(push_new_frame(1920, 1080, 1920 * 4, n), 0);
        ASSERT_TRUE(receive());
    }
    finish();
    const long long growth_kib = test_support::resident_growth_after_large_block_kib();
    EXPECT_LT(growth_kib, 16 << 10) << "KiB still resident after the 256 MiB block was freed";
}

}  // namespace
