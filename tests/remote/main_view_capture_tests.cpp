// Tests of the viewer's screen-capture choices: the clamps of the display index and the unset edges, the
// edges kept in order by the sliders, and the edge-to-margin table pushed to the capture source.
#include <gtest/gtest.h>

#include <vector>

#include "remote/main_view.h"
#include "remote/screen_capture_source.h"

namespace {

using displays = std::vector<std::pair<int, int>>;

// One 1440 x 900 display at the origin and a 1920 x 1080 one to its right.
const displays k_two = {{0, 0}, {1440, 900}, {1440, 0}, {1920, 1080}};

TEST(CaptureChoices, ClampTheDisplayAndFillUnsetEdges) {
    const struct {
        int display, right, bottom;
        int want_display, want_right, want_bottom;
    } table[] = {
        {0, 0, 0, 0, 1440, 900},     // unset edges: the whole display
        {7, 0, 0, 1, 1920, 1080},    // a removed display: the last one
        {-3, 0, 0, 0, 1440, 900},    // negative: the first
        {1, 800, 600, 1, 800, 600},  // set edges stay
        {1, 0, 600, 1, 1920, 600},
    };
    for (const auto& row : table) {
        qel::MainView view;
        view.capture_displays = k_two;
        view.capture_display = row.display;
        view.crop_right = row.right;
        view.crop_bottom = row.bottom;
        ASSERT_TRUE(view.normalise_capture_choices());
        EXPECT_EQ(view.capture_display, row.want_display);
        EXPECT_EQ(view.crop_right, row.want_right);
        EXPECT_EQ(view.crop_bottom, row.want_bottom);
    }
    qel::MainView empty;
    EXPECT_FALSE(empty.normalise_capture_choices()) << "no display";
}

TEST(CaptureChoices, SlidersKeepTheEdgesInOrder) {
    int left = 500, right = 300;
    qel::MainView::keep_edges_ordered(left, right, true);  // "Left " dragged past the right edge
    EXPECT_EQ(right, 500);
    left = 500, right = 300;
    qel::MainView::keep_edges_ordered(left, right, false);  // "Right " typed below the left edge
    EXPECT_EQ(left, 300);
    left = 100, right = 300;
    qel::MainView::keep_edges_ordered(left, right, true);
    EXPECT_EQ(left, 100);
    EXPECT_EQ(right, 300);
}

TEST(CaptureChoices, EdgesBecomeMarginsOfTheSource) {
    const struct {
        int left, top, right, bottom;
        int margins[4];
    } table[] = {
        {0, 0, 1440, 900, {0, 0, 0, 0}},  // the full display
        {100, 50, 1420, 870, {100, 50, 20, 30}},
        {0, 0, 0, 0, {0, 0, 0, 0}},        // unset edges select the full display
        {0, 0, 2000, 1000, {0, 0, 0, 0}},  // edges beyond the display: margins raised to 0
    };
    for (const auto& row : table) {
        qel::MainView view;
        view.capture_displays = {{0, 0}, {1440, 900}};
        view.crop_left = row.left;
        view.crop_top = row.top;
        view.crop_right = row.right;
        view.crop_bottom = row.bottom;
        view.capture_fps = 500;
        view.capture_source.reset(new qel::ScreenCaptureSource(view.pool));
        view.apply_screen_capture_settings();
        const auto s = view.capture_source->current_settings();
        EXPECT_EQ(s.margin_left, row.margins[0]);
        EXPECT_EQ(s.margin_top, row.margins[1]);
        EXPECT_EQ(s.margin_right, row.margins[2]);
        EXPECT_EQ(s.margin_bottom, row.margins[3]);
        EXPECT_EQ(s.fps, 240) << "the source clamps the rate";
        if (row.right == 0) {
            EXPECT_EQ(view.crop_right, 1440) << "the unset edge now shows the full width";
        }
    }
}

TEST(CaptureChoices, NoSourceMeansNothingToApply) {
    qel::MainView view;
    view.capture_displays = {{0, 0}, {1440, 900}};
    view.apply_screen_capture_settings();
    EXPECT_EQ(view.crop_right, 0) << "without a source the choices stay as they are";
}

}  // namespace
