// Tests of compute through the resource registry on the Metal stand-in: shared programs, a failed build
// that answers 0 and is built again later, dispatch groups with positional and table bindings, the failed
// group of a kernel without a pipeline, compute buffers that hold their initial data and refuse reads
// and writes past their end, and a release that waits for the handlers of committed work.
#include <MetalCPU/registry.hpp>

#include <atomic>
#include <future>
#include <vector>

#include "kwel/system/compute.h"
#include "runtime_test_support.h"

namespace {

using namespace kwel::system;

// Runs compute work from program creation to read-back, with C++ kernel bodies standing in for
// shader code. A source text is the key under which a library of such bodies is registered, and a
// program built from that text gets pipelines for the kernels found there. A test then creates
// buffers and a group, records dispatches into the group, commits it and reads results only after
// the completion callback. The registry, the captured log and the runtime come from the Runtime
// base fixture, and many expectations count exact log lines.
constexpr const char* k_source = "kernel void scale(...); kernel void missing_in_registry(...);";

// out[i] = in[i] * 3 + binding marker; both buffers bound by position (0, 1) or by table (4, 5).
mtl_cpu::KernelBody scale_kernel(int in_slot, int out_slot) {
    // The slots are captured by value because the returned body runs long after this function has
    // returned.
    return mtl_cpu::per_thread_kernel([in_slot, out_slot](const mtl_cpu::ThreadContext& t) {
        auto in = t.arguments->buffers[size_t(in_slot)].as<const float>();
        auto out = t.arguments->buffers[size_t(out_slot)].as<float>();
        const uint32_t i = t.thread_position_in_grid.x;
        // A thread whose index lies past either buffer does nothing, so a dispatch larger than its
        // buffers stays within them.
        if (i < in.size() && i < out.size()) out[i] = in[i] * 3.0f;
    });
}

// The source text names two kernels but only "scale" gets a body, which is what leaves the other
// without a pipeline.
const mtl_cpu::LibraryRegistration k_library(k_source, {mtl_cpu::kernel("scale", scale_kernel(0, 1))});
constexpr const char* k_table_source = "kernel void scale_table(...);";
// Reads slot 4 and writes slot 5, so a program that bound its buffers by position 0 and 1 would
// not give the expected output.
const mtl_cpu::LibraryRegistration k_table_library(k_table_source,
                                                   {mtl_cpu::kernel("scale_table", scale_kernel(4, 5))});

class Compute : public Runtime {
protected:
    // The description holds a raw pointer into the by-value parameter, which lives only until this
    // method returns; the description must not be kept beyond the call.
    compute_buffer buffer(std::vector<float> values) {
        compute_buffer_desc d;
        d.size = values.size() * sizeof(float);
        d.data = values.data();
        d.data_size = d.size;
        return registry().new_compute_buffer(d);
    }
    // A refused read is recorded as a failure but does not stop the test; the caller still gets n
    // elements.
    std::vector<float> read(compute_buffer b, size_t n) {
        std::vector<float> out(n);
        EXPECT_TRUE(registry().read_compute_buffer(b, out.data(), n * sizeof(float), 0));
        return out;
    }
    // "scale" as kernel 0 and "missing_in_registry", which has no pipeline, as kernel 1.
    compute scale_program() {
        compute_desc d;
        d.source = k_source;
        d.kernels[0] = "scale";
        d.kernels[1] = "missing_in_registry";
        return registry().new_compute(d);
    }
    // Kernel 0 over `threads` values of `in` into `out`, both bound by position, in group `g`.
    static compute_dispatch_desc positional(compute_dispatch_group g, compute_buffer in, compute_buffer out,
                                            int threads) {
        compute_dispatch_desc dispatch;
        dispatch.group = g;
        // Index 0 is the input and 1 the output, matching the slots given to scale_kernel for this
        // library.
        dispatch.buffers[0] = in.id;
        dispatch.buffers[1] = out.id;
        // One group of `threads` threads: with 4, the kernel sees grid positions 0 to 3, one for
        // each value.
        dispatch.threadgroups[0] = 1;
        dispatch.threads_per_threadgroup[0] = threads;
        return dispatch;
    }
    // Commits the group and waits for its completion callback.
    void run(compute_dispatch_group g) {
        std::promise<void> done;
        registry().commit_compute(g, [&](compute_dispatch_group) { done.set_value(); });
        // The wait is bounded so that a completion that never arrives shows up as a failure
        // instead of a hang.
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
};

TEST_F(Compute, ProgramsAreSharedAndKernelsWithoutAnEntryStayEmpty) {
    ASSERT_TRUE(registry().is_compute_available());
    compute_desc d;
    d.source = k_source;
    d.kernels[0] = "scale";
    d.kernels[1] = "missing_in_registry";
    d.label = "scaler";
    const compute a = registry().new_compute(d);
    const compute b = registry().new_compute(d);
    ASSERT_FALSE(a.is_null());
    EXPECT_EQ(a, b);
    EXPECT_EQ(m_log->count("debug shared compute cache hit 'scaler' refs=2"), 1);
    // Logged once for two requests: the second was served from the cache and built nothing.
    EXPECT_EQ(m_log->count("error Could not load missing_in_registry func!"), 1);
    const compute_data* slot = registry().get_compute_data(a);
    EXPECT_NE(slot->pipelines[0], nullptr);
    EXPECT_EQ(slot->pipelines[1], nullptr);
    // A null handle still gets usable limits, 64 and 512, rather than zero.
    EXPECT_EQ(registry().max_threads_per_threadgroup_x(compute{}, 0), 64);
    EXPECT_EQ(registry().max_total_threads_per_threadgroup(compute{}, 0), 512);
    // A kernel index out of range answers a zero size even though the program itself is valid.
    EXPECT_EQ(registry().get_compute_threads_per_threadgroup(a, 40).x, 0);
    // Both handles are equal and stand for two shares. The first release takes the count from 2 to
    // 1 and keeps the slot; the second frees it, after which the handle finds nothing.
    registry().release(a);
    EXPECT_TRUE(registry().get_compute_data(a) != nullptr) << "one share left";
    registry().release(b);
    EXPECT_EQ(registry().get_compute_data(a), nullptr);
}

TEST_F(Compute, AFailedBuildAnswersZeroIsNotCachedAndALaterRequestBuildsAgain) {
    constexpr const char* source = "kernel void scale_later(...);";  // not registered: does not compile
    compute_desc d;
    d.source = source;
    d.kernels[0] = "scale_later";
    d.label = "later";
    const char* failed = "error resource_system::new_compute: building 'later' failed";
    EXPECT_TRUE(registry().new_compute(d).is_null());
    EXPECT_EQ(m_log->count(failed), 1);
    EXPECT_TRUE(registry().new_compute(d).is_null()) << "the failure was not cached";
    // The count rising from 1 to 2 shows that the second request tried a real build again.
    EXPECT_EQ(m_log->count(failed), 2);
    EXPECT_EQ(m_log->count("error Failed to compile Metal library for kernel scale_later"), 2);
    EXPECT_EQ(m_log->count_containing("shared compute cache"), 0);

    // Registering a body under the same text makes it compile, so the unchanged description now
    // succeeds. The registration is local and has to stay in scope while the program is built.
    const mtl_cpu::LibraryRegistration compiles_now(source,
                                                    {mtl_cpu::kernel("scale_later", scale_kernel(0, 1))});
    const compute program = registry().new_compute(d);
    ASSERT_FALSE(program.is_null());
    EXPECT_NE(registry().get_compute_data(program)->pipelines[0], nullptr);
    EXPECT_EQ(m_log->count("debug shared compute cache store 'later'"), 1);
    registry().release(program);
}

TEST_F(Compute, GroupRunsItsDispatchesAndAKernelWithoutPipelineFailsIt) {
    const compute program = scale_program();
    const compute_buffer in = buffer({1, 2, 3, 4}), out = buffer({0, 0, 0, 0});
    const compute_dispatch_group g = registry().new_compute_group({});
    compute_dispatch_desc dispatch = positional(g, in, out, 4);
    registry().dispatch_compute(program, dispatch);
    // Checked before the bad dispatches so that the failure below can only come from them.
    EXPECT_FALSE(registry().get_compute_group_data(g)->failed);
    dispatch.kernel = 1;  // no pipeline: never dispatched
    registry().dispatch_compute(program, dispatch);
    compute_dispatch_group_data* data = registry().get_compute_group_data(g);
    EXPECT_TRUE(data->failed);
    // Only the valid dispatch is counted; the refused one marks the group as failed without adding
    // to the number.
    EXPECT_EQ(data->dispatches.load(), 1);
    // An index past the kernel table is refused as an invalid program, a different path from a
    // kernel that merely lacks a pipeline.
    dispatch.kernel = 32;
    registry().dispatch_compute(program, dispatch);
    EXPECT_EQ(data->error, "dispatch_compute: invalid/stale compute or group");
    // A failed group can still be committed, and its callback still arrives.
    run(g);
    EXPECT_EQ(read(out, 4), (std::vector<float>{3, 6, 9, 12}))
        << "the valid dispatch ran, the command buffer too";
    EXPECT_GE(data->gpu_time_ms, 0.0);
    registry().release(in);
    registry().release(out);
    registry().release(program);
}

TEST_F(Compute, KernelDescriptionBindsBuffersByItsTable) {
    sg_shader_desc table{};
    table.compute_func.source = k_table_source;
    table.compute_func.entry = "scale_table";
    // The used views, 2 and 7, leave gaps on purpose: dispatch buffers are matched to used views
    // in order, not by view index. buffers[0] goes through view 2 to Metal slot 4, and buffers[1]
    // through view 7 to slot 5.
    table.views[2].storage_buffer.stage = SG_SHADERSTAGE_COMPUTE;
    table.views[2].storage_buffer.msl_buffer_n = 4;
    table.views[7].storage_buffer.stage = SG_SHADERSTAGE_COMPUTE;
    table.views[7].storage_buffer.msl_buffer_n = 5;
    table.mtl_threads_per_threadgroup = {2, 1, 1};
    compute_desc d;
    d.kernel_descs[0] = &table;
    const compute program = registry().new_compute(d);
    // The size comes from the table's {2, 1, 1}, not from the dispatch.
    EXPECT_EQ(registry().get_compute_threads_per_threadgroup(program, 0).x, 2);
    const compute_buffer in = buffer({1, -1}), out = buffer({0, 0});
    compute_dispatch_group_desc gd;
    gd.single_encoder = true;
    const compute_dispatch_group g = registry().new_compute_group(gd);
    compute_dispatch_desc dispatch;
    dispatch.group = g;
    dispatch.buffers[0] = in.id;
    dispatch.buffers[1] = out.id;
    dispatch.threads_per_threadgroup[0] = 2;
    registry().dispatch_compute(program, dispatch);
    run(g);
    EXPECT_EQ(read(out, 2), (std::vector<float>{3, -3}));
    registry().release(in);
    registry().release(out);
    registry().release(program);
}

// The completion handler of committed work goes on to the task manager after the callback: release waits
// for it instead of taking the task manager down under it.
TEST_F(Compute, ReleaseWaitsForTheCompletionHandlersOfCommittedWork) {
    const compute program = scale_program();
    const compute_buffer in = buffer({1, 2}), out = buffer({0, 0});
    const compute_dispatch_group g = registry().new_compute_group({});
    registry().dispatch_compute(program, positional(g, in, out, 2));
    // Atomic because the callback may run on another thread, and declared before the commit so
    // that it outlives the callback.
    std::atomic<bool> callback_done{false};
    registry().commit_compute(g, [&](compute_dispatch_group) {
        // The delay keeps the callback running while the runtime is being torn down; a release
        // that did not wait would return with the flag still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        callback_done = true;
    });
    // Destroys the runtime and the registry with it, so the handles are not released one by one
    // and registry() must not be used after this.
    m_runtime.reset();
    EXPECT_TRUE(callback_done);
}

TEST_F(Compute, BuffersHoldTheirInitialDataAndStayInRange) {
    const std::vector<uint8_t> initial(16, 0xAB);
    compute_buffer_desc d;
    d.size = 1024;
    d.data = initial.data();
    d.data_size = initial.size();
    const compute_buffer b = registry().new_compute_buffer(d);
    EXPECT_EQ(registry().compute_buffer_length(b), 1024u) << "as long as the larger of size and data";
    // Filled with 1 so that the zero expected at index 16 must come from the buffer. Index 15 is
    // the last initial byte and 16 the first one past the data.
    std::vector<uint8_t> back(1024, 1);
    ASSERT_TRUE(registry().read_compute_buffer(b, back.data(), back.size(), 0));
    EXPECT_EQ(back[15], 0xAB);
    EXPECT_EQ(back[16], 0);
    compute_buffer_desc longer_data;
    // The reverse case: 16 bytes of data outweigh a size of 4.
    longer_data.size = 4;
    longer_data.data = initial.data();
    longer_data.data_size = 16;
    const compute_buffer c = registry().new_compute_buffer(longer_data);
    EXPECT_EQ(registry().compute_buffer_length(c), 16u);
    uint8_t scratch[32] = {};
    // Each call crosses the end of 16 bytes: 0 + 17, then 12 + 8 = 20, then 16 + 1 = 17.
    EXPECT_FALSE(registry().read_compute_buffer(c, scratch, 17, 0));
    EXPECT_FALSE(registry().read_compute_buffer(c, scratch, 8, 12));
    EXPECT_FALSE(registry().write_compute_buffer(c, scratch, 1, 16));
    // Offset + size would wrap to 1 in 64 bits and pass a plain comparison with 16.
    EXPECT_FALSE(registry().write_compute_buffer(c, scratch, 2, ~0ull)) << "no wrap-around of offset + size";
    // 12 + 4 ends exactly at 16, so the last bytes can be written. Only the four refused calls are
    // logged.
    EXPECT_TRUE(registry().write_compute_buffer(c, scratch, 4, 12));
    EXPECT_EQ(m_log->count_containing("outside the 16-byte buffer"), 4);
    const float cpu[4] = {1, 2, 3, 4};
    float got[2] = {};
    EXPECT_TRUE(registry().read_compute_buffer_or_cpu(c, got, 8, range(cpu, sizeof cpu), 0));
    registry().release(b);
    registry().release(c);
    EXPECT_FALSE(registry().read_compute_buffer(c, scratch, 1, 0)) << "stale handle";
}

}  // namespace
