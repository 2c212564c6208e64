// Every failure text of the Metal back-end, reached through the Metal stand-in's fault hooks and registry.
#include <gtest/gtest.h>

#include <MetalCPU/registry.hpp>
#include <MetalCPU/testing.hpp>

#include <string>
#include <vector>

#include "kernel_check.h"
#include "metal_env.h"
#include "ofx/processing/kernel_code.h"
#include "ofx/processing/metal_kernel_registry.h"
#include "ofx/processing/metal_processor.h"
#include "tests/support/log_capture.h"

namespace {

constexpr int k_w = 32, k_h = 8;

// The registered functions of MetalKernel_code, with one entry left out or turned into a vertex function.
std::vector<mtl_cpu::FunctionDefinition> kernels_where(const std::string& name, bool missing) {
    // With missing set, the named function is left out, so looking it up fails. Otherwise it keeps
    // its name and body but becomes a vertex function, so the lookup succeeds and building the
    // compute pipeline fails.
    std::vector<mtl_cpu::FunctionDefinition> functions;
    for (auto& f : qel::metal_kernel_functions()) {
        if (f.name != name)
            functions.push_back(std::move(f));
        else if (!missing)
            functions.push_back({f.name, MTL::FunctionTypeVertex, f.body});
    }
    return functions;
}

class MetalFaults : public testing::Test {
protected:
    void SetUp() override {
        // TearDown() still runs after a skip, which is why it checks the device before using it.
        if (!m_env.failure().empty()) GTEST_SKIP() << m_env.failure();
        const test_frame frame = make_test_frame(k_w, k_h, 4);
        m_source = m_env.buffer(frame.bytes(), frame.pixels.data());
        // 7 lies outside the random range of the test frame, and the output buffer starts filled
        // with it, so that output_untouched() can tell whether a failed call wrote anything.
        m_sentinel.assign(frame.pixels.size(), 7.0f);
        m_output = m_env.buffer(frame.bytes(), m_sentinel.data());
        qel::register_metal_kernels();
    }
    void TearDown() override {
        // The hooks and the kernel registry outlive the fixture, so they are put back here even
        // when a test stopped halfway. Otherwise the next test would inherit the fault.
        mtl_cpu::testing::set_device_available(true);
        if (m_env.device()) {
            mtl_cpu::testing::set_queue_creation_fails(m_env.device(), false);
            mtl_cpu::testing::set_allocation_limit(m_env.device(), 0);
        }
        // Registers the real functions again under the same source text, after removing whatever
        // the test had put there.
        if (m_replaced) {
            mtl_cpu::unregister_library(qel::MetalKernel_code);
            mtl_cpu::register_library(qel::MetalKernel_code, qel::metal_kernel_functions());
        }
        m_processor.release();
    }

    // Stands other functions (and compiler warnings) in for MetalKernel_code until the test ends.
    void replace_kernels(std::vector<mtl_cpu::FunctionDefinition> functions, std::string warnings = {}) {
        // The registry is keyed by the source text, so the old entry is removed before the new one
        // takes its place.
        mtl_cpu::unregister_library(qel::MetalKernel_code);
        mtl_cpu::register_library(qel::MetalKernel_code, std::move(functions), std::move(warnings));
        m_replaced = true;
    }

    // Returns the text the processor wrote to its error buffer. The buffer starts zeroed, so an
    // empty string means that no error was reported. A null queue makes the processor find a
    // device and queue of its own.
    std::string tintara(MTL::CommandQueue* queue, bool strip = false) {
        char error[qel::k_error_buffer_size] = {};
        m_processor.run_tintara(queue,
                                {.source = as_frame(m_source),
                                 .output = as_frame(m_output),
                                 .width = k_w,
                                 .height = k_h,
                                 .table = m_table.data(),
                                 .strip = {.pixels = strip ? m_strip.data() : nullptr,
                                           .x = 1,
                                           .y = 1,
                                           .width = strip ? 4 : 0,
                                           .height = strip ? 4 : 0}},
                                error);
        return error;
    }
    std::string tintara(bool strip = false) { return tintara(m_env.queue(), strip); }
    std::string compact() {
        char error[qel::k_error_buffer_size] = {};
        // Zeroed before each call, so that a test can see that a failed call copied nothing out.
        // The size is 16 x 4 RGBA bytes, half the frame's width and height.
        m_small.assign(16 * 4 * 4, 0);
        m_processor.run_compact(m_env.queue(), as_frame(m_output), m_small.data(), 16, 4, k_w, k_h, error);
        return error;
    }
    bool output_untouched() {
        // The read waits for the queue first, so a write by work still under way would be noticed
        // as well.
        std::vector<float> out(m_sentinel.size());
        m_env.read(m_output, out.data(), out.size() * sizeof(float));
        return same_bits(out, m_sentinel);
    }
    // Every later allocation on the device is refused.
    void refuse_allocations() { mtl_cpu::testing::set_allocation_limit(m_env.device(), 1); }

    // Declared before the processor so that the device and queue outlive it.
    metal_env m_env;
    qel::MetalProcessor m_processor;
    MTL::Buffer* m_source = nullptr;
    MTL::Buffer* m_output = nullptr;
    std::vector<float> m_sentinel;
    std::vector<uint32_t> m_table = make_test_table();
    std::vector<uint8_t> m_strip = make_test_strip(4, 4, 1);
    std::vector<uint8_t> m_small;
    // Tells TearDown() to restore the registry. A test that changes the registry without
    // replace_kernels() must set it itself.
    bool m_replaced = false;
    LogCapture m_log;
};

// Each failure is written, logged at error level, and not kept: the next call fails the same way.
TEST_F(MetalFaults, NoDeviceWithoutHostQueue) {
    mtl_cpu::testing::set_device_available(false);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(tintara(nullptr), "Metal is not supported on this device\n");
    }
    EXPECT_EQ(m_log.count("error Metal is not supported on this device\n"), 2);
    // The same processor succeeds once the device is back, which shows that the two failures left
    // nothing behind.
    mtl_cpu::testing::set_device_available(true);
    EXPECT_EQ(tintara(nullptr), "");
}

TEST_F(MetalFaults, NoQueueOfItsOwn) {
    // The environment already has its queue, so the fault hits just the one that the processor
    // tries to create when it is given none.
    mtl_cpu::testing::set_queue_creation_fails(m_env.device(), true);
    EXPECT_EQ(tintara(nullptr), "Unable to reserve queue with max command buffer count\n");
    EXPECT_EQ(m_log.count("error Unable to reserve queue with max command buffer count\n"), 1);
}

TEST_F(MetalFaults, KernelTextThatDoesNotCompile) {
    mtl_cpu::unregister_library(qel::MetalKernel_code);
    m_replaced = true;
    const std::string error = tintara();
    // Only the start is compared, as the rest is the compiler's own wording.
    const std::string head = "Failed to load metal library, program_source:1:1: error: ";
    EXPECT_EQ(error.substr(0, head.size()), head);
    // This text is returned without a closing newline, so the log line is expected to hold exactly
    // the same string.
    EXPECT_NE(error.back(), '\n');
    EXPECT_EQ(m_log.count("error " + error), 1);
    // Step 0 lookup, step 1 host queue, step 2 compile, then the error and the way out.
    EXPECT_EQ(m_log.count("debug Step 3 error"), 1);
    EXPECT_EQ(m_log.count("debug Step 4 returning nullptr"), 1);
    EXPECT_TRUE(output_untouched());
}

TEST_F(MetalFaults, MissingKernelsNameTheCompilerMessage) {
    // The library compiles here, and its warning is expected at the end of the message about the
    // missing function. The returned text ends in a newline, the logged one does not.
    replace_kernels(kernels_where("TintaraKernel", true), "program_source:9:1: warning: unused variable");
    EXPECT_EQ(tintara(), "Failed to retrive TintaraKernel: program_source:9:1: warning: unused variable\n");
    EXPECT_EQ(
        m_log.count("error Failed to retrive TintaraKernel: program_source:9:1: warning: unused variable"),
        1);

    // Without compiler warnings the message ends right after the colon and space.
    replace_kernels(kernels_where("CompactKernel", true));
    EXPECT_EQ(compact(), "Failed to retrive CompactKernel: \n");
    EXPECT_EQ(m_log.count("error Failed to retrive CompactKernel: "), 1);
    EXPECT_EQ(m_small, std::vector<uint8_t>(m_small.size(), 0));
}

TEST_F(MetalFaults, PipelinesThatCannotBeBuilt) {
    for (const char* name : {"TintaraKernel", "CompactKernel"}) {
        replace_kernels(kernels_where(name, false));
        // tintara() is expected to fail even when CompactKernel is the bad one, so both pipelines
        // have to be built before either kernel can run.
        EXPECT_EQ(tintara(), "Unable to compile, the function is not a kernel function\n") << name;
    }
    // One line for each of the two names, so the second attempt built its pipelines anew.
    EXPECT_EQ(m_log.count("error Unable to compile, the function is not a kernel function"), 2);
    EXPECT_TRUE(output_untouched());
}

TEST_F(MetalFaults, RefusedAllocations) {
    // While allocations are refused, the error names the first buffer a call has to allocate. The
    // successful calls in between fill the processor's caches, so each refusal gets one step
    // further, and the order of these calls matters.
    refuse_allocations();
    EXPECT_EQ(tintara(), "Unable to allocate the lut buffer\n");
    mtl_cpu::testing::set_allocation_limit(m_env.device(), 0);
    EXPECT_EQ(tintara(), "");

    refuse_allocations();
    // The lut buffer is kept from the successful call for the same table, so the first new
    // allocation is the one for the strip.
    EXPECT_EQ(tintara(true), "Unable to allocate the scale buffer\n");
    mtl_cpu::testing::set_allocation_limit(m_env.device(), 0);
    EXPECT_EQ(tintara(true), "");

    refuse_allocations();
    // Now the lut and scale buffers are both reused. The kernel values buffer is still requested
    // although earlier calls succeeded, so it is allocated on every call.
    EXPECT_EQ(tintara(true), "Unable to allocate the kernel values buffer\n");
    EXPECT_EQ(compact(), "Unable to allocate the d_frame\n");
    EXPECT_EQ(m_small, std::vector<uint8_t>(m_small.size(), 0));
    mtl_cpu::testing::set_allocation_limit(m_env.device(), 0);
    EXPECT_EQ(compact(), "");
    refuse_allocations();
    // After one successful compact() the d_frame is kept, which leaves the kernel values buffer as
    // the first allocation to fail.
    EXPECT_EQ(compact(), "Unable to allocate the kernel values buffer\n");
}

TEST(MetalErrors, DescriptionAsAscii) {
    EXPECT_EQ(qel::metal_error_str(nullptr), "");
    // The strings, dictionaries and errors made below are autoreleased and are freed when this
    // pool is drained.
    NS::AutoreleasePool* pool = NS::AutoreleasePool::alloc()->init();
    const auto error = [](const char* text) {
        const NS::Object* keys[] = {NS::LocalizedDescriptionKey()};
        const NS::Object* values[] = {NS::String::string(text, NS::UTF8StringEncoding)};
        return NS::Error::error(MTL::LibraryErrorDomain(), 3, NS::Dictionary::dictionary(values, keys, 1));
    };
    EXPECT_EQ(qel::metal_error_str(error("line 3: bad")), "line 3: bad");
    // The last two bytes are an accented letter in UTF-8, which ASCII cannot hold. The whole text
    // is then given up as empty, not cut to "caf".
    EXPECT_EQ(qel::metal_error_str(error("caf\xc3\xa9")), "");
    pool->drain();
}

}  // namespace
