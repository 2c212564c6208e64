// Both GPU back-ends on their devices (OpenCL on PoCL, Metal on the stand-in), checked bit for bit against
// the numpy reference of the kernel text each one runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <thread>
#include <tuple>

#include "backend_env.h"
#include "kernel_check.h"
#include "qel/common/tintara.h"

namespace {

// The suite frame is the narrowest one that OpenCL burns a strip into, and a few rows high.
constexpr int k_w = 720;
// Enough rows for the 44-row strip from row 2, with two rows left uncovered above and below it.
constexpr int k_h = 48;
// The strip covers columns 32 to 59 and rows 2 to 45, so it lies wholly inside the suite frame.
constexpr int k_sx = 32, k_sy = 2, k_sw = 28, k_sh = 44;
// Strip placement of the render paths for 1920 x 1080.
constexpr int k_hd_w = 1920, k_hd_h = 1080;
// The strip covers columns 86 to 161 and rows 43 to 1035.
constexpr int k_hd_sx = 86, k_hd_sy = 43, k_hd_sw = 76, k_hd_sh = 993;

// Built on the first call and shared by the tests of both back-ends. Callers get a const
// reference, so no test can change the pixels that another one relies on.
const test_frame& suite_frame() {
    static const test_frame s_frame = make_test_frame(k_w, k_h, 1234);
    return s_frame;
}

// Constructing the reference calls suite_frame first, so the frame is finished earlier and, as
// function statics are destroyed in reverse order, outlives the reference at exit.
kernel_reference& suite_reference() {
    static kernel_reference s_reference(suite_frame());
    return s_reference;
}

// A back-end with the suite frame as source and a sentinel-filled output of the same size.
class ProcessorFixture {
protected:
    // Returns false before touching any frame when the device is not usable. m_env stays set in
    // that case, because SetUp reads the reason from it for the skip message.
    bool start(backend_kind kind) {
        m_env = make_backend(kind);
        if (!m_env->failure().empty()) return false;
        m_source = m_env->frame(suite_frame().bytes(), suite_frame().pixels.data());
        const std::vector<float> sentinel(suite_frame().pixels.size(), 7.0f);
        m_output = m_env->frame(suite_frame().bytes(), sentinel.data());
        return true;
    }

    qel::ProcessorBase& processor() { return m_env->processor(); }

    // Colour-codes the suite frame into the sentinel-filled output and reads the result back; the error
    // text must stay empty.
    std::vector<float> run(const std::vector<uint32_t>& table, const std::vector<uint8_t>* strip,
                           float opacity, int mode) {
        // Refilled before every run because a test may call run many times. Otherwise a pixel that
        // the kernel skipped could keep the previous case's value and pass by accident.
        const std::vector<float> sentinel(suite_frame().pixels.size(), 7.0f);
        m_env->write(m_output, sentinel.data(), suite_frame().bytes());
        char error[qel::k_error_buffer_size] = {};
        // With no strip the pixels are null and both sizes are 0; expected builds its jobs by the
        // same rule, so the two stay comparable.
        processor().run_tintara(m_env->queue(),
                                {.source = m_source,
                                 .output = m_output,
                                 .width = k_w,
                                 .height = k_h,
                                 .table = table.data(),
                                 .strip = {.pixels = strip ? strip->data() : nullptr,
                                           .x = k_sx,
                                           .y = k_sy,
                                           .width = strip ? k_sw : 0,
                                           .height = strip ? k_sh : 0},
                                 .opacity = opacity,
                                 .mode = mode},
                                error);
        EXPECT_STREQ(error, "");
        return m_env->read_all<float>(m_output, suite_frame().pixels.size());
    }

    // The references of several colour codings of the suite frame, from one Python call.
    std::vector<std::vector<float>> expected(const std::vector<uint32_t>& table,
                                             const std::vector<const std::vector<uint8_t>*>& strips,
                                             const std::vector<tintara_case>& cases) {
        // strips[i] belongs to cases[i], so the caller must pass lists of equal length. The jobs
        // keep pointers to the table and strips, which have to stay alive until the reference call
        // returns.
        std::vector<tintara_job> jobs;
        for (size_t i = 0; i < cases.size(); ++i) {
            const auto* strip = strips[i];
            jobs.push_back({&table, strip, k_sx, k_sy, strip ? k_sw : 0, strip ? k_sh : 0, cases[i].opacity,
                            cases[i].mode});
        }
        // The variant selects which kernel text the reference follows, so one test body can serve
        // back-ends whose results differ.
        return suite_reference().tintara(jobs, m_env->variant());
    }

    std::unique_ptr<backend_env> m_env;
    // These frame pointers are only handed to the environment and the processor, never
    // dereferenced in the tests; pixels come back through read_all or read.
    float* m_source = nullptr;
    float* m_output = nullptr;
};

class BackendTest : public ProcessorFixture, public testing::TestWithParam<backend_kind> {
protected:
    void SetUp() override {
        // The skip sits here rather than in start because GTEST_SKIP returns from the enclosing
        // void function, and a skip during SetUp keeps the test body from running.
        if (!start(GetParam())) GTEST_SKIP() << m_env->failure();
    }
};

// Supplies the suffix of each test's name, so a failure report tells which back-end it came from.
std::string backend_label(const testing::TestParamInfo<backend_kind>& info) {
    return backend_name(info.param);
}

// The full cross of three modes, two opacities and two strip choices is 12 cases, plus one for a
// mode outside 2 and 3.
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

// Every mode, opacity and strip case; the references come from one Python call.
TEST_P(BackendTest, ColourCodingMatchesReferenceBitForBit) {
    const auto table = make_test_table();
    const auto strip = make_test_strip(k_sw, k_sh, 99);
    const std::vector<tintara_case> cases = colour_cases();
    std::vector<const std::vector<uint8_t>*> strips;
    // A null pointer stands for no strip; the others all point at the one local strip, which
    // outlives both the reference call and the runs.
    for (const tintara_case& c : cases) strips.push_back(c.strip ? &strip : nullptr);
    const auto want = expected(table, strips, cases);
    // Stops the test if the reference returned too few results, since the loop below indexes want
    // by case number.
    ASSERT_EQ(want.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::PrintToString(cases[i]));
        EXPECT_TRUE(same_bits(run(table, strips[i], cases[i].opacity, cases[i].mode), want[i]));
    }
}

// Each remote quality's downscale; the references come from one Python call.
TEST_P(BackendTest, CompactMatchesReferenceForEachRemoteQuality) {
    std::vector<std::pair<int, int>> sizes;
    // The shifts give 720 x 48, 360 x 24 and 180 x 12.
    for (int quality : {0, 1, 2}) sizes.emplace_back(k_w >> quality, k_h >> quality);
    const auto want = suite_reference().compact(sizes, m_env->variant());
    ASSERT_EQ(want.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        const auto [cw, ch] = sizes[i];
        std::vector<uint8_t> target(static_cast<size_t>(cw) * ch * 4, 0);
        char error[qel::k_error_buffer_size] = {};
        processor().run_compact(m_env->queue(), m_source, target.data(), cw, ch, k_w, k_h, error);
        EXPECT_STREQ(error, "") << "quality " << i;
        EXPECT_TRUE(same_bytes(target, want[i])) << "quality " << i;
    }
}

// Target sizes whose rows end in short blocks of every length, down to 1 x 1 and past the source's own size;
// the references come from one Python call and nothing is written past the target.
TEST_P(BackendTest, CompactOddSizesMatchReference) {
    // Divided by 8, the widths leave each remainder from 1 to 7: 1, 2, 3, 100, 13, 358 and 7
    // already do so in that order. The heights 49 and 50 and the widths 722 and 729 exceed the 720
    // x 48 source, so those targets are enlarged.
    const std::vector<std::pair<int, int>> sizes = {{1, 1},    {2, 47},   {3, 5},    {100, 13},
                                                    {13, 48},  {358, 24}, {7, 3},    {183, 49},
                                                    {361, 25}, {717, 47}, {722, 50}, {729, 1}};
    const auto want = suite_reference().compact(sizes, m_env->variant());
    ASSERT_EQ(want.size(), sizes.size());
    constexpr size_t k_margin = 64;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const auto [cw, ch] = sizes[i];
        const size_t bytes = static_cast<size_t>(cw) * ch * 4;
        // The host target is longer than the picture by 64 bytes of 0xa5. A row end rounded up to
        // a whole block on the last row would spill into them.
        std::vector<uint8_t> target(bytes + k_margin, 0xa5);
        char error[qel::k_error_buffer_size] = {};
        processor().run_compact(m_env->queue(), m_source, target.data(), cw, ch, k_w, k_h, error);
        EXPECT_STREQ(error, "") << cw << "x" << ch;
        // Only the picture part is compared with the reference; the margin has its own check
        // below.
        EXPECT_TRUE(same_bytes({target.begin(), target.begin() + static_cast<long>(bytes)}, want[i]))
            << cw << "x" << ch;
        EXPECT_TRUE(std::all_of(target.end() - k_margin, target.end(), [](uint8_t b) { return b == 0xa5; }))
            << cw << "x" << ch;
    }
}

// The engine's own packed tables of built-in presets go through the kernels exactly as well.
TEST_P(BackendTest, BuiltInPresetTablesMatchReference) {
    qel::tintara engine;
    const auto strip = make_test_strip(k_sw, k_sh, 42);
    // Each preset is paired with a full case, so its mode can serve the engine, the reference and
    // the back-end alike.
    const std::tuple<int, tintara_case> presets[] = {{5, {0, 0.5f, true}}, {15, {3, 1.0f, true}}};
    std::vector<std::vector<uint32_t>> tables;
    std::vector<tintara_job> jobs;
    for (const auto& [preset, c] : presets) {
        engine.load_legacy_preset(preset);
        qel::tintara_settings settings;
        settings.mode = c.mode;
        // This reference is good only until the next emplace_back, which may move the tables; it
        // is used within one pass of the loop.
        std::vector<uint32_t>& table = tables.emplace_back(1024);
        engine.process(settings, reinterpret_cast<unsigned*>(table.data()));
        // More than two distinct entries are required, as a nearly flat table would hide pixels
        // that look up the wrong index.
        ASSERT_GT(std::set<uint32_t>(table.begin(), table.end()).size(), 2u) << "preset " << preset;
    }
    // The jobs are built in a second loop because they store pointers to the tables. Taken while
    // the vector was still growing, those pointers could be left dangling by a reallocation.
    for (size_t i = 0; i < tables.size(); ++i) {
        const tintara_case& c = std::get<1>(presets[i]);
        jobs.push_back({&tables[i], &strip, k_sx, k_sy, k_sw, k_sh, c.opacity, c.mode});
    }
    const auto want = suite_reference().tintara(jobs, m_env->variant());
    ASSERT_EQ(want.size(), jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_TRUE(same_bits(run(tables[i], &strip, jobs[i].opacity, jobs[i].mode), want[i]))
            << "preset " << std::get<0>(presets[i]);
    }
}

// A frame narrower than 720 pixels gets the strip on Metal only; work items past its width do nothing.
TEST_P(BackendTest, NarrowFrameStripFollowsTheKernelText) {
    const test_frame frame = make_test_frame(641, 37, 77);
    float* source = m_env->frame(frame.bytes(), frame.pixels.data());
    float* output = m_env->frame(frame.bytes(), frame.pixels.data());
    const auto table = make_test_table();
    const auto strip = make_test_strip(25, 30, 5);
    char error[qel::k_error_buffer_size] = {};
    // No mode is named here, while the reference below is given mode 0, so the match also depends
    // on 0 being the job's default.
    processor().run_tintara(m_env->queue(),
                            {.source = source,
                             .output = output,
                             .width = frame.w,
                             .height = frame.h,
                             .table = table.data(),
                             .strip = {.pixels = strip.data(), .x = 28, .y = 1, .width = 25, .height = 30},
                             .opacity = 0.5f},
                            error);
    EXPECT_STREQ(error, "");
    kernel_reference reference(frame);
    // The strip goes to the reference on both back-ends; the variant alone decides whether it
    // appears. It would fit the 641 x 37 frame, ending before column 53 and row 31, so a missing
    // strip is due to the width.
    const auto want = reference.tintara(table, &strip, 28, 1, 25, 30, 0.5f, 0, m_env->variant());
    EXPECT_TRUE(same_bits(m_env->read_all<float>(output, frame.pixels.size()), want));
}

// Widths that end in a short run of pixels, with the strip over the right edge: the last pixels of each row
// match the reference and nothing is written past the frame.
TEST_P(BackendTest, RowEndsAndStripAtTheRightEdgeMatchReference) {
    const auto table = make_test_table();
    const auto strip = make_test_strip(40, 5, 8);
    // All four widths reach 720, so both back-ends draw the strip. They leave remainders of 1, 3,
    // 7 and 1 when divided by 8.
    for (const int w : {721, 723, 727, 729}) {
        const test_frame frame = make_test_frame(w, 9, static_cast<uint32_t>(w));
        constexpr size_t k_margin = 64;
        // The output is 64 floats, or 16 pixels, longer than the frame. A write running past the
        // end of the last row changes the 7.0 fill there.
        std::vector<float> sentinel(frame.pixels.size() + k_margin, 7.0f);
        float* source = m_env->frame(frame.bytes(), frame.pixels.data());
        float* output = m_env->frame(sentinel.size() * sizeof(float), sentinel.data());
        char error[qel::k_error_buffer_size] = {};
        // The strip is 40 columns wide but starts 23 columns before the right edge, so its last 17
        // columns must be cut off. At width 721 it covers columns 698 to 720. Since it ends on row
        // 6 of 9, columns that wrapped round would spoil the start of the next row and fail the
        // comparison, not the margin check.
        processor().run_tintara(
            m_env->queue(),
            {.source = source,
             .output = output,
             .width = frame.w,
             .height = frame.h,
             .table = table.data(),
             .strip = {.pixels = strip.data(), .x = w - 23, .y = 2, .width = 40, .height = 5},
             .opacity = 0.5f,
             .mode = 3},
            error);
        EXPECT_STREQ(error, "");
        const auto out = m_env->read_all<float>(output, sentinel.size());
        kernel_reference reference(frame);
        const auto want = reference.tintara(table, &strip, w - 23, 2, 40, 5, 0.5f, 3, m_env->variant());
        EXPECT_TRUE(same_bits({out.begin(), out.begin() + static_cast<long>(frame.pixels.size())}, want))
            << w;
        EXPECT_TRUE(std::all_of(out.end() - k_margin, out.end(), [](float v) { return v == 7.0f; })) << w;
    }
}

// Each pixel's table entry, read back through a table whose opaque green and blue spell their own index
// (red carries the special values, which an opaque entry turns into NaN).
TEST_P(BackendTest, LevelsPickTheirTableEntries) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct probe {
        float r, g, b;
        int mode;
        uint32_t entry;
    };
    // The entry column is the level times 1023 with the fraction dropped, held between 0 and 1023.
    // Greys give 0 in modes 2 and 3, while modes 1 and 4 pick the same entry as mode 0. The NaN
    // and infinity rows pin down results that depend on how each comparison treats such values.
    const probe probes[] = {
        {0.5f, 0.5f, 0.5f, 0, 511}, {0.9f, 0.3f, 0.3f, 2, 511},  {0.9f, 0.3f, 0.3f, 3, 767},
        {0.2f, 0.1f, 0.4f, 2, 204}, {0.2f, 0.1f, 0.4f, 3, 613},  {0.4f, 0.4f, 0.4f, 2, 0},
        {0.4f, 0.4f, 0.4f, 3, 0},   {1.5f, 1.2f, 2.0f, 0, 1023}, {-0.1f, -0.2f, 0.0f, 0, 0},
        {inf, 0.0f, 0.0f, 0, 1023}, {NAN, 0.5f, 0.5f, 0, 0},     {inf, 0.2f, 0.4f, 2, 0},
        {inf, 0.2f, 0.4f, 3, 0},    {0.5f, 0.5f, 0.5f, 1, 511},  {0.5f, 0.5f, 0.5f, 4, 511},
    };
    std::vector<uint32_t> table(1024);
    // Entry 767 packs as 2 in bits 16 to 23, 255 in bits 8 to 15 and an opaque 255 in the low
    // byte. Two channels are needed because an index up to 1023 does not fit in one byte.
    for (uint32_t i = 0; i < 1024; ++i) table[i] = (i >> 8) << 16 | (i & 255) << 8 | 255;

    for (const probe& p : probes) {
        const float pixel[4] = {p.r, p.g, p.b, 0.25f};
        float* source = m_env->frame(sizeof(pixel), pixel);
        float* output = m_env->frame(sizeof(pixel));
        char error[qel::k_error_buffer_size] = {};
        // Neither strip nor opacity is given, so the probe relies on the defaults: no strip over
        // the single pixel, and full opacity so that the source colour leaves the index bytes
        // alone.
        processor().run_tintara(m_env->queue(),
                                {.source = source,
                                 .output = output,
                                 .width = 1,
                                 .height = 1,
                                 .table = table.data(),
                                 .strip = {},
                                 .mode = p.mode},
                                error);
        ASSERT_STREQ(error, "");
        float out[4];
        m_env->read(output, out, sizeof(out));
        // For entry 767 the channels come back as 2 / 255 and 255 / 255, and 2 << 8 | 255 is 767
        // again. lround removes the float error left by the division.
        const auto entry = static_cast<uint32_t>(std::lround(out[1] * 255.0f)) << 8 |
                           static_cast<uint32_t>(std::lround(out[2] * 255.0f));
        EXPECT_EQ(entry, p.entry) << "pixel " << p.r << ", " << p.g << ", " << p.b << " in mode " << p.mode;
        // The source alpha was 0.25, so 1.0 shows that the output alpha is not taken from the
        // source.
        EXPECT_EQ(out[3], 1.0f);
    }
}

// The one full-size frame: the render paths' strip placement for 1920 x 1080.
TEST_P(BackendTest, StripTopRowLandsAtTheTopOfThePicture) {
    const test_frame frame = make_test_frame(k_hd_w, k_hd_h, 1234);
    float* source = m_env->frame(frame.bytes(), frame.pixels.data());
    float* output = m_env->frame(frame.bytes());
    const auto table = make_test_table();
    const auto strip = make_test_strip(k_hd_sw, k_hd_sh, 3);
    char error[qel::k_error_buffer_size] = {};
    // Mode and opacity are left at their defaults; this test looks only at pixels under the strip.
    processor().run_tintara(
        m_env->queue(),
        {.source = source,
         .output = output,
         .width = k_hd_w,
         .height = k_hd_h,
         .table = table.data(),
         .strip = {.pixels = strip.data(), .x = k_hd_sx, .y = k_hd_sy, .width = k_hd_sw, .height = k_hd_sh}},
        error);
    ASSERT_STREQ(error, "");
    const auto out = m_env->read_all<float>(output, frame.pixels.size());
    // Frame rows count upwards from the bottom of the picture, so a higher y is nearer its top.
    const auto pixel = [&](int x, int y) { return &out[(static_cast<size_t>(y) * k_hd_w + x) * 4]; };
    const size_t last = strip.size() - 4;
    for (int c = 0; c < 4; ++c) {
        // The strip's first pixel goes to its top left corner: column 86, row 43 + 993 - 1 = 1035.
        EXPECT_EQ(pixel(86, 1035)[c], static_cast<float>(strip[c]) / 255.0f);
        // The strip's last pixel goes to its bottom right corner: column 86 + 76 - 1 = 161, row
        // 43.
        EXPECT_EQ(pixel(161, 43)[c], static_cast<float>(strip[last + c]) / 255.0f);
    }
}

// Strips of changing sizes in turn: each run shows its own strip, never a stale one.
TEST_P(BackendTest, StripBufferFollowsEachRunsStrip) {
    const auto table = make_test_table();
    // Goes from large to small, back to large, then to the same size with other pixels. This
    // exercises a strip buffer that is too big, one that may be too small, and one whose size fits
    // but whose contents are old.
    for (const auto& [w, h, seed] :
         {std::tuple{k_sw, k_sh, 1u}, {14, 22, 2u}, {k_sw, k_sh, 3u}, {k_sw, k_sh, 4u}}) {
        const auto strip = make_test_strip(w, h, seed);
        char error[qel::k_error_buffer_size] = {};
        processor().run_tintara(
            m_env->queue(),
            {.source = m_source,
             .output = m_output,
             .width = k_w,
             .height = k_h,
             .table = table.data(),
             .strip = {.pixels = strip.data(), .x = k_sx, .y = k_sy, .width = w, .height = h}},
            error);
        ASSERT_STREQ(error, "");
        const auto out = m_env->read_all<float>(m_output, suite_frame().pixels.size());
        // Strip row 0 lands on frame row k_sy + h - 1.
        const float* top_left = &out[(static_cast<size_t>(k_sy + h - 1) * k_w + k_sx) * 4];
        // For the 14 x 22 strip the pixel looked at is on row 2 + 22 - 1 = 23; for the 28 x 44
        // strips it is on row 45.
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(top_left[c], static_cast<float>(strip[c]) / 255.0f) << w << "x" << h;
    }
}

// Downscaling 1920 x 1080 to 960 x 540 flips the rows: output (0, 0) is source (0, 1079).
TEST_P(BackendTest, CompactPicksFlippedSourcePixels) {
    // The frame is built by hand so that each pixel can say where it came from; alpha is never set
    // and stays 0.
    test_frame frame{k_hd_w, k_hd_h, std::vector<float>(static_cast<size_t>(k_hd_w) * k_hd_h * 4)};
    for (int y = 0; y < k_hd_h; ++y) {
        for (int x = 0; x < k_hd_w; ++x) {
            float* p = &frame.pixels[(static_cast<size_t>(y) * k_hd_w + x) * 4];
            // The low 8 bits of x and y go to red and green. Blue takes the rest, x >> 8 in its
            // low half and y >> 8 in its high half, which works as long as both are below 16; here
            // they reach 7 and 4.
            p[0] = static_cast<float>(x & 255) / 255.0f;
            p[1] = static_cast<float>(y & 255) / 255.0f;
            p[2] = static_cast<float>((x >> 8) | (y >> 8) << 4) / 255.0f;
        }
    }
    float* source = m_env->frame(frame.bytes(), frame.pixels.data());
    std::vector<uint8_t> target(960 * 540 * 4);
    char error[qel::k_error_buffer_size] = {};
    processor().run_compact(m_env->queue(), source, target.data(), 960, 540, k_hd_w, k_hd_h, error);
    ASSERT_STREQ(error, "");
    // Turns a target pixel back into source coordinates. Source (1918, 1) is stored as red 126,
    // green 1 and blue 7, and 126 | 7 << 8 gives 1918. Alpha must be 255 even though the source
    // holds 0.
    const auto source_of = [&](int x, int y) {
        const uint8_t* p = &target[(static_cast<size_t>(y) * 960 + x) * 4];
        EXPECT_EQ(p[3], 255);
        return std::pair{p[0] | (p[2] & 15) << 8, p[1] | (p[2] >> 4) << 8};
    };
    EXPECT_EQ(source_of(0, 0), (std::pair{0, 1079}));
    // The far corner checks the flip and the step together: 959 * 2 = 1918 across, and 1079 - 539
    // * 2 = 1 down.
    EXPECT_EQ(source_of(959, 539), (std::pair{1918, 1}));
}

TEST_P(BackendTest, CopyInOutCopiesTheWholeFrame) {
    // start filled the output with 7.0, so any part that was not copied differs from the suite
    // frame.
    processor().copy_in_out(m_env->queue(), m_source, m_output, k_w, k_h);
    EXPECT_TRUE(
        same_bits(m_env->read_all<float>(m_output, suite_frame().pixels.size()), suite_frame().pixels));
}

// Two threads colour-code one source with their own tables and modes on one queue, then downscale their
// outputs; every result stays exact.
TEST_P(BackendTest, TwoThreadsOnOneQueue) {
    // The width is 720 so that the strip is drawn on both back-ends; it spans columns 36 to 67 and
    // rows 24 to 59 of the 64.
    constexpr int w = 720, h = 64, rounds = 25;
    const test_frame frame = make_test_frame(w, h, 10);
    float* source = m_env->frame(frame.bytes(), frame.pixels.data());
    struct job {
        std::vector<uint32_t> table;
        std::vector<uint8_t> strip;
        int mode = 0;
        float* output = nullptr;
        std::vector<float> expected{};
        std::vector<uint8_t> expected_small{};
        int failures = 0;
    };
    // The braces set the table, strip and mode; the remaining members fall back to their default
    // initialisers.
    job jobs[2] = {{make_test_table(), make_test_strip(32, 36, 11), 0},
                   {make_test_table(), make_test_strip(32, 36, 21), 3}};
    // The inverted table and the different mode keep the two results apart, so pixels or tables
    // crossing between threads become visible.
    for (uint32_t& e : jobs[1].table) e = ~e;
    // Both jobs read the one source but write to outputs of their own, so their writes never meet.
    for (job& j : jobs) j.output = m_env->frame(frame.bytes());

    // The order matters: the downscale reads the output that the colour coding has just written.
    // Both calls share the error buffer, and the empty string at the end stands for success of
    // both. All results go to the caller's vectors, which are local to each thread.
    const auto render = [&](job& j, std::vector<float>& out, std::vector<uint8_t>& small) {
        char error[qel::k_error_buffer_size] = {};
        processor().run_tintara(
            m_env->queue(),
            {.source = source,
             .output = j.output,
             .width = w,
             .height = h,
             .table = j.table.data(),
             .strip = {.pixels = j.strip.data(), .x = 36, .y = 24, .width = 32, .height = 36},
             .opacity = 0.5f,
             .mode = j.mode},
            error);
        small.assign(static_cast<size_t>(w / 2) * (h / 2) * 4, 0);
        processor().run_compact(m_env->queue(), j.output, small.data(), w / 2, h / 2, w, h, error);
        out = m_env->read_all<float>(j.output, frame.pixels.size());
        return error[0] == '\0';
    };
    // Each job is rendered alone first, and these pictures are what the threaded rounds must
    // reproduce. ASSERT_TRUE ends the test before any thread exists if a render fails.
    for (job& j : jobs) ASSERT_TRUE(render(j, j.expected, j.expected_small));
    kernel_reference reference(frame);
    // Ties the first single-threaded result to the reference, so the rounds are not merely
    // compared with an unchecked picture.
    EXPECT_TRUE(same_bits(jobs[0].expected, reference.tintara(jobs[0].table, &jobs[0].strip, 36, 24, 32, 36,
                                                              0.5f, 0, m_env->variant())));
    EXPECT_FALSE(same_bits(jobs[0].expected, jobs[1].expected));

    std::vector<std::thread> threads;
    for (job& j : jobs) {
        // The capture of j refers to the element of jobs itself, not to the loop variable's pass,
        // so it remains valid while the thread runs.
        threads.emplace_back([&] {
            std::vector<float> out;
            std::vector<uint8_t> small;
            for (int round = 0; round < rounds; ++round) {
                const bool ok = render(j, out, small);
                // A round counts as one failure whichever of the three checks fails. The counter
                // needs no lock because only this job's thread changes it.
                if (!ok || !same_bits(out, j.expected) || small != j.expected_small) ++j.failures;
            }
        });
    }
    // Joining first makes the counters safe to read and keeps the locals captured by reference
    // alive until the threads are done.
    for (auto& t : threads) t.join();
    EXPECT_EQ(jobs[0].failures, 0);
    EXPECT_EQ(jobs[1].failures, 0);
}

// Every BackendTest runs once for each back-end, and a back-end whose environment reports a
// failure is skipped on its own without affecting the other.
INSTANTIATE_TEST_SUITE_P(Backends, BackendTest, testing::Values(backend_kind::opencl, backend_kind::metal),
                         backend_label);

}  // namespace
