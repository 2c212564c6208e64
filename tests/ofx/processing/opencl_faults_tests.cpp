// Every failure of the OpenCL back-end, reached by failing real OpenCL calls or building broken texts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel_check.h"
#include "ocl_env.h"
#include "ocl_faults.h"
#include "ofx/processing/opencl_errors.h"
#include "ofx/processing/opencl_processor.h"

namespace {

// Drives the OpenCL back-end through its failures and compares the exact error text, then checks
// that nothing was written and that a later run recovers. A table of cases names the call to fail,
// or the broken program text to build, and one parameterised test runs them all; separate tests
// cover rejected arguments, caching, retries and the formatting of error codes. The environment is
// shared by a suite, while the processor is new in each test, so its first run builds the program
// and makes its buffers. The skip counts in the table depend on that fresh start and on the order
// of the back-end's calls.
constexpr int k_w = 64, k_h = 8;
constexpr const char* k_syntax_error = "__kernel void TintaraKernel(__global float* p) { this is not C; }\n";
// This text and the next one build without errors but each defines one kernel only, so the failure
// comes later, when the absent kernel is created.
constexpr const char* k_without_compact = "__kernel void TintaraKernel(__global float* p) { p[0] = 1.0f; }\n";
constexpr const char* k_without_tintara = "__kernel void CompactKernel(__global float* p) { p[0] = 1.0f; }\n";

enum class operation { tintara, tintara_with_strip, compact };

// One row of the failure table. A row may set function, program_text or both: the build log
// queries are only reached when the build itself fails, so their rows need a broken text and a
// failing call together.
struct fault_case {
    const char* label;
    operation op;
    const char* function;  // the call that fails, or null
    cl_int code;
    // The number of calls to let through first. It selects one of several calls to the same
    // function, counted from the moment the fault is armed.
    int skip;
    const char* program_text;  // a broken text, or null
    bool warm_up;              // one successful run with the same strip first
    const char* expected;
};

// gtest finds this overload by argument lookup and prints the label for a failing case instead of
// the raw bytes of the struct.
void PrintTo(const fault_case& c, std::ostream* out) {
    *out << c.label;
}

// Opening a device is done once per suite. The sentinel of 7s in the output and the zeros in
// m_small are what let a test tell an untouched target from a written one.
class OpenCLFaults : public testing::Test {
protected:
    static void SetUpTestSuite() { s_env = std::make_unique<ocl_env>(); }
    static void TearDownTestSuite() { s_env.reset(); }

    void SetUp() override {
        if (!s_env->failure().empty()) GTEST_SKIP() << s_env->failure();
        const test_frame frame = make_test_frame(k_w, k_h, 8);
        // These buffers belong to s_env and pile up until the suite ends, as nothing releases them
        // after a single test.
        m_source = s_env->buffer(frame.bytes(), frame.pixels.data());
        m_sentinel.assign(frame.pixels.size(), 7.0f);
        m_output = s_env->buffer(frame.bytes(), m_sentinel.data());
        // The reset has to follow the buffers above, because creating and filling them goes
        // through the wrapped calls and would otherwise be in the counts.
        ocl_faults::reset();
    }
    void TearDown() override {
        // A fault that was armed but not met would hit the next test, so it is cleared here.
        ocl_faults::reset();
        m_processor.release();
    }

    // Runs one operation into a fresh error buffer and answers the error text.
    std::string run(operation op, void* queue, int w = k_w) {
        char error[qel::k_error_buffer_size] = {};
        if (op == operation::compact) {
            // Refilled with zeros for every run, so any other value comes from this run. The size
            // follows k_w and not w, which gives 32 * 4 * 4 = 512 bytes even when w is 0.
            m_small.assign(static_cast<size_t>(k_w / 2) * (k_h / 2) * 4, 0);
            // A w of 0 gives a target width of 0, the case in which the arguments must be
            // rejected.
            m_processor.run_compact(queue, as_frame(m_output), m_small.data(), w / 2, k_h / 2, k_w, k_h,
                                    error);
        } else {
            const bool strip = op == operation::tintara_with_strip;
            m_processor.run_tintara(queue,
                                    {.source = as_frame(m_source),
                                     .output = as_frame(m_output),
                                     .width = w,
                                     .height = k_h,
                                     .table = m_table.data(),
                                     .strip = {.pixels = strip ? m_strip.data() : nullptr,
                                               .x = 1,
                                               .y = 1,
                                               .width = strip ? 4 : 0,
                                               .height = strip ? 4 : 0}},
                                    error);
        }
        return error;
    }
    std::string run(operation op) { return run(op, s_env->queue()); }

    bool output_untouched() {
        // The blocking read on the in-order queue waits for kernels enqueued earlier, so a kernel
        // that did run would be seen. It also passes through the wrappers, so an armed read fault
        // would hit it.
        return same_bits(s_env->read_all<float>(m_output, m_sentinel.size()), m_sentinel);
    }

    static inline std::unique_ptr<ocl_env> s_env;
    qel::OpenCLProcessor m_processor;
    cl_mem m_source = nullptr;
    cl_mem m_output = nullptr;
    std::vector<float> m_sentinel;
    std::vector<uint32_t> m_table = make_test_table();
    std::vector<uint8_t> m_strip = make_test_strip(4, 4, 1);
    std::vector<uint8_t> m_small;
};

class OpenCLFailureTexts : public OpenCLFaults, public testing::WithParamInterface<fault_case> {};

TEST_P(OpenCLFailureTexts, EndTheOperationWithItsText) {
    const fault_case& c = GetParam();
    // The warm-up comes before the fault is armed, so its calls use up none of the skip count.
    if (c.warm_up) {
        ASSERT_EQ(run(c.op), "");
    }
    // fail() builds a string from the name, so a null function must not reach it. A null program
    // text is fine and keeps the caller's own.
    if (c.function) ocl_faults::fail(c.function, c.code, c.skip);
    ocl_faults::replace_program_text(c.program_text);
    EXPECT_EQ(run(c.op), c.expected);
    // After a warm-up the output already holds coded pixels, so the sentinel check is left out for
    // those cases.
    if (c.op == operation::compact) {
        EXPECT_EQ(m_small, std::vector<uint8_t>(m_small.size(), 0)) << "the target must stay unwritten";
    } else if (!c.warm_up) {
        EXPECT_TRUE(output_untouched()) << "the kernel must not run";
    }
}

// The skip values follow the order of the calls. For clGetProgramBuildInfo, skip 0 fails the
// status query, 1 the size of the log and 2 the log itself; for clCreateBuffer with a strip, skip
// 0 meets the table and 1 the strip. The two missing kernel rows inject nothing, and their code
// -46 comes from the real clCreateKernel. The expected texts are compared letter by letter,
// spelling included, so a reworded message in the back-end needs its row changed too.
const fault_case k_cases[] = {
    {"queue_device", operation::tintara, "clGetCommandQueueInfo", CL_INVALID_COMMAND_QUEUE, 0, nullptr, false,
     "Unable to get the OpenCL command queue device [-36] - CL_INVALID_COMMAND_QUEUE\n"},
    {"queue_context", operation::tintara, "clGetCommandQueueInfo", CL_INVALID_COMMAND_QUEUE, 1, nullptr,
     false, "Unable to get the OpenCL command queue context [-36] - CL_INVALID_COMMAND_QUEUE\n"},
    {"create_program", operation::tintara, "clCreateProgramWithSource", CL_OUT_OF_HOST_MEMORY, 0, nullptr,
     false, "Unable to create the OpenCL program [-6] - CL_OUT_OF_HOST_MEMORY\n"},
    {"build_status", operation::tintara, "clGetProgramBuildInfo", CL_INVALID_DEVICE, 0, nullptr, false,
     "Unable to get OpenCL build status [-33] - CL_INVALID_DEVICE\n"},
    {"build_log_size", operation::tintara, "clGetProgramBuildInfo", CL_INVALID_VALUE, 1, k_syntax_error,
     false, "Unable to get OpenCL build log size [-30] - CL_INVALID_VALUE\n"},
    {"build_log", operation::tintara, "clGetProgramBuildInfo", CL_OUT_OF_RESOURCES, 2, k_syntax_error, false,
     "Unable to get OpenCL build log [-5] - CL_OUT_OF_RESOURCES\n"},
    {"missing_compact_kernel", operation::compact, nullptr, 0, 0, k_without_compact, false,
     "Unable to create the CompactKernel [-46] - CL_INVALID_KERNEL_NAME\n"},
    {"missing_tintara_kernel", operation::tintara, nullptr, 0, 0, k_without_tintara, false,
     "Unable to create the TintaraKernel [-46] - CL_INVALID_KERNEL_NAME\n"},
    {"table_allocation", operation::tintara, "clCreateBuffer", CL_MEM_OBJECT_ALLOCATION_FAILURE, 0, nullptr,
     false, "Unable to allocate the d_lut [-4] - CL_MEM_OBJECT_ALLOCATION_FAILURE\n"},
    {"table_write", operation::tintara, "clEnqueueWriteBuffer", CL_OUT_OF_RESOURCES, 0, nullptr, false,
     "Unable to get the d_lut [-5] - CL_OUT_OF_RESOURCES\n"},
    {"strip_allocation", operation::tintara_with_strip, "clCreateBuffer", CL_MEM_OBJECT_ALLOCATION_FAILURE, 1,
     nullptr, false, "Unable to alocate & copy the p_Scale [-4] - CL_MEM_OBJECT_ALLOCATION_FAILURE\n"},
    {"strip_write", operation::tintara_with_strip, "clEnqueueWriteBuffer", CL_OUT_OF_RESOURCES, 1, nullptr,
     true, "Unable to get the d_scale [-5] - CL_OUT_OF_RESOURCES\n"},
    {"tintara_arguments", operation::tintara, "clSetKernelArg", CL_INVALID_ARG_VALUE, 4, nullptr, false,
     "Unable to set the kernel args in RunTintaraKernel [-50] - CL_INVALID_ARG_VALUE\n"},
    {"tintara_group_size", operation::tintara, "clGetKernelWorkGroupInfo", CL_INVALID_KERNEL, 0, nullptr,
     false, "Unable to get the TintaraKernel work group size [-48] - CL_INVALID_KERNEL\n"},
    {"tintara_enqueue", operation::tintara, "clEnqueueNDRangeKernel", CL_OUT_OF_RESOURCES, 0, nullptr, false,
     "Unable to run the kernel RunTintaraKernel [-5] - CL_OUT_OF_RESOURCES\n"},
    {"frame_allocation", operation::compact, "clCreateBuffer", CL_MEM_OBJECT_ALLOCATION_FAILURE, 0, nullptr,
     false, "Unable to allocate the d_frame [-4] - CL_MEM_OBJECT_ALLOCATION_FAILURE\n"},
    {"compact_arguments", operation::compact, "clSetKernelArg", CL_INVALID_ARG_SIZE, 1, nullptr, false,
     "Unable to set the kernel args for RunOpenCLCompact [-51] - CL_INVALID_ARG_SIZE\n"},
    {"compact_group_size", operation::compact, "clGetKernelWorkGroupInfo", CL_INVALID_KERNEL, 0, nullptr,
     false, "Unable to get the CompactKernel work group size [-48] - CL_INVALID_KERNEL\n"},
    {"compact_enqueue", operation::compact, "clEnqueueNDRangeKernel", CL_OUT_OF_RESOURCES, 0, nullptr, false,
     "Unable to run the kernel RunOpenCLCompact [-5] - CL_OUT_OF_RESOURCES\n"},
    {"compact_read_back", operation::compact, "clEnqueueReadBuffer", CL_OUT_OF_RESOURCES, 0, nullptr, false,
     "Unable to run the kernel clEnqueueReadBuffer [-5] - CL_OUT_OF_RESOURCES\n"},
};

// The label becomes part of the test name, so it must be unique and made of letters, digits and
// underscores only.
INSTANTIATE_TEST_SUITE_P(Faults, OpenCLFailureTexts, testing::ValuesIn(k_cases),
                         [](const testing::TestParamInfo<fault_case>& info) { return info.param.label; });

TEST_F(OpenCLFaults, InvalidArgumentsAreRejectedBeforeAnyOpenCLCall) {
    char error[qel::k_error_buffer_size] = {};
    m_processor.run_tintara(s_env->queue(),
                            {.source = nullptr,
                             .output = as_frame(m_output),
                             .width = k_w,
                             .height = k_h,
                             .table = m_table.data(),
                             .strip = {}},
                            error);
    EXPECT_STREQ(error, "OpenCL source or destination buffer is null [-38] - CL_INVALID_MEM_OBJECT\n");
    // The source and output are valid here, so the null queue alone decides the answer.
    EXPECT_EQ(run(operation::tintara, nullptr),
              "Invalid OpenCL render arguments [-36] - CL_INVALID_COMMAND_QUEUE\n");
    EXPECT_EQ(run(operation::tintara, s_env->queue(), 0),
              "Invalid OpenCL render arguments [-30] - CL_INVALID_VALUE\n");

    // The same error buffer is used again without clearing it, so the new text has to replace the
    // old one from the first character.
    m_processor.run_compact(s_env->queue(), as_frame(m_output), nullptr, 4, 4, k_w, k_h, error);
    EXPECT_STREQ(error,
                 "OpenCL compact source or destination buffer is null [-38] - CL_INVALID_MEM_OBJECT\n");
    EXPECT_EQ(run(operation::compact, nullptr),
              "Invalid OpenCL compact arguments [-36] - CL_INVALID_COMMAND_QUEUE\n");
    EXPECT_EQ(run(operation::compact, s_env->queue(), 0),
              "Invalid OpenCL compact arguments [-30] - CL_INVALID_VALUE\n");

    // The count was reset in SetUp, so 0 means that none of the six rejected runs got as far as
    // asking the queue for its device.
    EXPECT_EQ(ocl_faults::calls("clGetCommandQueueInfo"), 0);
    EXPECT_TRUE(output_untouched());
    // Without an error buffer the failures are silent.
    m_processor.run_tintara(nullptr,
                            {.source = as_frame(m_source),
                             .output = as_frame(m_output),
                             .width = k_w,
                             .height = k_h,
                             .table = m_table.data(),
                             .strip = {}},
                            nullptr);
}

TEST_F(OpenCLFaults, BrokenProgramPrintsItsLogAndBuildsAgainNextTime) {
    ocl_faults::replace_program_text(k_syntax_error);
    // The second attempt has the same queue and the same broken text. If the failed context were
    // cached, clBuildProgram would stay at 1 call instead of reaching 2.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        testing::internal::CaptureStdout();
        const std::string error = run(operation::tintara);
        const std::string printed = testing::internal::GetCapturedStdout();
        const std::string head = "OpenCL program build failed [-11] - CL_BUILD_PROGRAM_FAILURE\n";
        ASSERT_EQ(error.substr(0, head.size()), head);
        // The wording of the log depends on the compiler, so only the word "error" is required,
        // and what was printed must carry the same log as the error text.
        const std::string log = error.substr(head.size());
        EXPECT_NE(log.find("error"), std::string::npos) << log;
        EXPECT_EQ(printed, "BUILD LOG:\n" + log + "\n");
        EXPECT_EQ(ocl_faults::calls("clBuildProgram"), attempt) << "a failed context must not be kept";
    }
    // With the real text restored, the same processor and queue must recover without a release in
    // between.
    ocl_faults::replace_program_text(nullptr);
    EXPECT_EQ(run(operation::tintara), "");
    EXPECT_FALSE(output_untouched());
}

TEST_F(OpenCLFaults, ProgramIsBuiltOncePerQueue) {
    EXPECT_EQ(run(operation::tintara), "");
    EXPECT_EQ(run(operation::compact), "");
    EXPECT_EQ(run(operation::tintara_with_strip), "");
    // Tintara, downscale and tintara with a strip share one context, although the source buffer
    // differs between them.
    EXPECT_EQ(ocl_faults::calls("clBuildProgram"), 1);
}

// A buffer whose creation failed is left empty, so the next run makes it and succeeds.
TEST_F(OpenCLFaults, FailedAllocationIsRetriedByTheNextRun) {
    // With skip left at 0 this hits the first buffer of a new processor, the table.
    ocl_faults::fail("clCreateBuffer", CL_MEM_OBJECT_ALLOCATION_FAILURE);
    EXPECT_NE(run(operation::tintara), "");
    EXPECT_TRUE(output_untouched());
    EXPECT_EQ(run(operation::tintara), "");
    EXPECT_FALSE(output_untouched());

    // The table exists by now, so this fault meets the allocation of the downscale target.
    ocl_faults::fail("clCreateBuffer", CL_MEM_OBJECT_ALLOCATION_FAILURE);
    EXPECT_NE(run(operation::compact), "");
    EXPECT_EQ(run(operation::compact), "");
    EXPECT_NE(m_small, std::vector<uint8_t>(m_small.size(), 0));
}

// Codes inside the range that have no name give an empty string, such as -13, -20 and -29. Codes
// past -63 and positive ones give "Unspecified Error".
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
    // The fill has no terminating zero, so the first character can show whether a success wrote to
    // the buffer.
    std::memset(error, 'x', sizeof(error));
    EXPECT_FALSE(qel::CheckError(CL_SUCCESS, "ignored", error));
    EXPECT_EQ(error[0], 'x');
    EXPECT_TRUE(qel::CheckError(-36, "Invalid OpenCL render arguments", error));
    EXPECT_STREQ(error, "Invalid OpenCL render arguments [-36] - CL_INVALID_COMMAND_QUEUE\n");
    // The message is meant to be longer than the buffer, so the text is cut to k_error_buffer_size
    // - 1 characters and still ends with a zero.
    const std::string long_message(5000, 'm');
    EXPECT_TRUE(qel::CheckError(-5, long_message.c_str(), error));
    EXPECT_EQ(std::strlen(error), qel::k_error_buffer_size - 1);
    // Without a buffer the text is dropped, but the result still tells the caller that the
    // operation failed.
    EXPECT_TRUE(qel::CheckError(-5, "silent", nullptr));
}

}  // namespace
