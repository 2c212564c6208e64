// Tests of frame completion and screenshots inside runs: callbacks run once, in order, on the main thread
// after their frame; callbacks filed before the first frame or after their buffer completed still run;
// screenshot slots alternate and are reused.
#include <Metal/Metal.hpp>

#include <algorithm>
#include <iterator>
#include <thread>

#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "platform/dispatch/main_queue.h"
#include "shell_fixture.h"

using shell_test::recording_app;
using shell_test::ShellTest;

TEST_F(ShellTest, CallbacksRunOnceInOrderAfterTheirFrame) {
    std::vector<std::pair<int, int>> ran;  // (callback, frame it ran in)
    std::thread::id main_id = std::this_thread::get_id(), seen_id;
    app.script = [&](recording_app& a) {
        auto* rs = kwel::system::render_system::ptr;
        if (a.draws == 1) {
            for (int i = 0; i < 3; ++i)
                rs->on_frame_complete([&, i, &a = a] {
                    ran.emplace_back(i, a.draws + 1);
                    seen_id = std::this_thread::get_id();
                });
        }
        if (a.draws == 8) a.quit();
    };
    run_modal(8);
    ASSERT_EQ(ran.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ran[i].first, i);
    EXPECT_GT(ran[0].second, 1) << "a callback ran before its frame";
    EXPECT_EQ(seen_id, main_id);
}

TEST_F(ShellTest, LateCallbacksRunAtTheNextDrain) {
    struct probe : recording_app {
        int before_first_frame = 0;
        bool init() override {
            kwel::system::render_system::ptr->on_frame_complete([this] { ++before_first_frame; });
            return recording_app::init();
        }
    } probe_app;
    int after_completion = 0, ran_in_frame = 0;
    probe_app.script = [&](recording_app& a) {
        if (a.draws == 2) {
            // Between frames, once this frame's buffer has completed, a callback is filed under it.
            kwel::platform::dispatch::post_main([&] {
                auto* rs = kwel::system::render_system::ptr;
                rs->command_buffer->waitUntilCompleted();
                rs->on_frame_complete([&] {
                    ++after_completion;
                    ran_in_frame = a.draws + 1;
                });
            });
        }
        if (a.draws == 6) a.quit();
    };
    settings.run_modal = true;
    kwel::app::run(probe_app, settings);
    EXPECT_EQ(probe_app.before_first_frame, 1);
    EXPECT_EQ(after_completion, 1);
    EXPECT_EQ(ran_in_frame, 3);
}

TEST_F(ShellTest, ScreenshotSlotsAlternateAndAreReused) {
    struct shot {
        uint32_t texture;
        uint64_t frame;
        int32_t width, height;
        uint32_t format;
    };
    std::vector<shot> shots;
    app.script = [&](recording_app& a) {
        auto* rs = kwel::system::render_system::ptr;
        if (a.draws == 1) {
            rs->screenshot_callback = [&](kwel::system::texture t, uint64_t frame) {
                const auto* data = kwel::system::resource_system::ptr->get_texture_data(t);
                ASSERT_NE(data, nullptr);
                shots.push_back({t.id, frame, data->desc.width, data->desc.height, data->desc.pixel_format});
            };
        }
        if (a.draws >= 2 && a.draws <= 4) rs->screenshot_frame = a.get_frame_count();
    };
    run_modal(7);
    ASSERT_EQ(shots.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(shots[i].frame, i + 2);
        EXPECT_EQ(shots[i].width, 320);
        EXPECT_EQ(shots[i].height, 200);
        EXPECT_EQ(shots[i].format, 26u) << "BGRA8 drawable";
    }
    EXPECT_NE(shots[0].texture, shots[1].texture) << "the second screenshot goes into the other slot";
    EXPECT_EQ(shots[2].texture, shots[0].texture) << "the third reuses the first slot's texture";
}

// Every frame finds the render system's scratch arena zeroed past what the frame handed out so far, after
// frames that wrote more of it, less of it, none of it and all of it.
TEST_F(ShellTest, TheFrameArenaStartsEveryFrameZeroed) {
    const uint32_t written[] = {3 * 256, 256, 0, 5 * 256, 0, 1u << 20, 256, 0};
    int dirty_frames = 0;
    app.script = [&](recording_app& a) {
        auto* rs = kwel::system::render_system::ptr;
        ASSERT_NE(rs->frame_arena, nullptr);
        const uint32_t used = rs->frame_arena_used;
        dirty_frames += std::any_of(rs->frame_arena + used, rs->frame_arena + rs->frame_arena_capacity,
                                    [](uint8_t b) { return b != 0; });
        const uint32_t more =
            std::min(written[(a.draws - 1) % std::size(written)], rs->frame_arena_capacity - used);
        std::fill_n(rs->frame_arena + used, more, uint8_t{0xa5});
        rs->frame_arena_used += more;
    };
    run_modal(int(std::size(written)) + 2);
    EXPECT_EQ(dirty_frames, 0);
}
