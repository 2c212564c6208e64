// Tests of the frame-completion callbacks: per command buffer, run on the main thread after completion.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/runtime_fixture.h"

namespace sys = kwel::system;

namespace {
// The pointers are only distinct keys, 0x1010 for 1 and 0x1020 for 2. No command buffer lives at
// those addresses, so the renderer calls used with them must compare them and never dereference
// them.
MTL::CommandBuffer* fake_command_buffer(int n) {
    return reinterpret_cast<MTL::CommandBuffer*>(0x1000 + 16 * n);
}
}  // namespace

using FrameComplete = RuntimeFixture;

TEST_F(FrameComplete, CallbacksRunInOrderOnTheMainThreadAfterTheirBufferCompleted) {
    // on_frame_complete files a callback under whatever command_buffer holds at that moment. This
    // assignment ties callbacks 1 and 2 to buffer 1, and the later switch to buffer 2 is what
    // separates callback 3 from them.
    renderer->command_buffer = fake_command_buffer(1);
    std::vector<int> order;
    std::vector<bool> on_main;
    renderer->on_frame_complete([&] {
        order.push_back(1);
        on_main.push_back(sys::is_main_thread());
    });
    renderer->on_frame_complete([&] { order.push_back(2); });
    renderer->command_buffer = fake_command_buffer(2);
    renderer->on_frame_complete([&] { order.push_back(3); });
    // The completion handler of buffer 1 runs on another thread.
    std::thread([&] {
        renderer->process_frame_complete_callbacks_for_buffer(fake_command_buffer(1));
    }).join();
    // Processing buffer 1 only hands its callbacks to the main-thread queue; they run when this
    // thread drains it. The join above makes the unlocked read of order well defined.
    EXPECT_TRUE(order.empty());
    tasks->process_main_thread_queue();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(on_main, (std::vector<bool>{true}));
    renderer->process_frame_complete_callbacks_for_buffer(fake_command_buffer(2));
    tasks->process_main_thread_queue();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(FrameComplete, BuffersWithoutCallbacksAndNullBuffersQueueNothing) {
    renderer->process_frame_complete_callbacks_for_buffer(fake_command_buffer(9));
    renderer->process_frame_complete_callbacks_for_buffer(nullptr);
    renderer->process_async_frame_complete_callbacks();
    int drained = 0;
    // The probe shows that the queue still works after three calls that had nothing to hand over.
    tasks->enqueue_main_thread("probe", [&] { ++drained; });
    tasks->process_main_thread_queue();
    EXPECT_EQ(drained, 1);
}

TEST_F(FrameComplete, AsynchronousListAndNullBufferList) {
    std::vector<int> order;
    renderer->async_frame_callbacks.push_back([&] { order.push_back(1); });
    renderer->async_frame_callbacks.push_back([&] { order.push_back(2); });
    renderer->process_async_frame_complete_callbacks();
    EXPECT_TRUE(renderer->async_frame_callbacks.empty());
    tasks->process_main_thread_queue();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));

    renderer->command_buffer = nullptr;  // outside a frame: registered under the null buffer
    renderer->on_frame_complete([&] { order.push_back(3); });
    // No queue drain follows: callbacks under the null buffer have already run when this call
    // returns.
    renderer->process_frame_complete_callbacks();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(FrameComplete, CallbacksAreDroppedWhileTheTaskManagerIsStopped) {
    renderer->command_buffer = fake_command_buffer(1);
    renderer->on_frame_complete([] { FAIL() << "ran after drop"; });
    renderer->drop_frame_complete_callbacks();
    renderer->process_frame_complete_callbacks_for_buffer(fake_command_buffer(1));
    EXPECT_TRUE(renderer->frame_callbacks.empty());
    tasks->stop();
    // Once the task manager is stopped, registering keeps nothing, so frame_callbacks stays empty.
    renderer->on_frame_complete([] { FAIL() << "registered while stopped"; });
    EXPECT_TRUE(renderer->frame_callbacks.empty());
}
