// Tests of the main view's rules that need no window: the fit table, display modes to engine modes, the
// dimming rule, the network source table, the action list and the message queues of the dialogs.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "remote/main_view.h"

using qel::ConnectDevice;

TEST(FitPicture, Table) {
    const struct {
        float window_w, window_h, top, frame_w, frame_h;
        qel::picture_rect expected;
    } table[] = {
        // Wider than the free area: full width, centred vertically below the bar.
        {1000, 1000, 22, 1920, 1080, {0, 22 + (978 - 562.5f) / 2, 1000, 562.5f}},
        // Taller: full free height, centred horizontally.
        {1000, 500, 0, 500, 1000, {375, 0, 250, 500}},
        // Equal aspect: fills the free area exactly (the width rule).
        {1600, 922, 22, 1600, 900, {0, 22, 1600, 900}},
        // Smaller frames are scaled up.
        {800, 600, 0, 8, 6, {0, 0, 800, 600}},
    };
    // Row one: 1000 * 1080 / 1920 gives a height of 562.5, and the free height is 1000 - 22 = 978,
    // so y is 22 + 207.75 = 229.75. Row two: the height limits, the width is 500 * 500 / 1000 =
    // 250 and x is (1000 - 250) / 2 = 375.
    for (const auto& row : table) {
        const qel::picture_rect r =
            qel::fit_picture(row.window_w, row.window_h, row.top, row.frame_w, row.frame_h);
        EXPECT_FLOAT_EQ(r.x, row.expected.x);
        EXPECT_FLOAT_EQ(r.y, row.expected.y);
        EXPECT_FLOAT_EQ(r.width, row.expected.width);
        EXPECT_FLOAT_EQ(r.height, row.expected.height);
    }
}

// The two numberings differ: no display choice yields engine mode 1, so a choice must not be used
// as an engine mode directly. Choices outside 0 to 2 give -1.
TEST(DisplayModes, MapToEngineModes) {
    EXPECT_EQ(qel::engine_mode_of(0), 0);  // Luminosity
    EXPECT_EQ(qel::engine_mode_of(1), 2);  // Saturation 1
    EXPECT_EQ(qel::engine_mode_of(2), 3);  // Saturation 2
    EXPECT_EQ(qel::engine_mode_of(3), -1);
    EXPECT_EQ(qel::engine_mode_of(-1), -1);
}

TEST(DisplayModes, RebuildStoresTheEngineModeAndLeavesOthersAlone) {
    qel::MainView view;
    for (int mode : {0, 1, 2}) {
        view.display_mode = mode;
        view.rebuild_tintara();  // no runtime: the table is computed, nothing is uploaded
        EXPECT_EQ(view.settings.mode, qel::engine_mode_of(mode));
        EXPECT_EQ(view.table_data.size(), 4096u);
    }
    // The loop ended with choice 2, which stored engine mode 3. Choice 7 maps to -1, and that
    // value must not reach the settings.
    view.display_mode = 7;
    view.rebuild_tintara();
    EXPECT_EQ(view.settings.mode, 3) << "an unknown choice keeps the mode";
}

// The limit belongs to the dimmed side: 1999 ms is still live, 2000 ms is not.
TEST(PictureTint, DimsNetworkSourcesAfterTwoSecondsOfSilence) {
    EXPECT_EQ(qel::picture_tint(ConnectDevice::Transmitter, true, 0), qel::k_tint_live);
    EXPECT_EQ(qel::picture_tint(ConnectDevice::Transmitter, true, 1999), qel::k_tint_live);
    EXPECT_EQ(qel::picture_tint(ConnectDevice::Transmitter, true, 2000), qel::k_tint_dimmed);
    EXPECT_EQ(qel::picture_tint(ConnectDevice::Ofx, true, 5000), qel::k_tint_dimmed);
    // The age of -1 is below the limit, so the dimming here comes from the missing subscriber and
    // not from the elapsed time.
    EXPECT_EQ(qel::picture_tint(ConnectDevice::Ofx, false, -1), qel::k_tint_dimmed) << "no subscriber";
    // 50 is 0x32, repeated in the three colour bytes, while the top byte stays 0xFF.
    EXPECT_EQ(qel::k_tint_dimmed, 0xFF323232u) << "each channel times 50/255, alpha kept";
}

TEST(PictureTint, ScreenCaptureIsNeverDimmed) {
    EXPECT_EQ(qel::picture_tint(ConnectDevice::ScreenCapture, false, -1), qel::k_tint_live);
    EXPECT_EQ(qel::picture_tint(ConnectDevice::ScreenCapture, true, 100000), qel::k_tint_live);
}

TEST(NetworkSources, IdentifiersAndMessages) {
    const qel::network_source* ofx = qel::network_source_of(ConnectDevice::Ofx);
    const qel::network_source* transmit = qel::network_source_of(ConnectDevice::Transmitter);
    // Both pointers are asserted before use, because a device that is not a network source yields
    // null, as the last two checks show.
    ASSERT_TRUE(ofx && transmit);
    EXPECT_STREQ(ofx->id, "qel");
    EXPECT_STREQ(ofx->error_word, "OpenFX");
    EXPECT_STREQ(transmit->id, "qel_transmit");
    EXPECT_STREQ(transmit->error_word, "Transmitter");
    EXPECT_EQ(qel::network_source_of(ConnectDevice::ScreenCapture), nullptr);
    EXPECT_EQ(qel::network_source_of(ConnectDevice::None), nullptr);
}

TEST(MainViewState, ValuesAtConstruction) {
    qel::MainView view;
    EXPECT_EQ(view.device, ConnectDevice::None);
    EXPECT_EQ(view.selected_device, ConnectDevice::Ofx);
    EXPECT_TRUE(view.show_menu_bar);
    EXPECT_TRUE(view.show_scale);
    EXPECT_EQ(view.capture_fps, 30);
    EXPECT_EQ(view.current_preset, 0);
    EXPECT_FLOAT_EQ(view.settings.opacity, 1.0f);
    // Id 0 means that no texture exists yet; a view can be constructed without a window or a
    // graphics runtime.
    EXPECT_EQ(view.frame_texture.id, 0u);
    EXPECT_EQ(view.pool.free_count(), 16u);
    view.disconnect();  // twice is harmless with nothing connected
    view.disconnect();
    EXPECT_EQ(view.device, ConnectDevice::None);
}

// A pass runs only the actions that were queued before it began. The nested one waits for the
// second pass, so an action that queues itself again cannot keep one pass going forever. The third
// pass shows that finished actions are gone from the list.
TEST(ActionList, RunsOnceInOrderAndAnActionMayQueueAnother) {
    qel::MainView view;
    std::vector<int> ran;
    view.queue_on_main_thread([&] { ran.push_back(1); });
    view.queue_on_main_thread([&] {
        ran.push_back(2);
        view.queue_on_main_thread([&] { ran.push_back(3); });  // must not deadlock
    });
    view.run_main_thread_actions();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    view.run_main_thread_actions();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3})) << "the queued action runs on the next pass";
    view.run_main_thread_actions();
    EXPECT_EQ(ran.size(), 3u);
}

TEST(ActionList, QueueingFromOtherThreads) {
    qel::MainView view;
    // A plain int is enough: the four threads only queue the increments, and all 4 * 100 of them
    // run on this thread after the joins. The check therefore fails if concurrent queueing loses
    // an entry.
    int count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) view.queue_on_main_thread([&] { ++count; });
        });
    for (auto& t : threads) t.join();
    view.run_main_thread_actions();
    EXPECT_EQ(count, 400);
}

TEST(MessageDialogs, TwoErrorsShowInOneDialogAndCloseInOrder) {
    qel::MainView view;
    std::vector<std::string> closed;
    view.queue_error_msg("first text", "First", [&] { closed.push_back("first"); });
    view.queue_error_msg("second text", "Second", [&] { closed.push_back("second"); });
    // The dialog text joins the message texts in queue order, each followed by a blank line; the
    // titles are not part of it.
    EXPECT_EQ(qel::MainView::dialog_text(view.error_messages), "first text\n\nsecond text\n\n");
    // The last argument is the number of messages the dialog showed, counted from the front of the
    // queue.
    qel::MainView::close_shown_messages(view.error_messages, view.error_mutex, 2);
    EXPECT_EQ(closed, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(view.error_messages.empty());
}

TEST(MessageDialogs, ButtonRemovesOnlyTheMessagesItShowed) {
    qel::MainView view;
    int shown_closed = 0, later_closed = 0;
    view.queue_info_msg("shown", "", [&] { ++shown_closed; });
    // The count is taken before the second message arrives, as a dialog would do when building its
    // text. Closing by this count, and not by the size at the moment of the click, keeps a message
    // the user has not seen and leaves its callback uncalled.
    const std::size_t shown = view.info_messages.size();  // the dialog's text was built from these
    view.queue_info_msg("queued after the text was built", "", [&] { ++later_closed; });
    qel::MainView::close_shown_messages(view.info_messages, view.info_mutex, shown);
    EXPECT_EQ(shown_closed, 1);
    EXPECT_EQ(later_closed, 0);
    ASSERT_EQ(view.info_messages.size(), 1u);
    EXPECT_EQ(view.info_messages.front().text, "queued after the text was built");
}

TEST(MessageDialogs, CallbackMayQueueAnotherMessage) {
    qel::MainView view;
    // The callback adds to the very queue that is being closed, guarded by the mutex handed to
    // close_shown_messages(). That call must therefore not hold the mutex while callbacks run, and
    // must remove "one" without taking "two" along.
    view.queue_error_msg("one", "E", [&] { view.queue_error_msg("two", "E", nullptr); });
    qel::MainView::close_shown_messages(view.error_messages, view.error_mutex, 1);
    ASSERT_EQ(view.error_messages.size(), 1u);
    EXPECT_EQ(view.error_messages.front().text, "two");
}
