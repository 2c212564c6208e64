// The OpenCL kernel text run straight on the device with launches wider and taller than the target: the
// work items past the target store nothing and the rest match the numpy reference.
#include <gtest/gtest.h>

#include <CL/cl.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "kernel_check.h"
#include "ocl_env.h"
#include "ofx/processing/kernel_code.h"

namespace {

// Builds the kernel text once for the suite, then runs one kernel over a list of target sizes with
// more work items than each needs. The suite statics hold the environment, program and kernel;
// every test first checks that they are usable. For each size the result buffer is split in two:
// the leading target bytes must equal the reference, and the margin behind them must still hold
// this fill byte.
constexpr uint8_t k_sentinel = 0xa5;

class OpenCLKernelText : public testing::Test {
protected:
    // Each step runs only while result is CL_SUCCESS, so the first failure carries through to
    // s_built. An environment that reports a failure leaves s_built false as well, but SetUp tests
    // the failure text first.
    static void SetUpTestSuite() {
        s_env = std::make_unique<ocl_env>();
        if (!s_env->failure().empty()) return;
        const char* text = qel::OpenCLKernel_code;
        cl_int result = CL_SUCCESS;
        s_program = clCreateProgramWithSource(s_env->context(), 1, &text, nullptr, &result);
        if (result == CL_SUCCESS) result = clBuildProgram(s_program, 0, nullptr, nullptr, nullptr, nullptr);
        if (result == CL_SUCCESS) s_compact = clCreateKernel(s_program, "CompactKernel", &result);
        s_built = result == CL_SUCCESS;
    }
    // The kernel and program go before the environment, whose context they were created from. The
    // null checks cover a suite that stopped before creating them.
    static void TearDownTestSuite() {
        if (s_compact) clReleaseKernel(s_compact);
        if (s_program) clReleaseProgram(s_program);
        s_compact = nullptr;
        s_program = nullptr;
        s_env.reset();
    }
    // No usable device skips the test, while kernel text that does not build on a working device
    // fails it.
    void SetUp() override {
        if (!s_env->failure().empty()) GTEST_SKIP() << s_env->failure();
        ASSERT_TRUE(s_built) << "the OpenCL text does not build";
    }

    static std::unique_ptr<ocl_env> s_env;
    static cl_program s_program;
    static cl_kernel s_compact;
    static bool s_built;
};

std::unique_ptr<ocl_env> OpenCLKernelText::s_env;
cl_program OpenCLKernelText::s_program = nullptr;
cl_kernel OpenCLKernelText::s_compact = nullptr;
bool OpenCLKernelText::s_built = false;

struct compact_case {
    int w_small, h_small;
    size_t extra_items, extra_rows;  // launched past the items the target needs
};

// Downscales of an odd-sized source into a target followed by a sentinel margin of two rows and more.
TEST_F(OpenCLKernelText, CompactItemsPastTheTargetStoreNothing) {
    constexpr int w_big = 61, h_big = 19;
    const test_frame frame = make_test_frame(w_big, h_big, 61);
    const compact_case cases[] = {{61, 19, 3, 2}, {30, 9, 1, 2}, {15, 4, 8, 2}, {7, 3, 5, 3},
                                  {1, 1, 2, 2},   {9, 2, 7, 2},  {67, 23, 4, 2}};
    std::vector<std::pair<int, int>> sizes;
    for (const compact_case& c : cases) sizes.emplace_back(c.w_small, c.h_small);
    kernel_reference reference(frame);
    // One call covers all sizes, so want[i] belongs to cases[i] only because sizes was filled in
    // the order of cases.
    const auto want = reference.compact(sizes, kernel_variant::opencl);

    const cl_mem source = s_env->buffer(frame.bytes(), frame.pixels.data());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const compact_case& c = cases[i];
        SCOPED_TRACE(testing::Message() << c.w_small << "x" << c.h_small);
        const size_t bytes = static_cast<size_t>(c.w_small) * c.h_small * 4;
        // For the 7 x 3 case this is 7 * 4 * 2 + 64 = 120 bytes, enough to hold the 84 bytes of
        // its three extra rows.
        const size_t margin = static_cast<size_t>(c.w_small) * 4 * 2 + 64;
        const std::vector<uint8_t> sentinel(bytes + margin, k_sentinel);
        const cl_mem target = s_env->buffer(sentinel.size(), sentinel.data());

        cl_int args = clSetKernelArg(s_compact, 0, sizeof(cl_mem), &source);
        // CL_SUCCESS is zero, so OR-ing the codes stays zero only if every argument was accepted.
        args |= clSetKernelArg(s_compact, 1, sizeof(cl_mem), &target);
        args |= clSetKernelArg(s_compact, 2, sizeof(cl_int), &c.w_small);
        args |= clSetKernelArg(s_compact, 3, sizeof(cl_int), &c.h_small);
        args |= clSetKernelArg(s_compact, 4, sizeof(cl_int), &w_big);
        args |= clSetKernelArg(s_compact, 5, sizeof(cl_int), &h_big);
        ASSERT_EQ(args, CL_SUCCESS);
        // Rounds up so that a short last block still gets a work item; the extra items are added
        // on top of this count.
        const size_t items = (static_cast<size_t>(c.w_small) + qel::k_opencl_block - 1) / qel::k_opencl_block;
        const size_t global[2] = {items + c.extra_items, static_cast<size_t>(c.h_small) + c.extra_rows};
        ASSERT_EQ(clEnqueueNDRangeKernel(s_env->queue(), s_compact, 2, nullptr, global, nullptr, 0, nullptr,
                                         nullptr),
                  CL_SUCCESS);

        const auto out = s_env->read_all<uint8_t>(target, sentinel.size());
        EXPECT_TRUE(same_bytes({out.begin(), out.begin() + static_cast<long>(bytes)}, want[i]));
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(bytes), out.end(),
                                [](uint8_t b) { return b == k_sentinel; }));
    }
}

}  // namespace
