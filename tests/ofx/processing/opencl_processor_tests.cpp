// The OpenCL back-end on a real OpenCL device, checked bit for bit against the numpy reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <thread>

#include "kernel_check.h"
#include "ocl_env.h"
#include "ofx/processing/opencl_errors.h"
#include "ofx/processing/opencl_processor.h"
#include "qel/common/tintara.h"

namespace {

// Drives one processor object per test through its colour coding, downscale and copy calls on real
// device buffers, then reads the results back for comparison. The environment, the test frame and
// its reference are shared by the suite, while each test gets new source and output buffers and
// releases its processor at the end. Parameterised tests sweep modes, opacities and remote
// qualities; the others probe table lookup, strip placement, buffer reuse and two threads on one
// queue. The last two tests need no device and check the error texts.
constexpr int k_w = 1920;
constexpr int k_h = 1080;
// Strip placement of the render paths for 1920 x 1080.
constexpr int k_sx = 86, k_sy = 43, k_sw = 76, k_sh = 993;

class OpenCLProcessorTest : public testing::Test {
protected:
    // The frame must be filled before the reference is constructed from it. Both are made once
    // because every test of the suite compares against the same pixels.
    static void SetUpTestSuite() {
        s_env = std::make_unique<ocl_env>();
        s_frame = make_test_frame(k_w, k_h, 1234);
        s_reference = std::make_unique<kernel_reference>(s_frame);
    }
    static void TearDownTestSuite() {
        s_reference.reset();
        s_env.reset();
    }
    // The output starts at 7.0 in every channel, so a pixel the kernel leaves unwritten shows up
    // as a mismatch. Buffers are made for each test, which lets a test overwrite m_source without
    // disturbing the next one.
    void SetUp() override {
        if (!s_env->failure().empty()) GTEST_SKIP() << s_env->failure();
        m_source = s_env->buffer(s_frame.bytes(), s_frame.pixels.data());
        const std::vector<float> sentinel(s_frame.pixels.size(), 7.0f);
        m_output = s_env->buffer(s_frame.bytes(), sentinel.data());
    }
    // Runs while the suite's environment still exists, so the processor gives up its OpenCL
    // objects before TearDownTestSuite drops that environment.
    void TearDown() override { m_processor.release(); }

    // Colour-codes the suite frame and reads the result back; the error text must stay empty.
    std::vector<float> run(const std::vector<uint32_t>& table, const std::vector<uint8_t>* strip, float opacity,
                           int mode) {
        // Zero-filled because a successful call writes no text: an empty string afterwards means
        // that no error was reported.
        char error[qel::k_error_buffer_size] = {};
        // Without a strip the pixels are null and the width and height are 0, while the position
        // is passed all the same.
        m_processor.run_tintara(s_env->queue(), as_frame(m_source), as_frame(m_output), k_w, k_h, table.data(),
                                strip ? strip->data() : nullptr, k_sx, k_sy, strip ? k_sw : 0,
                                strip ? k_sh : 0, true, opacity, mode, error);
        EXPECT_STREQ(error, "");
        return s_env->read_all<float>(m_output, s_frame.pixels.size());
    }

    static inline std::unique_ptr<ocl_env> s_env;
    static inline test_frame s_frame;
    static inline std::unique_ptr<kernel_reference> s_reference;
    qel::OpenCLProcessor m_processor;
    cl_mem m_source = nullptr;
    cl_mem m_output = nullptr;
};

class OpenCLColourCoding : public OpenCLProcessorTest, public testing::WithParamInterface<tintara_case> {};

TEST_P(OpenCLColourCoding, MatchesReferenceBitForBit) {
    // The binding follows the member order of tintara_case: mode, opacity, strip.
    const auto [mode, opacity, with_strip] = GetParam();
    const auto table = make_test_table();
    const auto strip = make_test_strip(k_sw, k_sh, 99);
    const auto* strip_ptr = with_strip ? &strip : nullptr;
    const auto actual = run(table, strip_ptr, opacity, mode);
    // The reference receives the same strip pointer and the same zero sizes as run passes, so both
    // sides agree on what no strip means.
    const auto expected = s_reference->tintara(table, strip_ptr, k_sx, k_sy, with_strip ? k_sw : 0,
                                               with_strip ? k_sh : 0, opacity, mode, kernel_variant::opencl);
    EXPECT_TRUE(same_bits(actual, expected));
}

// Three modes, two opacities and strip on or off give 12 cases; the extra mode makes 13.
std::vector<tintara_case> colour_cases() {
    std::vector<tintara_case> cases;
    for (int mode : {0, 2, 3}) {
        for (float opacity : {1.0f, 0.5f}) {
            for (bool strip : {false, true}) cases.push_back({mode, opacity, strip});
        }
    }
    cases.push_back({4, 1.0f, true});  // every mode other than 2 and 3 measures luma
    return cases;
}

// Test names must be unique within the suite, so the name spells out all three parameters, as in
// mode4_opaque_strip. Any opacity other than 1.0 is labelled half, which holds while 0.5 is the
// only other value.
INSTANTIATE_TEST_SUITE_P(Cases, OpenCLColourCoding, testing::ValuesIn(colour_cases()),
                         [](const testing::TestParamInfo<tintara_case>& info) {
                             return "mode" + std::to_string(info.param.mode) +
                                    (info.param.opacity == 1.0f ? "_opaque" : "_half") +
                                    (info.param.strip ? "_strip" : "_nostrip");
                         });

// The engine's own packed tables of built-in presets go through the kernel exactly as well.
TEST_F(OpenCLProcessorTest, BuiltInPresetTablesMatchReference) {
    qel::tintara engine;
    const auto strip = make_test_strip(k_sw, k_sh, 42);
    // Only the first element names std::tuple; the braces after it take their type from that one.
    for (const auto& [preset, mode, opacity] : {std::tuple{5, 0, 0.5f}, {15, 3, 1.0f}}) {
        engine.load_legacy_preset(preset);
        qel::tintara_settings settings;
        // The same mode goes to the engine that builds the table and to the kernel that looks
        // pixels up in it.
        settings.mode = mode;
        std::vector<uint32_t> table(1024);
        engine.process(settings, reinterpret_cast<unsigned*>(table.data()));
        // A table of one or two repeated values would match the reference even if pixels picked
        // the wrong entries, so the preset must first prove that it produced a varied table.
        ASSERT_GT(std::set<uint32_t>(table.begin(), table.end()).size(), 2u) << "preset " << preset;
        const auto actual = run(table, &strip, opacity, mode);
        const auto expected =
            s_reference->tintara(table, &strip, k_sx, k_sy, k_sw, k_sh, opacity, mode, kernel_variant::opencl);
        EXPECT_TRUE(same_bits(actual, expected)) << "preset " << preset;
    }
}

class OpenCLCompact : public OpenCLProcessorTest, public testing::WithParamInterface<int> {};

TEST_P(OpenCLCompact, MatchesReferenceForEachRemoteQuality) {
    const int quality = GetParam();
    // Each quality step halves both sides: 1920 x 1080, 960 x 540 and 480 x 270.
    const int cw = k_w >> quality, ch = k_h >> quality;
    std::vector<uint8_t> target(static_cast<size_t>(cw) * ch * 4, 0);
    char error[qel::k_error_buffer_size] = {};
    m_processor.run_compact(s_env->queue(), as_frame(m_source), target.data(), cw, ch, k_w, k_h, error);
    EXPECT_STREQ(error, "");
    EXPECT_TRUE(same_bytes(target, s_reference->compact(cw, ch, kernel_variant::opencl)));
}

INSTANTIATE_TEST_SUITE_P(Qualities, OpenCLCompact, testing::Values(0, 1, 2));

// A frame narrower than 720 pixels gets no strip, and work items past its width do nothing.
TEST_F(OpenCLProcessorTest, NarrowFrameGetsNoStrip) {
    // The strip passed below would fit, ending at column 28 + 25 = 53 of 641 and row 1 + 30 = 31
    // of 37, so its absence can come only from the frame's width.
    const test_frame frame = make_test_frame(641, 37, 77);
    cl_mem source = s_env->buffer(frame.bytes(), frame.pixels.data());
    cl_mem output = s_env->buffer(frame.bytes(), frame.pixels.data());
    const auto table = make_test_table();
    const auto strip = make_test_strip(25, 30, 5);
    char error[qel::k_error_buffer_size] = {};
    m_processor.run_tintara(s_env->queue(), as_frame(source), as_frame(output), frame.w, frame.h, table.data(),
                            strip.data(), 28, 1, 25, 30, true, 0.5f, 0, error);
    EXPECT_STREQ(error, "");
    const auto actual = s_env->read_all<float>(output, frame.pixels.size());
    kernel_reference reference(frame);
    // The reference gets no strip at all, although the call above passed one; equality therefore
    // shows that the strip was ignored.
    const auto expected = reference.tintara(table, nullptr, 0, 0, 0, 0, 0.5f, 0, kernel_variant::opencl);
    EXPECT_TRUE(same_bits(actual, expected));
}

// Each pixel's table entry, read back through a table whose opaque green and blue spell their own index
// (red carries the special values, which an opaque entry turns into NaN).
TEST_F(OpenCLProcessorTest, LevelsPickTheirTableEntries) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct probe {
        float r, g, b;
        int mode;
        uint32_t entry;
    };
    // A level of 0.5 gives 0.5 * 1023 = 511.5 and must pick 511, so the fraction is dropped rather
    // than rounded. Levels above 1 stop at 1023 and negative ones at 0. NaN picks entry 0; an
    // infinite red picks 1023 by luma but 0 in modes 2 and 3.
    const probe probes[] = {
        {0.5f, 0.5f, 0.5f, 0, 511},   {0.9f, 0.3f, 0.3f, 2, 511},  {0.9f, 0.3f, 0.3f, 3, 767},
        {0.2f, 0.1f, 0.4f, 2, 204},   {0.2f, 0.1f, 0.4f, 3, 613},  {0.4f, 0.4f, 0.4f, 2, 0},
        {0.4f, 0.4f, 0.4f, 3, 0},     {1.5f, 1.2f, 2.0f, 0, 1023}, {-0.1f, -0.2f, 0.0f, 0, 0},
        {inf, 0.0f, 0.0f, 0, 1023},   {NAN, 0.5f, 0.5f, 0, 0},     {inf, 0.2f, 0.4f, 2, 0},
        {inf, 0.2f, 0.4f, 3, 0},
        {0.5f, 0.5f, 0.5f, 1, 511},   {0.5f, 0.5f, 0.5f, 4, 511},
    };
    std::vector<uint32_t> table(1024);
    // Entry 613 becomes 2 in bits 16 to 23 and 101 in bits 8 to 15, since 2 * 256 + 101 = 613. The
    // low byte of 255 makes the entry opaque, so the source colour does not mix into green and
    // blue.
    for (uint32_t i = 0; i < 1024; ++i) table[i] = (i >> 8) << 16 | (i & 255) << 8 | 255;

    for (const probe& p : probes) {
        // The alpha of 0.25 differs from the 1.0 expected in the output, so a copied source alpha
        // would be noticed.
        const float pixel[4] = {p.r, p.g, p.b, 0.25f};
        cl_mem source = s_env->buffer(sizeof(pixel), pixel);
        cl_mem output = s_env->buffer(sizeof(pixel));
        char error[qel::k_error_buffer_size] = {};
        m_processor.run_tintara(s_env->queue(), as_frame(source), as_frame(output), 1, 1, table.data(), nullptr,
                                0, 0, 0, 0, true, 1.0f, p.mode, error);
        ASSERT_STREQ(error, "");
        float out[4];
        s_env->read(output, out, sizeof(out));
        // Undoes the division by 255 and joins the two bytes again: green 2 / 255 and blue 101 /
        // 255 give 2 << 8 | 101 = 613. Rounding absorbs the small float error that truncation
        // would turn into a neighbouring index.
        const auto entry = static_cast<uint32_t>(std::lround(out[1] * 255.0f)) << 8 |
                           static_cast<uint32_t>(std::lround(out[2] * 255.0f));
        EXPECT_EQ(entry, p.entry) << "pixel " << p.r << ", " << p.g << ", " << p.b << " in mode " << p.mode;
        EXPECT_EQ(out[3], 1.0f);
    }
}

// Frame row 0 is the bottom of the picture, while strip row 0 is its top. With y = 43 and 993
// rows, the strip's first pixel lands on row 43 + 993 - 1 = 1035 at column 86, and its last one on
// row 43 at column 86 + 76 - 1 = 161. All four channels must equal byte / 255 exactly.
TEST_F(OpenCLProcessorTest, StripTopRowLandsAtTheTopOfThePicture) {
    const auto table = make_test_table();
    const auto strip = make_test_strip(k_sw, k_sh, 3);
    const auto out = run(table, &strip, 1.0f, 0);
    const auto pixel = [&](int x, int y) { return &out[(static_cast<size_t>(y) * k_w + x) * 4]; };
    const size_t last = strip.size() - 4;
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(pixel(86, 1035)[c], static_cast<float>(strip[c]) / 255.0f);
        EXPECT_EQ(pixel(161, 43)[c], static_cast<float>(strip[last + c]) / 255.0f);
    }
}

// Strips of changing sizes in turn: each run shows its own strip, never a stale one.
TEST_F(OpenCLProcessorTest, StripBufferFollowsEachRunsStrip) {
    const auto table = make_test_table();
    // The sequence shrinks the strip, grows it back and then repeats a size with new pixels. The
    // last step matters because a buffer kept for an unchanged size must still receive the new
    // contents.
    for (const auto& [w, h, seed] : {std::tuple{k_sw, k_sh, 1u}, {40, 500, 2u}, {k_sw, k_sh, 3u}, {k_sw, k_sh, 4u}}) {
        const auto strip = make_test_strip(w, h, seed);
        char error[qel::k_error_buffer_size] = {};
        m_processor.run_tintara(s_env->queue(), as_frame(m_source), as_frame(m_output), k_w, k_h, table.data(),
                                strip.data(), k_sx, k_sy, w, h, true, 1.0f, 0, error);
        ASSERT_STREQ(error, "");
        const auto out = s_env->read_all<float>(m_output, s_frame.pixels.size());
        // Strip row 0 lands on frame row k_sy + h - 1.
        const float* top_left = &out[(static_cast<size_t>(k_sy + h - 1) * k_w + k_sx) * 4];
        for (int c = 0; c < 4; ++c) EXPECT_EQ(top_left[c], static_cast<float>(strip[c]) / 255.0f) << w << "x" << h;
    }
}

// Downscaling 1920 x 1080 to 960 x 540 flips the rows: output (0, 0) is source (0, 1079).
TEST_F(OpenCLProcessorTest, CompactPicksFlippedSourcePixels) {
    test_frame frame{k_w, k_h, std::vector<float>(static_cast<size_t>(k_w) * k_h * 4)};
    // Every pixel stores its own coordinates: the low bytes of x and y in red and green, their
    // high bits in the two halves of blue. Both high parts fit in 4 bits, as 1919 >> 8 is 7 and
    // 1079 >> 8 is 4. Alpha stays 0.
    for (int y = 0; y < k_h; ++y) {
        for (int x = 0; x < k_w; ++x) {
            float* p = &frame.pixels[(static_cast<size_t>(y) * k_w + x) * 4];
            p[0] = static_cast<float>(x & 255) / 255.0f;
            p[1] = static_cast<float>(y & 255) / 255.0f;
            p[2] = static_cast<float>((x >> 8) | (y >> 8) << 4) / 255.0f;
        }
    }
    s_env->write(m_source, frame.pixels.data(), frame.bytes());
    std::vector<uint8_t> target(960 * 540 * 4);
    char error[qel::k_error_buffer_size] = {};
    m_processor.run_compact(s_env->queue(), as_frame(m_source), target.data(), 960, 540, k_w, k_h, error);
    ASSERT_STREQ(error, "");
    // Rebuilds the source coordinates from a target pixel. For (0, 1079) the bytes are red 0,
    // green 55 and blue 64, and 55 | 4 << 8 is 1079. The alpha must be 255 although the source
    // alpha is 0.
    const auto source_of = [&](int x, int y) {
        const uint8_t* p = &target[(static_cast<size_t>(y) * 960 + x) * 4];
        EXPECT_EQ(p[3], 255);
        return std::pair{p[0] | (p[2] & 15) << 8, p[1] | (p[2] >> 4) << 8};
    };
    EXPECT_EQ(source_of(0, 0), (std::pair{0, 1079}));
    // Target column 959 reads source column 959 * 2 = 1918, and target row 539 reads source row
    // 1079 - 539 * 2 = 1.
    EXPECT_EQ(source_of(959, 539), (std::pair{1918, 1}));
}

TEST_F(OpenCLProcessorTest, CopyInOutCopiesTheWholeFrame) {
    // This call takes no error buffer, so the pixels read back are the only evidence; an output
    // left alone would still hold the 7.0 fill.
    m_processor.copy_in_out(s_env->queue(), as_frame(m_source), as_frame(m_output), k_w, k_h);
    EXPECT_TRUE(same_bits(s_env->read_all<float>(m_output, s_frame.pixels.size()), s_frame.pixels));
}

// Two threads render their own frames with their own tables on one queue; every result stays exact.
TEST_F(OpenCLProcessorTest, TwoThreadsOnOneQueue) {
    constexpr int w = 800, h = 600, rounds = 25;
    struct job {
        test_frame frame;
        std::vector<uint32_t> table;
        std::vector<uint8_t> strip;
        int mode;
        cl_mem source = nullptr, output = nullptr;
        std::vector<float> expected{};
        std::vector<uint8_t> expected_small{};
        int failures = 0;
    };
    job jobs[2] = {{make_test_frame(w, h, 10), make_test_table(), make_test_strip(32, 552, 11), 0},
                   {make_test_frame(w, h, 20), make_test_table(), make_test_strip(32, 552, 21), 3}};
    // Inverting the second table, along with the other mode, makes the two jobs' pictures differ.
    // If they were alike, a mix-up between the threads would go unnoticed.
    for (uint32_t& e : jobs[1].table) e = ~e;
    for (job& j : jobs) {
        j.source = s_env->buffer(j.frame.bytes(), j.frame.pixels.data());
        j.output = s_env->buffer(j.frame.bytes());
    }
    // Colour-codes, downscales that result, then reads the full output with a blocking call, so
    // out is complete on return. The downscale takes j.output as its source and therefore depends
    // on the colour coding queued just before it. One error buffer serves both processor calls and
    // must still be empty at the end.
    const auto render = [&](job& j, std::vector<float>& out, std::vector<uint8_t>& small) {
        char error[qel::k_error_buffer_size] = {};
        m_processor.run_tintara(s_env->queue(), as_frame(j.source), as_frame(j.output), w, h, j.table.data(),
                                j.strip.data(), 36, 24, 32, 552, true, 0.5f, j.mode, error);
        small.assign(static_cast<size_t>(w / 2) * (h / 2) * 4, 0);
        m_processor.run_compact(s_env->queue(), as_frame(j.output), small.data(), w / 2, h / 2, w, h, error);
        out.resize(j.frame.pixels.size());
        clEnqueueReadBuffer(s_env->queue(), j.output, CL_TRUE, 0, j.frame.bytes(), out.data(), 0, nullptr, nullptr);
        return error[0] == '\0';
    };
    // The expected pictures come from the same render function run one job at a time, before any
    // thread starts.
    for (job& j : jobs) ASSERT_TRUE(render(j, j.expected, j.expected_small));
    EXPECT_FALSE(same_bits(jobs[0].expected, jobs[1].expected));

    std::vector<std::thread> threads;
    for (job& j : jobs) {
        // The reference j names an element of jobs, which outlives the threads, so the capture
        // stays valid after the loop moves on. Each thread writes only its own job and its own
        // local buffers; what they share is the processor and the queue.
        threads.emplace_back([&] {
            std::vector<float> out;
            std::vector<uint8_t> small;
            for (int round = 0; round < rounds; ++round) {
                const bool ok = render(j, out, small);
                // Mismatches are counted in the job and asserted after the joins, when no thread
                // writes the counter any more.
                if (!ok || !same_bits(out, j.expected) || small != j.expected_small) ++j.failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(jobs[0].failures, 0);
    EXPECT_EQ(jobs[1].failures, 0);
}

// Unassigned codes inside the table's range, such as -13 and -29, give an empty string. Codes
// below -63 and positive ones fall outside it and give the general text.
TEST(OpenCLErrors, NamesOfCodes) {
    const std::pair<cl_int, const char*> names[] = {
        {0, "CL_SUCCESS"},
        {-4, "CL_MEM_OBJECT_ALLOCATION_FAILURE"},
        {-11, "CL_BUILD_PROGRAM_FAILURE"},
        {-12, "CL_MAP_FAILURE"},
        {-13, ""},
        {-20, ""},
        {-29, ""},
        {-30, "CL_INVALID_VALUE"},
        {-36, "CL_INVALID_COMMAND_QUEUE"},
        {-38, "CL_INVALID_MEM_OBJECT"},
        {-46, "CL_INVALID_KERNEL_NAME"},
        {-63, "CL_INVALID_GLOBAL_WORK_SIZE"},
        {-64, "Unspecified Error"},
        {-70, "Unspecified Error"},
        {1, "Unspecified Error"},
    };
    for (const auto& [code, name] : names) EXPECT_STREQ(qel::ocl_error_string(code), name) << code;
}

TEST(OpenCLErrors, CheckErrorWritesOneLineAndTruncates) {
    char error[qel::k_error_buffer_size];
    // The x fill makes a write visible: on success CheckError must return false and leave the
    // buffer as it was.
    std::memset(error, 'x', sizeof(error));
    EXPECT_FALSE(qel::CheckError(CL_SUCCESS, "ignored", error));
    EXPECT_EQ(error[0], 'x');
    EXPECT_TRUE(qel::CheckError(-36, "Invalid OpenCL render arguments", error));
    EXPECT_STREQ(error, "Invalid OpenCL render arguments [-36] - CL_INVALID_COMMAND_QUEUE\n");
    // The message is longer than the buffer, so the text must be cut to the buffer size minus one,
    // leaving room for the terminating zero.
    const std::string long_message(5000, 'm');
    EXPECT_TRUE(qel::CheckError(-5, long_message.c_str(), error));
    EXPECT_EQ(std::strlen(error), qel::k_error_buffer_size - 1);
    // A null buffer drops the text but still reports the failure through the return value.
    EXPECT_TRUE(qel::CheckError(-5, "silent", nullptr));
}

}  // namespace
