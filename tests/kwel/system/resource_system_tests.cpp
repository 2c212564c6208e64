// Tests of the slot tables with generation-counted handles and of the delayed-action queue.
#include <gtest/gtest.h>

#include <vector>

#include "kwel/system/pool.h"
#include "tests/support/log_capture.h"
#include "tests/support/runtime_fixture.h"

namespace sys = kwel::system;

namespace {
// The vector makes leftovers visible: if a reused slot kept its old contents, the new owner would
// find them here.
struct item {
    std::vector<int> owned;  // reset when the slot is taken or given back
};
}  // namespace

// A handle keeps the generation above bit 24 and the index below it, so the first one is
// 0x02000000. Starting at generation 2 keeps index 0 distinct from the null handle 0.
TEST(SlotTable, FirstHandleIsIndexZeroWithGenerationTwo) {
    sys::pool<item, 4> table;
    EXPECT_EQ(table.emplace(), 2u << 24);
    EXPECT_EQ(table.emplace(), (2u << 24) | 1u);
}

TEST(SlotTable, ReleasedHandleIsRejectedAndTheSlotIsReusedFirstWithANewGeneration) {
    sys::pool<item, 4> table;
    const sys::resource_id a = table.emplace();
    const sys::resource_id b = table.emplace();
    table.get(a)->owned = {1, 2, 3};
    EXPECT_TRUE(table.remove(a));
    EXPECT_FALSE(table.is_valid(a));
    EXPECT_EQ(table.get(a), nullptr);
    EXPECT_FALSE(table.remove(a));
    const sys::resource_id again = table.emplace();
    EXPECT_EQ(sys::handle_index(again), sys::handle_index(a));
    EXPECT_NE(again, a);
    // Taking a slot and giving it back each raise the generation by one: 2 when first taken, 3
    // when freed, 4 when taken again. Live handles are therefore even, and the old handle no
    // longer matches.
    EXPECT_EQ(sys::handle_generation(again), 4);
    EXPECT_TRUE(table.get(again)->owned.empty());
    EXPECT_TRUE(table.is_valid(b));
}

TEST(SlotTable, GenerationsWrapToTwoAndNeverReachZeroOrOne) {
    sys::pool<item, 1> table;
    // With a single slot, every round raises the same generation by 2, so 127 rounds bring it from
    // 1 to 255, the last value before the wrap.
    for (int i = 0; i < 127; ++i) ASSERT_TRUE(table.remove(table.emplace()));
    EXPECT_EQ(table.generation(0), 255);
    const sys::resource_id next = table.emplace();
    EXPECT_EQ(sys::handle_generation(next), 2);
    for (int i = 0; i < 1000; ++i) {
        // After the first round the one live handle is fetched from the table itself, so the loop
        // goes through several more wraps without keeping handles.
        ASSERT_TRUE(table.remove(i == 0 ? next : table.in_use().at(0)));
        const sys::resource_id id = table.emplace();
        ASSERT_NE(id, 0u);
        ASSERT_EQ(sys::handle_generation(id) % 2, 0);
    }
}

TEST(SlotTable, FullTableGivesTheNullHandleAndOutOfRangeIndicesAreRejected) {
    sys::pool<item, 2> table;
    table.emplace();
    table.emplace();
    // A full table refuses without disturbing its slots, which is why two entries are still in use
    // at the end.
    EXPECT_EQ(table.emplace(), 0u);
    EXPECT_FALSE(table.is_valid(sys::make_resource_id(2, 5)));
    EXPECT_FALSE(table.is_valid(0));
    EXPECT_EQ(table.in_use().size(), 2u);
}

using DeleteQueue = RuntimeFixture;

// Actions are stamped with the renderer's frame when queued, here 10, and become due at 10 + 3 =
// 13. The frame passed to the queue decides what runs, so the renderer's own counter can stay put.
TEST_F(DeleteQueue, ActionsRunThreeFramesLaterInQueueOrder) {
    renderer->frame = 10;
    std::vector<int> ran;
    registry->enqueue_custom_action([&] { ran.push_back(1); }, 0);
    registry->enqueue_custom_action([&] { ran.push_back(2); }, 0);
    registry->process_delete_queue(11);
    registry->process_delete_queue(12);
    EXPECT_TRUE(ran.empty());
    registry->process_delete_queue(13);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(DeleteQueue, OffsetDelaysFurtherAndActionsQueuedByActionsWaitTheirOwnFrames) {
    renderer->frame = 10;
    std::vector<uint64_t> ran_at;
    registry->enqueue_custom_action([&] { ran_at.push_back(renderer->frame); }, 2);
    registry->enqueue_custom_action(
        [&] { registry->enqueue_custom_action([&] { ran_at.push_back(100 + renderer->frame); }, 0); }, 0);
    while (renderer->frame < 20) next_frame();
    // The first action is due at 10 + 3 + 2 = 15. The outer one runs at 13 and queues the inner
    // one, which waits three frames from there and adds 100 to frame 16.
    EXPECT_EQ(ran_at, (std::vector<uint64_t>{15, 116}));
}

TEST_F(DeleteQueue, DelayedTextureReleaseHappensExactlyThreeFramesLater) {
    renderer->frame = 7;
    const sys::texture t = registry->new_texture({.width = 4, .height = 4});
    registry->enqueue_release(t);
    next_frame();
    next_frame();
    EXPECT_TRUE(registry->texture_is_valid(t));
    next_frame();
    EXPECT_FALSE(registry->texture_is_valid(t));
    // Checking the byte count as well shows that the memory is gone, not just the handle.
    EXPECT_EQ(gpu_bytes(), 0u);
}

TEST_F(DeleteQueue, StaleHandlesQueueNothingAndStoppedManagersDropActions) {
    const sys::texture t = registry->new_texture({.width = 4, .height = 4});
    registry->release(t);
    registry->enqueue_release(t);
    registry->enqueue_release(sys::texture{});
    EXPECT_EQ(registry->delete_queue_size(), 0u);
    // Stopping comes after the stale handle checks, because from here on the queue accepts nothing
    // and its size would be 0 regardless.
    tasks->stop();
    registry->enqueue_custom_action([] { FAIL() << "dropped action ran"; }, 0);
    EXPECT_EQ(registry->delete_queue_size(), 0u);
}

TEST_F(DeleteQueue, ClearDropsActionsWithoutRunningThem) {
    registry->enqueue_custom_action([] { FAIL() << "dropped action ran"; }, 0);
    registry->clear_delete_queue();
    // Five frames exceed the delay of three, so an action that survived the clearing would run and
    // fail the test.
    for (int i = 0; i < 5; ++i) next_frame();
}

TEST_F(DeleteQueue, EachRunIsLoggedAtTraceLevel) {
    LogCapture logs;
    renderer->frame = 2;
    registry->enqueue_custom_action([] {}, 0);
    // The action is due at frame 5 and runs late at 6; the message reports the frame it was queued
    // in and the frame being processed, not the due frame.
    registry->process_delete_queue(6);
    EXPECT_EQ(logs.count("trace Deleting resource with frame id:2 in frame:6"), 1);
}
