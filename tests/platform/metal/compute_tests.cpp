// Tests of the Metal stand-in's compute path: registry libraries, pipelines, dispatch over the cores.
#include <gtest/gtest.h>

#include <Metal/Metal.hpp>
#include <MetalCPU/registry.hpp>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tests/support/console_log_capture.h"
#include "tests/support/metal_test_support.h"

namespace {

// Travels as raw bytes: the test passes it with setBytes at index 2 and the kernel reads the same
// type back there, so both sides must agree on the layout.
struct GradeParams {
    uint32_t width, height;
    float gain, lift;
};

// out = clamp(in * gain + lift + x / width, 0, 1) per channel, over an RGBA float frame.
constexpr const char* k_grade_source = "kernel void grade(...) /* grade test kernel */";

// Used by both the kernel and the expected result, which is what allows a byte-for-byte
// comparison. Pixels lie row by row with four floats each: for width 1920, pixel (1, 1) starts at
// (1920 + 1) * 4 = 7684. The cast to size_t keeps the index from wrapping at 32 bits.
void grade_reference(const float* in, float* out, const GradeParams& p, uint32_t x, uint32_t y) {
    const size_t i = (static_cast<size_t>(y) * p.width + x) * 4;
    for (int c = 0; c < 4; ++c) {
        const float v = in[i + c] * p.gain + p.lift + static_cast<float>(x) / static_cast<float>(p.width);
        out[i + c] = std::fmin(std::fmax(v, 0.0f), 1.0f);
    }
}

// Per-threadgroup sum through threadgroup memory: phase 1 stores, phase 2 (after the implied barrier) sums.
constexpr const char* k_sum_source = "kernel void group_sum(...) /* threadgroup memory test kernel */";

// Ties each source text to C++ functions that do the kernel's work. The objects are set up before
// the tests run, and newLibrary finds them by the exact text. The last field of the second entry
// is a warning handed out with its library.
const mtl_cpu::LibraryRegistration k_libraries[] = {
    {k_grade_source,
     {mtl_cpu::kernel("grade", mtl_cpu::per_thread_kernel([](const mtl_cpu::ThreadContext& t) {
                          const auto& p = t.arguments->buffers[2].as<const GradeParams>()[0];
                          // The thread count is rounded up to whole groups, so threads can fall
                          // beyond the frame; without this return they would write into the next
                          // row or past the buffer.
                          if (t.thread_position_in_grid.x >= p.width ||
                              t.thread_position_in_grid.y >= p.height)
                              return;
                          grade_reference(t.arguments->buffers[0].as<const float>().data(),
                                          t.arguments->buffers[1].as<float>().data(), p,
                                          t.thread_position_in_grid.x, t.thread_position_in_grid.y);
                      }))}},
    {k_sum_source,
     {mtl_cpu::kernel("group_sum",
                      [](const mtl_cpu::ThreadgroupContext& g) {
                          auto shared = g.threadgroup_memory[0];
                          auto* scratch = reinterpret_cast<uint32_t*>(shared.data());
                          auto in = g.arguments->buffers[0].as<const uint32_t>();
                          auto out = g.arguments->buffers[1].as<uint32_t>();
                          // for_each_thread runs every thread of the group before it returns, so
                          // the sum below sees all the stores. The store goes by the index within
                          // the group and the load by the grid position: with 64 threads, thread 5
                          // of group 3 puts in[197] into scratch[5].
                          g.for_each_thread([&](const mtl_cpu::ThreadContext& t) {
                              scratch[t.thread_index_in_threadgroup] = in[t.thread_position_in_grid.x];
                          });
                          uint32_t sum = 0;
                          // Counts along x alone, so this kernel is meant for one-dimensional
                          // groups.
                          for (uint32_t i = 0; i < g.threads_per_threadgroup.x; ++i) sum += scratch[i];
                          out[g.threadgroup_position_in_grid.x] = sum;
                      })},
     "program_source:3:5: warning: unused variable 'tmp'"},
};

class Compute : public testing::Test {
protected:
    void SetUp() override {
        m_device = Ref(MTL::CreateSystemDefaultDevice());
        m_queue = Ref(m_device->newCommandQueue());
    }
    // Returns an empty reference when the source is not registered, so callers can assert on the
    // result. The library and function references are dropped on return, and the pipeline has to
    // work without them.
    Ref<MTL::ComputePipelineState> pipeline(const char* source, const char* entry) {
        NS::Error* error = nullptr;
        Ref library(m_device->newLibrary(ns(source), nullptr, &error));
        if (!library) return Ref<MTL::ComputePipelineState>();
        Ref function(library->newFunction(ns(entry)));
        return Ref(m_device->newComputePipelineState(function.get(), &error));
    }

    PoolScope m_pool;
    Ref<MTL::Device> m_device;
    Ref<MTL::CommandQueue> m_queue;
};

}  // namespace

TEST_F(Compute, FullHdGridMatchesAPlainLoop) {
    const GradeParams params{1920, 1080, 1.25f, -0.05f};
    // 1920 * 1080 * 4 is 8,294,400 floats, about 33 MB per buffer. The cast makes the product
    // size_t from the first factor on.
    const size_t floats = size_t(params.width) * params.height * 4;
    Ref input(m_device->newBuffer(floats * 4, MTL::ResourceStorageModeShared));
    Ref output(m_device->newBuffer(floats * 4, MTL::ResourceStorageModeShared));
    // The fixed seed gives the same input on each run. The range reaches both clamps: -0.2 * 1.25
    // - 0.05 = -0.3 lies below 0 at the left edge, and 1.3 * 1.25 - 0.05 = 1.575 above 1.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> values(-0.2f, 1.3f);
    auto* in = static_cast<float*>(input->contents());
    for (size_t i = 0; i < floats; ++i) in[i] = values(random);

    auto grade = pipeline(k_grade_source, "grade");
    ASSERT_TRUE(grade);
    const NS::UInteger width = grade->threadExecutionWidth();
    MTL::CommandBuffer* cb = m_queue->commandBuffer();
    MTL::ComputeCommandEncoder* enc = cb->computeCommandEncoder();
    enc->setComputePipelineState(grade.get());
    enc->setBuffer(input.get(), 0, 0);
    enc->setBuffer(output.get(), 0, 1);
    enc->setBytes(&params, sizeof params, 2);
    // The group count is rounded up so that the row is covered even if the width does not divide
    // evenly: with an execution width of 32 it is (1920 + 31) / 32 = 60. Each group is one row
    // high.
    enc->dispatchThreadgroups(MTL::Size((params.width + width - 1) / width, params.height, 1),
                              MTL::Size(width, 1, 1));
    enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    // Asserted before the comparison, so a failed command buffer is reported as such and not as
    // wrong pixels.
    ASSERT_EQ(cb->status(), MTL::CommandBufferStatusCompleted);

    std::vector<float> expected(floats);
    for (uint32_t y = 0; y < params.height; ++y) {
        for (uint32_t x = 0; x < params.width; ++x) grade_reference(in, expected.data(), params, x, y);
    }
    // Bitwise equality, with no tolerance: spreading the work over the cores must not change a
    // single result.
    EXPECT_EQ(std::memcmp(expected.data(), output->contents(), floats * 4), 0);
}

TEST_F(Compute, ThreadgroupMemoryIsSharedWithinAGroup) {
    constexpr uint32_t groups = 100, per_group = 64;
    Ref input(m_device->newBuffer(groups * per_group * 4, MTL::ResourceStorageModeShared));
    Ref sums(m_device->newBuffer(groups * 4, MTL::ResourceStorageModeShared));
    auto* in = static_cast<uint32_t*>(input->contents());
    for (uint32_t i = 0; i < groups * per_group; ++i) in[i] = i;
    auto sum = pipeline(k_sum_source, "group_sum");
    ASSERT_TRUE(sum);
    MTL::CommandBuffer* cb = m_queue->commandBuffer();
    MTL::ComputeCommandEncoder* enc = cb->computeCommandEncoder();
    enc->setComputePipelineState(sum.get());
    enc->setBuffer(input.get(), 0, 0);
    enc->setBuffer(sums.get(), 0, 1);
    // Slot 0 needs one 4-byte value per thread, 64 * 4 = 256 bytes, because the kernel indexes it
    // by the thread's place in the group.
    enc->setThreadgroupMemoryLength(per_group * 4, 0);
    enc->dispatchThreadgroups(MTL::Size(groups, 1, 1), MTL::Size(per_group, 1, 1));
    enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    const auto* out = static_cast<const uint32_t*>(sums->contents());
    for (uint32_t g = 0; g < groups; ++g) {
        const uint32_t first = g * per_group, last = first + per_group - 1;
        // The input counts up from 0, so each group adds an arithmetic series. Group 1 holds 64 to
        // 127, which gives (64 + 127) * 64 / 2 = 6112. A value leaking in from another group would
        // change the sum.
        ASSERT_EQ(out[g], (first + last) * per_group / 2) << "group " << g;
    }
}

TEST_F(Compute, DispatchesBeyondTheLimitsAreRefused) {
    ConsoleLogCapture log;
    auto grade = pipeline(k_grade_source, "grade");
    MTL::CommandBuffer* cb = m_queue->commandBuffer();
    MTL::ComputeCommandEncoder* enc = cb->computeCommandEncoder();
    // Dispatched before a pipeline is set, which is the first of three refusals. Encoding carries
    // on after each one, and the failure shows in the buffer's status at the end.
    enc->dispatchThreadgroups(MTL::Size(1, 1, 1), MTL::Size(1, 1, 1));
    enc->setComputePipelineState(grade.get());
    // 64 * 32 is 2048 threads in one group, more than the limits allow.
    enc->dispatchThreadgroups(MTL::Size(1, 1, 1), MTL::Size(64, 32, 1));
    // Metal wants threadgroup memory lengths in multiples of 16, and 100 is not one.
    enc->setThreadgroupMemoryLength(100, 0);
    enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_TRUE(log.contains("no compute pipeline state is set"));
    EXPECT_TRUE(log.contains("64x32x1 threads per threadgroup exceed the limits"));
    EXPECT_TRUE(log.contains("length 100 invalid"));
    EXPECT_EQ(cb->status(), MTL::CommandBufferStatusError);
}

TEST_F(Compute, UnknownSourceFailsLikeACompileError) {
    NS::Error* error = nullptr;
    EXPECT_EQ(m_device->newLibrary(ns("kernel void nobody_registered_this() {}"), nullptr, &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->domain()->utf8String(), "MTLLibraryErrorDomain");
    EXPECT_EQ(error->code(), MTL::LibraryErrorCompileFailure);
    // The message must contain "error:", as a compiler's output would, for callers that show or
    // search the text.
    EXPECT_NE(std::string(error->localizedDescription()->utf8String()).find("error:"), std::string::npos);
}

TEST_F(Compute, RegisteredWarningsComeWithTheLibrary) {
    NS::Error* error = nullptr;
    Ref library(m_device->newLibrary(ns(k_sum_source), nullptr, &error));
    ASSERT_TRUE(library);
    // The error is set although the library is valid, so callers must judge success by the
    // returned library and not by the error pointer.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), MTL::LibraryErrorCompileWarning);
    // An unknown function name gives null and leaves the library usable for the next lookup.
    EXPECT_EQ(library->newFunction(ns("not_there")), nullptr);
    Ref function(library->newFunction(ns("group_sum")));
    ASSERT_TRUE(function);
    EXPECT_EQ(function->functionType(), MTL::FunctionTypeKernel);
    EXPECT_STREQ(function->name()->utf8String(), "group_sum");
}

TEST_F(Compute, SourceMustMatchExactly) {
    NS::Error* error = nullptr;
    // One trailing space is enough to miss the registration, since the text is compared exactly
    // and not parsed.
    const std::string almost = std::string(k_grade_source) + " ";
    EXPECT_EQ(m_device->newLibrary(ns(almost.c_str()), nullptr, &error), nullptr);
    EXPECT_EQ(error->code(), MTL::LibraryErrorCompileFailure);
}

TEST_F(Compute, BytecodeLibrariesAndScopedRegistrations) {
    const char bytes[] = {'M', 'T', 'L', 'B', 0, 1, 2, 3};
    // The length is passed because the data holds a zero byte; built as a C string it would stop
    // after the first four characters.
    const std::string blob(bytes, sizeof bytes);
    // The default destructor makes dispatch copy the bytes, so the data object does not depend on
    // the local array.
    dispatch_data_t data =
        dispatch_data_create(bytes, sizeof bytes, nullptr, DISPATCH_DATA_DESTRUCTOR_DEFAULT);
    NS::Error* error = nullptr;
    {
        // The registration lasts as long as this object. The library and function declared after
        // it are destroyed first, and once the block ends the same data is no longer found.
        mtl_cpu::LibraryRegistration registration(
            blob, {mtl_cpu::kernel("k", [](const mtl_cpu::ThreadgroupContext&) {})});
        Ref library(m_device->newLibrary(data, &error));
        ASSERT_TRUE(library);
        Ref function(library->newFunction(ns("k")));
        EXPECT_TRUE(function);
    }
    EXPECT_FALSE(mtl_cpu::is_library_registered(blob));
    EXPECT_EQ(m_device->newLibrary(data, &error), nullptr);
    dispatch_release(data);
}

TEST_F(Compute, PipelinesNeedKernelFunctions) {
    const char* source = "vertex float4 v() {}";
    // The function is registered as a vertex function, so the library and the lookup both succeed
    // and the refusal has to come from creating the pipeline.
    mtl_cpu::LibraryRegistration registration(
        source, {{"v", MTL::FunctionTypeVertex, std::make_shared<mtl_cpu::FunctionBody>()}});
    NS::Error* error = nullptr;
    Ref library(m_device->newLibrary(ns(source), nullptr, &error));
    Ref function(library->newFunction(ns("v")));
    EXPECT_EQ(m_device->newComputePipelineState(function.get(), &error), nullptr);
    ASSERT_NE(error, nullptr);
}

TEST_F(Compute, KernelExceptionsFailTheCommandBuffer) {
    const char* source = "kernel void throws() {}";
    // Declared before the pipeline and so destroyed after it, which keeps the kernel registered
    // for the whole dispatch.
    mtl_cpu::LibraryRegistration registration(
        source, {mtl_cpu::kernel(
                    "throws", [](const mtl_cpu::ThreadgroupContext&) { throw std::runtime_error("boom"); })});
    auto p = pipeline(source, "throws");
    MTL::CommandBuffer* cb = m_queue->commandBuffer();
    MTL::ComputeCommandEncoder* enc = cb->computeCommandEncoder();
    enc->setComputePipelineState(p.get());
    enc->dispatchThreadgroups(MTL::Size(4, 1, 1), MTL::Size(1, 1, 1));
    enc->endEncoding();
    cb->commit();
    cb->waitUntilCompleted();
    // An exception in a kernel must not escape on the thread that runs it. It ends up as the
    // buffer's error, with the text of what() kept in the description.
    EXPECT_EQ(cb->status(), MTL::CommandBufferStatusError);
    EXPECT_NE(std::string(cb->error()->localizedDescription()->utf8String()).find("boom"), std::string::npos);
}
