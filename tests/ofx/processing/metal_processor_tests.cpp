// The Metal back-end's contexts, buffers and command buffers on the Metal stand-in.
#include <gtest/gtest.h>

#include <MetalCPU/testing.hpp>

#include <algorithm>
#include <vector>

#include "kernel_check.h"
#include "metal_env.h"
#include "ofx/processing/metal_processor.h"
#include "tests/support/log_capture.h"

namespace {

constexpr int k_w = 64, k_h = 16;
constexpr const char* k_compiled = "debug MetalProcessor::get_context +++";

// gtest makes a new fixture object for each test, so contexts and log counts start from nothing.
// Members are destroyed in reverse order, which takes the processor down before the environment
// whose queue and buffers it used.
class MetalProcessorTest : public testing::Test {
protected:
    void SetUp() override {
        // A skip leaves both buffers null and the test body does not run, but gtest still calls
        // TearDown, so release() must also work on a processor that has run nothing.
        if (!m_env.failure().empty()) GTEST_SKIP() << m_env.failure();
        m_frame = make_test_frame(k_w, k_h, 3);
        m_source = m_env.buffer(m_frame.bytes(), m_frame.pixels.data());
        m_output = m_env.buffer(m_frame.bytes());
    }
    void TearDown() override { m_processor.release(); }

    // Without a strip the pixels are null and its size is 0 by 0. With one the size is fixed at 8
    // by 8, so the vector passed in has to match that.
    std::string tintara(MTL::Buffer* source, MTL::Buffer* output,
                        const std::vector<uint8_t>* strip = nullptr) {
        char error[qel::k_error_buffer_size] = {};
        m_processor.run_tintara(m_env.queue(),
                                {.source = as_frame(source),
                                 .output = as_frame(output),
                                 .width = k_w,
                                 .height = k_h,
                                 .table = m_table.data(),
                                 .strip = {.pixels = strip ? strip->data() : nullptr,
                                           .x = 2,
                                           .y = 1,
                                           .width = strip ? 8 : 0,
                                           .height = strip ? 8 : 0}},
                                error);
        return error;
    }
    // The downscale reads m_output, not m_source. The target must hold cw * ch * 4 bytes, for
    // example 32 * 8 * 4 = 1024.
    std::string compact(int cw, int ch, uint8_t* target) {
        char error[qel::k_error_buffer_size] = {};
        m_processor.run_compact(m_env.queue(), as_frame(m_output), target, cw, ch, k_w, k_h, error);
        return error;
    }

    metal_env m_env;
    qel::MetalProcessor m_processor;
    test_frame m_frame;
    MTL::Buffer* m_source = nullptr;
    MTL::Buffer* m_output = nullptr;
    std::vector<uint32_t> m_table = make_test_table();
    LogCapture m_log;
};

// The library is compiled once per buffer address that reaches the back-end as a source.
TEST_F(MetalProcessorTest, CompilesOncePerSourceAddress) {
    EXPECT_EQ(tintara(m_source, m_output), "");
    EXPECT_EQ(tintara(m_source, m_output), "");
    EXPECT_EQ(m_log.count(k_compiled), 1);
    MTL::Buffer* other = m_env.buffer(m_frame.bytes(), m_frame.pixels.data());
    EXPECT_EQ(tintara(other, m_output), "");
    EXPECT_EQ(m_log.count(k_compiled), 2);
    std::vector<uint8_t> small(32 * 8 * 4);
    EXPECT_EQ(compact(32, 8, small.data()), "");  // the compact's source is the coded output
    EXPECT_EQ(m_log.count(k_compiled), 3);
    EXPECT_EQ(m_log.count("debug MetalProcessor::get_context ---"), 3);
}

// A host that hands a new buffer for every frame keeps at most k_max_contexts contexts alive.
TEST_F(MetalProcessorTest, ContextsAreBoundedLeastRecentlyUsedFirst) {
    constexpr int sources = 20;
    const auto strip = make_test_strip(8, 8, 1);
    std::vector<MTL::Buffer*> buffers;
    for (int i = 0; i < sources; ++i) buffers.push_back(m_env.buffer(m_frame.bytes(), m_frame.pixels.data()));
    // The baseline is taken after all the source buffers exist, so the later difference leaves out
    // their size and shows what the runs themselves added.
    const auto baseline = m_env.device()->currentAllocatedSize();
    for (MTL::Buffer* source : buffers) ASSERT_EQ(tintara(source, m_output, &strip), "");
    // Work still in flight can hold on to its resources, so the queue is drained before the
    // allocated size is read.
    m_env.finish();
    EXPECT_EQ(m_log.count(k_compiled), sources);

    // Table and strip per kept context, plus the records of the colour codings still referenced.
    const size_t per_context = 4096 + strip.size() + sizeof(float) * 9;
    EXPECT_LE(m_env.device()->currentAllocatedSize() - baseline,
              qel::MetalProcessor::k_max_contexts * per_context);

    // With N = k_max_contexts, the survivors of the 20 runs are the sources 20 - N to 19. Running
    // them again must be all hits, so the compile count stays at 20.
    for (size_t i = sources - qel::MetalProcessor::k_max_contexts; i < sources; ++i) {
        ASSERT_EQ(tintara(buffers[i], m_output, &strip), "");
    }
    EXPECT_EQ(m_log.count(k_compiled), sources) << "the most recent contexts are kept";
    // Source 0 was used longest ago and its context is gone, so this run compiles once more and
    // the count becomes 21. That only holds while k_max_contexts is below 20.
    ASSERT_EQ(tintara(buffers[0], m_output, &strip), "");
    EXPECT_EQ(m_log.count(k_compiled), sources + 1) << "the oldest context was dropped";
}

TEST_F(MetalProcessorTest, DownscaleTargetIsReusedWhileItsSizeHolds) {
    constexpr const char* allocating = "debug MetalProcessor::run_compact allocating d_frame on GPU...";
    constexpr const char* releasing =
        "debug MetalProcessor::run_compact releasing previously allocated d_frame";
    std::vector<uint8_t> small(32 * 8 * 4);
    ASSERT_EQ(compact(32, 8, small.data()), "");
    ASSERT_EQ(compact(32, 8, small.data()), "");
    EXPECT_EQ(m_log.count(allocating), 1);
    EXPECT_EQ(m_log.count(releasing), 0);
    // 16 by 4 needs only 256 of the 1024 bytes in small. The changed size alone makes the back-end
    // release its target and allocate another, which gives two allocations and one release.
    ASSERT_EQ(compact(16, 4, small.data()), "");
    EXPECT_EQ(m_log.count(allocating), 2);
    EXPECT_EQ(m_log.count(releasing), 1);
}

TEST_F(MetalProcessorTest, EmptyOrMissingArgumentsRunNothing) {
    char error[qel::k_error_buffer_size] = {};
    m_processor.run_tintara(m_env.queue(),
                            {.source = nullptr,
                             .output = as_frame(m_output),
                             .width = k_w,
                             .height = k_h,
                             .table = m_table.data(),
                             .strip = {}},
                            error);
    // The missing source above and the missing target here both return with an empty error text,
    // and no library is compiled for either.
    m_processor.run_compact(m_env.queue(), as_frame(m_output), nullptr, 8, 8, k_w, k_h, error);
    EXPECT_STREQ(error, "");
    EXPECT_EQ(m_log.count(k_compiled), 0);

    // The value 9 marks the target, so that a downscale to zero width would show if it wrote even
    // one byte.
    std::vector<uint8_t> small(16, 9);
    EXPECT_EQ(compact(0, 8, small.data()), "");
    EXPECT_EQ(small, std::vector<uint8_t>(16, 9));
    EXPECT_EQ(m_log.count("debug MetalProcessor::run_compact allocating d_frame on GPU..."), 0);
}

// Without a host queue the back-end makes its own on the system's default device.
TEST_F(MetalProcessorTest, WithoutHostQueueUsesTheDefaultDevice) {
    m_processor.copy_in_out(nullptr, as_frame(m_source), as_frame(m_output), k_w, k_h);
    std::vector<float> out(m_frame.pixels.size());
    m_env.read(m_output, out.data(), m_frame.bytes());
    EXPECT_TRUE(same_bits(out, m_frame.pixels));
}

// A command buffer that fails leaves the downscale target unwritten and says so.
TEST_F(MetalProcessorTest, FailedDownscaleIsReported) {
    std::vector<uint8_t> small(32 * 8 * 4, 9);
    mtl_cpu::testing::fail_next_command_buffers(m_env.queue(), 1, MTL::CommandBufferErrorInternal,
                                                "device lost");
    const std::string error = compact(32, 8, small.data());
    // rfind with position 0 can only match at the very start, so this checks the prefix of the
    // text.
    EXPECT_EQ(error.rfind("CompactKernel command buffer failed, ", 0), 0u) << error;
    EXPECT_NE(error.find("device lost"), std::string::npos) << error;
    EXPECT_EQ(small, std::vector<uint8_t>(small.size(), 9));
    // The fault was armed for one command buffer only, so the same processor must now succeed and
    // overwrite the 9s.
    EXPECT_EQ(compact(32, 8, small.data()), "");
    EXPECT_NE(small, std::vector<uint8_t>(small.size(), 9));
}

// A colour coding whose command buffer fails leaves the output as it was; the next frame codes again.
TEST_F(MetalProcessorTest, FailedColourCodingLeavesTheOutput) {
    const std::vector<float> sentinel(m_frame.pixels.size(), 7.0f);
    m_env.write(m_output, sentinel.data(), m_frame.bytes());
    // The fault is armed after the sentinel has been written, so that the coding is what meets it.
    mtl_cpu::testing::fail_next_command_buffers(m_env.queue(), 1, MTL::CommandBufferErrorInternal,
                                                "device lost");
    // Unlike the downscale, a failed coding gives no error text; only the untouched pixels show
    // it.
    EXPECT_EQ(tintara(m_source, m_output), "");
    std::vector<float> out(m_frame.pixels.size());
    m_env.read(m_output, out.data(), m_frame.bytes());
    EXPECT_TRUE(same_bits(out, sentinel));
    EXPECT_EQ(tintara(m_source, m_output), "");
    m_env.read(m_output, out.data(), m_frame.bytes());
    EXPECT_FALSE(same_bits(out, sentinel));
}

}  // namespace
