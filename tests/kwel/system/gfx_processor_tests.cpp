// Tests of the GPU task thread and its interface: batching, in-flight limit, completion contexts, groups,
// chains, stopping with queued tasks, the stock upload, download and copy tasks, and refused pushes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "kwel/system/gfx_async.h"
#include "kwel/system/gfx_processor.h"
#include "tests/support/backend_fixture.h"

namespace {

using namespace kwel::system;
using namespace std::chrono_literals;

// Counts events from any thread and lets the test wait for a number of them.
class Counter {
public:
    // The count changes under the mutex, so a waiter cannot miss the notification between testing
    // the count and going to sleep.
    void add() {
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }
    // Returns false if the count has not reached n within 20 seconds, so a lost completion fails
    // the test instead of hanging it. The count is never reset: a second wait in the same test
    // must ask for the running total.
    bool wait_for(int n) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [&] { return m_count >= n; });
    }
    int value() {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

// Fixture that starts the GPU task thread on top of the Metal backend. Teardown goes the other
// way: the thread is stopped first, since queued tasks may still use the textures and buffers,
// then those are released, and the backend goes last.
class GfxProcessor : public MetalBackend {
protected:
    void SetUp() override {
        MetalBackend::SetUp();
        init_async_resources(system_desc{});
    }
    void TearDown() override {
        // A test may already have stopped the thread itself, so this call has to be harmless the
        // second time.
        release_async_resources();
        for (texture t : m_textures) m_resources->release(t);
        for (gfx_buffer b : m_buffers) m_resources->release(b);
        MetalBackend::TearDown();
    }

    // A task whose work blocks the GPU task thread until the processor is told to stop.
    static gfx_async::task block_until_stop() {
        // The work polls running() through the global pointer, so that pointer must stay valid
        // until the thread has left this task. While it spins, tasks pushed later stay in the
        // queue.
        gfx_async::task t;
        t.work = [](const gfx_async::context&) {
            while (gfx_processor::ptr->running()) std::this_thread::sleep_for(1ms);
        };
        return t;
    }

    texture make_texture(int w, int h, bool target) {
        texture_desc d;
        d.width = w;
        d.height = h;
        d.pixel_format = texture::RGBA8Unorm;
        d.render_target = target;
        d.double_buffered = false;
        // Recording the handle here is what gets the texture released in TearDown.
        return m_textures.emplace_back(m_resources->new_texture(d));
    }

    gfx_buffer make_buffer(uint64_t size) {
        return m_buffers.emplace_back(m_resources->new_gfx_buffer(gfx_buffer_desc{size, 0}));
    }
    uint8_t* contents(gfx_buffer b) {
        return static_cast<uint8_t*>(m_resources->get_gfx_buffer_data(b)->contents);
    }

    std::vector<texture> m_textures;
    std::vector<gfx_buffer> m_buffers;
};

// What a callback saw, copied out because the context is only a reference parameter. The two times
// start at different values, -1 and -2, so an entry whose callback never ran fails the comparison
// of the two.
struct seen_context {
    MTL::CommandBuffer* command_buffer = nullptr;
    bool executed = false;
    uint64_t user_data = 0;
    double gpu_seconds = -1;
    double buffer_gpu_seconds = -2;
};

TEST_F(GfxProcessor, TwentyFiveTasksRunAsBatchesOfTenTenAndFiveWithTheirOwnGpuTimes) {
    EXPECT_EQ(gfx_async::concurrent_tasks(), 0);
    EXPECT_TRUE(gfx_async::idle());
    constexpr int n = 25;
    std::vector<seen_context> works(n), completions(n);
    // Keeping a reference to each command buffer stops its address from being reused by a later
    // one, which would upset the pointer comparisons below. It also lets task 20 ask for the
    // status of the first buffer.
    std::vector<Ref<MTL::CommandBuffer>> held(n);
    std::vector<int> order;
    std::mutex order_mutex;
    std::atomic<bool> third_waited_for_first{false};
    Counter done;
    std::vector<gfx_async::task> tasks(n);
    for (int i = 0; i < n; ++i) {
        tasks[i].user_data[0] = 100 + i;
        tasks[i].work = [&, i](const gfx_async::context& c) {
            works[i] = {c.command_buffer, c.executed, c.user_data, c.gpu_seconds, 0};
            held[i] = Ref(c.command_buffer->retain());
            // Task 20 opens the third batch. With two buffers in flight at most, its work can
            // start only once the first buffer has completed, which the status shows at that
            // moment.
            if (i == 20) third_waited_for_first = held[0]->status() == MTL::CommandBufferStatusCompleted;
        };
        tasks[i].completion = [&, i](const gfx_async::context& c) {
            completions[i] = {c.command_buffer, c.executed, c.user_data, c.gpu_seconds,
                              c.command_buffer->GPUEndTime() - c.command_buffer->GPUStartTime()};
            {
                // The entry is stored before done.add(), so once the wait for 25 events succeeds,
                // order is complete and can be read without the lock.
                std::lock_guard lock(order_mutex);
                order.push_back(i);
            }
            done.add();
        };
    }
    // One call pushes all 25 tasks together. Pushed one by one, the batch boundaries would depend
    // on how fast the thread takes them.
    ASSERT_TRUE(gfx_async::push_task_array(tasks.data(), tasks.size()));
    ASSERT_TRUE(done.wait_for(n));

    for (int i = 0; i < n; ++i) {
        // Integer division gives the first index of the batch: 17 / 10 * 10 is 10, and 23 / 10 *
        // 10 is 20.
        const int first_of_batch = i / 10 * 10;
        EXPECT_EQ(works[i].command_buffer, works[first_of_batch].command_buffer) << i;
        EXPECT_TRUE(works[i].executed);
        EXPECT_EQ(works[i].user_data, uint64_t(100 + i));
        EXPECT_EQ(works[i].gpu_seconds, 0.0);
        EXPECT_EQ(completions[i].command_buffer, works[i].command_buffer) << i;
        EXPECT_TRUE(completions[i].executed);
        EXPECT_EQ(completions[i].user_data, uint64_t(100 + i));
        // Exact equality is intended: each task is given the GPU time of its whole command buffer,
        // not a share of it, computed from the same two timestamps.
        EXPECT_EQ(completions[i].gpu_seconds, completions[i].buffer_gpu_seconds) << i;
    }
    EXPECT_NE(works[0].command_buffer, works[10].command_buffer);
    EXPECT_NE(works[10].command_buffer, works[20].command_buffer);
    EXPECT_NE(works[0].command_buffer, works[20].command_buffer);
    EXPECT_TRUE(third_waited_for_first) << "at most two command buffers in flight";
    std::vector<int> expected(n);
    for (int i = 0; i < n; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
    // The value is the size of the last batch, 25 - 10 - 10 = 5, and it still reads 5 after every
    // task has completed.
    EXPECT_EQ(gfx_async::concurrent_tasks(), 5);
    EXPECT_TRUE(gfx_async::idle());
    EXPECT_EQ(gfx_async::size_approx(), 0u);
}

TEST_F(GfxProcessor, TasksWithOnlyAWorkOrOnlyACompletion) {
    std::atomic<bool> work_ran{false};
    Counter completed;
    seen_context seen;
    gfx_async::task work_only;
    work_only.work = [&](const gfx_async::context&) { work_ran = true; };
    gfx_async::task completion_only;
    completion_only.user_data[0] = 7;
    completion_only.completion = [&](const gfx_async::context& c) {
        seen = {c.command_buffer, c.executed, c.user_data, c.gpu_seconds, 0};
        completed.add();
    };
    // The task with only a work cannot report its end, so it goes first: when the completion of
    // the second task arrives, the first one's work has already run.
    ASSERT_TRUE(gfx_async::push(work_only));
    ASSERT_TRUE(gfx_async::push(completion_only));
    ASSERT_TRUE(completed.wait_for(1));
    EXPECT_TRUE(work_ran);
    // A task without a work still belongs to a command buffer and counts as executed.
    EXPECT_NE(seen.command_buffer, nullptr);
    EXPECT_TRUE(seen.executed);
    EXPECT_EQ(seen.user_data, 7u);
    EXPECT_GE(seen.gpu_seconds, 0.0);
}

TEST_F(GfxProcessor, GroupRunsItsMembersInOrderInOneCommandBuffer) {
    // These vectors are written without a lock. That holds because the works all run before the
    // completions, which run one after another, and the test reads the vectors only after the last
    // task has signalled.
    std::vector<std::string> calls;
    std::vector<MTL::CommandBuffer*> buffers;
    std::vector<double> times;
    Counter done;
    std::vector<gfx_async::task> members(3);
    for (int i = 0; i < 3; ++i) {
        members[i].work = [&, i](const gfx_async::context& c) {
            calls.push_back("work " + std::to_string(i));
            buffers.push_back(c.command_buffer);
        };
        if (i != 1) {
            members[i].completion = [&, i](const gfx_async::context& c) {
                calls.push_back("completion " + std::to_string(i));
                times.push_back(c.gpu_seconds);
            };
        }
    }
    gfx_async::task last;
    // Pushed after the group, this task completes after the group's members, so a single event is
    // enough to know that they are done.
    last.completion = [&](const gfx_async::context&) { done.add(); };
    gfx_async::task_chain<gfx_async::task_chain_group> chain;
    chain.tasks = members;
    ASSERT_TRUE(chain.execute());
    // Executing empties the chain, so running it again would not push the same members twice.
    EXPECT_TRUE(chain.tasks.empty());
    ASSERT_TRUE(gfx_async::push_task_group(nullptr, 0));  // an empty group does nothing
    ASSERT_TRUE(gfx_async::push(last));
    ASSERT_TRUE(done.wait_for(1));
    // Every work comes before the first completion, and member 1, which has no completion, is
    // simply skipped.
    const std::vector<std::string> expected{"work 0", "work 1", "work 2", "completion 0", "completion 2"};
    EXPECT_EQ(calls, expected);
    ASSERT_EQ(buffers.size(), 3u);
    EXPECT_EQ(buffers[0], buffers[1]);
    EXPECT_EQ(buffers[1], buffers[2]);
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0], times[1]);
}

TEST_F(GfxProcessor, StoppingGivesQueuedTasksTheirNeverRanCompletion) {
    std::atomic<int> works{0};
    std::vector<seen_context> seen;
    std::mutex seen_mutex;
    // The blocker occupies the thread until release_async_resources() stops the processor, so the
    // three tasks behind it never get to run their works.
    ASSERT_TRUE(gfx_async::push(block_until_stop()));
    gfx_async::task_chain<gfx_async::task_chain_serial> chain;
    for (int i = 0; i < 3; ++i) {
        gfx_async::task t;
        t.user_data[0] = i;
        t.work = [&](const gfx_async::context&) { ++works; };
        t.completion = [&](const gfx_async::context& c) {
            std::lock_guard lock(seen_mutex);
            seen.push_back({c.command_buffer, c.executed, c.user_data, c.gpu_seconds, 0});
        };
        chain.tasks.push_back(t);
    }
    ASSERT_TRUE(chain.execute());
    // The completions of the queued tasks have been called by the time this returns, which is why
    // seen is read below without its mutex.
    release_async_resources();
    EXPECT_EQ(works, 0);
    ASSERT_EQ(seen.size(), 3u);
    for (uint64_t i = 0; i < 3; ++i) {
        // A completion also runs for a task that never ran, with a null command buffer and a GPU
        // time of 0. Completions must therefore check executed before they touch the buffer.
        EXPECT_EQ(seen[i].command_buffer, nullptr);
        EXPECT_FALSE(seen[i].executed);
        EXPECT_EQ(seen[i].user_data, i);
        EXPECT_EQ(seen[i].gpu_seconds, 0.0);
    }
    EXPECT_EQ(gfx_processor::ptr, nullptr);
    EXPECT_EQ(get_gfx_processor_ptr(), nullptr);
}

TEST_F(GfxProcessor, UploadDownloadAndCopyTasksMoveThePixels) {
    constexpr int w = 4, h = 8;
    const texture a = make_texture(w, h, false), b = make_texture(w, h, true);
    const gfx_buffer staging = make_buffer(w * h * 4), back = make_buffer(w * h * 4),
                     rows = make_buffer(w * h * 4);
    std::vector<uint8_t> pixels(w * h * 4);
    // The picture is 4 * 8 * 4 = 128 bytes. Multiplying by the odd number 7 keeps all of them
    // distinct modulo 256, so a shifted row or swapped channel would show.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + 3);
    Counter done;
    auto count = [&](const gfx_async::context&) { done.add(); };

    gfx_async::upload_task up;
    up.destination = a;
    up.staging = staging;
    up.data = pixels.data();
    up.size = pixels.size();
    // The tasks depend on queue order: the upload fills a, the copy reads a and fills b, and the
    // first download reads b. The upload has no completion, so the wait below counts three events,
    // not four.
    ASSERT_TRUE(gfx_async::upload(up));
    gfx_async::copy_task cp{a, b, count};
    ASSERT_TRUE(gfx_async::copy(cp));
    gfx_async::download_task down;
    down.source = b;
    down.destination = back;
    down.completion = count;
    ASSERT_TRUE(gfx_async::download(down));
    gfx_async::download_task five_rows;
    // Only the height is set. The width left at its default means full rows, so 4 * 5 * 4 = 80
    // bytes arrive.
    five_rows.height = 5;
    five_rows.source = a;
    five_rows.destination = rows;
    five_rows.completion = count;
    ASSERT_TRUE(gfx_async::download(five_rows));
    ASSERT_TRUE(done.wait_for(3));
    EXPECT_EQ(std::memcmp(contents(back), pixels.data(), pixels.size()), 0);
    EXPECT_EQ(std::memcmp(contents(rows), pixels.data(), w * 5 * 4), 0);
    // Byte 80 would begin the sixth row. The picture holds (80 * 7 + 3) % 256 = 51 there, so a
    // zero shows that the row was not copied.
    EXPECT_EQ(contents(rows)[w * 5 * 4], 0) << "only five rows are copied";

    // Without data the buffer's current contents go up; a stale source copies nothing but completes.
    std::memset(contents(staging), 9, pixels.size());
    gfx_async::upload_task again;
    again.destination = a;
    again.staging = staging;
    gfx_async::copy_task stale{texture{0x01000999}, b, count};
    // Four zeros for the region ask for the whole texture, which is why the last byte of the
    // buffer is checked as well as the first.
    gfx_async::download_task check{0, 0, 0, 0, a, back, count};
    ASSERT_TRUE(gfx_async::upload(again));
    ASSERT_TRUE(gfx_async::copy(stale));
    ASSERT_TRUE(gfx_async::download(check));
    // The total since the start of the test: three earlier completions, then the stale copy and
    // this download.
    ASSERT_TRUE(done.wait_for(5));
    EXPECT_EQ(contents(back)[0], 9);
    EXPECT_EQ(contents(back)[pixels.size() - 1], 9);
    // Texture a now holds nines while b must still hold the first picture, so b is read back
    // directly.
    const auto b_pixels = download(m_resources->get_texture_handle(b), 4);
    EXPECT_EQ(std::memcmp(b_pixels.data(), pixels.data(), pixels.size()), 0)
        << "the stale copy wrote nothing";
}

TEST_F(GfxProcessor, UploadLargerThanItsStagingBufferIsRefused) {
    const texture a = make_texture(2, 2, false);
    const gfx_buffer staging = make_buffer(16);
    std::vector<uint8_t> pixels(64, 1);
    Counter done;
    gfx_async::upload_task up{a, staging, pixels.data(), pixels.size(),
                              [&](const gfx_async::context&) { done.add(); }};
    // The push succeeds because the size is only checked when the task runs. The refusal shows up
    // in the log, and the completion is still called, so a caller waiting for it does not hang.
    ASSERT_TRUE(gfx_async::upload(up));
    ASSERT_TRUE(done.wait_for(1));
    EXPECT_TRUE(m_log->contains("64 bytes do not fit the 16-byte staging buffer"));
    // The source bytes are all 1, so a zero here means that not even the 16 bytes that would fit
    // were written.
    EXPECT_EQ(contents(staging)[0], 0);
}

TEST_F(GfxProcessor, FullQueueRefusesPushesAndSaysSo) {
    ASSERT_TRUE(gfx_async::push(block_until_stop()));
    while (!gfx_async::idle()) std::this_thread::sleep_for(1ms);  // the blocker was taken
    // Idle here means that nothing is queued, not that the work has ended: the blocker is still
    // spinning, so nothing drains the queue during the loop below.
    int refused = 0;
    // The loop stops at the first refusal, so refused ends as 1, or as 0 if all 4000 pushes were
    // accepted.
    for (int i = 0; i < 4000 && refused == 0; ++i) refused += gfx_async::push(gfx_async::task{}) ? 0 : 1;
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(m_log->contains("gfx_processor::push task list: "));
}

TEST(GfxAsync, PushWithoutTheTaskThreadFails) {
    // A plain TEST, without the fixture, so no task thread is started. With no processor the
    // queries still answer, idle and 0, and only the push reports failure.
    ASSERT_EQ(gfx_processor::ptr, nullptr);
    EXPECT_FALSE(gfx_async::push(gfx_async::task{}));
    EXPECT_TRUE(gfx_async::idle());
    EXPECT_EQ(gfx_async::concurrent_tasks(), 0);
    release_async_resources();  // nothing started: nothing to do
}

}  // namespace
