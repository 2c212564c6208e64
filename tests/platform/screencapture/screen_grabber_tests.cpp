// Screen list and captures of the X server: exact bytes with and without MIT-SHM, refused rectangles, no
// display.
#include "platform/screencapture/screen_grabber.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <optional>
#include <string>
#include <vector>

#include "kwel/core/logger.h"
#include "tests/support/colour_window.h"
#include "tests/support/env_override.h"
#include "tests/support/private_xvfb.h"

namespace {

using kwel::platform::screencapture::image_view;
using kwel::platform::screencapture::screen_grabber;

// One 320 x 240 screen, with or without the shared-memory extension.
class SingleScreen : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running, so no test reaches a
        // capture without a server.
        if (server_.display().empty()) GTEST_SKIP() << "Xvfb could not start";
        // The display name is known only once the server has started, so the override is set here
        // and not while the fixture is built.
        display_.emplace("DISPLAY", server_.display());
    }
    static std::vector<std::string> server_args(bool with_shm) {
        std::vector<std::string> args{"-screen", "0", "320x240x24"};
        if (!with_shm) args.insert(args.end(), {"-extension", "MIT-SHM"});
        return args;
    }

    // Declared before display_ on purpose: members are destroyed in reverse order, so the DISPLAY
    // override goes away before the server it points to.
    test_support::private_xvfb server_{server_args(GetParam())};
    std::optional<test_support::env_override> display_;
};

TEST_P(SingleScreen, ListsTheRootWhenXineramaIsOff) {
    screen_grabber grabber;
    const auto screens = grabber.screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].x, 0);
    EXPECT_EQ(screens[0].y, 0);
    EXPECT_EQ(screens[0].width, 320);
    EXPECT_EQ(screens[0].height, 240);
}

TEST_P(SingleScreen, CapturesBlueGreenRedAsTheServerStoresThem) {
    test_support::colour_window window(10, 20, 30, 16, 0x0a0b0c);
    ASSERT_TRUE(window.ok());
    screen_grabber grabber;
    ASSERT_FALSE(grabber.screens().empty());  // opens the connection the captures keep
    // Twice: the second pass reuses the connection and the shared segment.
    for (int pass = 0; pass < 2; ++pass) {
        image_view image;
        // The window covers x 10 to 39 and y 20 to 35. The rectangle covers x 12 to 36 and y 22 to
        // 31, so each captured pixel must have the window's colour. The second pass is one pixel
        // narrower, which would expose a width or row length kept from the first.
        ASSERT_TRUE(grabber.capture(12, 22, 25 - pass, 10, image));
        EXPECT_EQ(image.width, 25 - pass);
        EXPECT_EQ(image.height, 10);
        EXPECT_EQ(image.bytes_per_pixel, 4);
        EXPECT_EQ(image.bytes_per_row, 4 * image.width);
        EXPECT_FALSE(image.has_alpha);
        for (int r = 0; r < image.height; ++r) {
            for (int j = 0; j < image.width; ++j) {
                // Colour 0x0a0b0c is stored lowest byte first: blue 0x0c, green 0x0b, red 0x0a.
                // The fourth byte is not checked because the image reports no alpha.
                const uint8_t* p = image.bytes + r * image.bytes_per_row + j * 4;
                ASSERT_EQ(p[0], 0x0c) << r << "," << j;
                ASSERT_EQ(p[1], 0x0b) << r << "," << j;
                ASSERT_EQ(p[2], 0x0a) << r << "," << j;
            }
        }
    }
}

TEST_P(SingleScreen, RefusesRectanglesOutsideTheRootAndKeepsWorking) {
    struct rect {
        int x, y, width, height;
    };
    // The limits are exact: 316 + 5 = 321 is one past the width and 236 + 5 = 241 one past the
    // height. The two rows with 2147483647 make x + width overflow an int, so a plain sum compared
    // with 320 could wrap to a negative number and be accepted.
    const rect refused[] = {{-1, 0, 5, 5},  {0, -1, 5, 5},         {0, 0, 0, 5},         {0, 0, 5, 0},
                            {0, 0, -5, 5},  {316, 0, 5, 5},        {0, 236, 5, 5},       {0, 0, 321, 1},
                            {0, 0, 1, 241}, {2147483647, 0, 1, 1}, {1, 1, 2147483647, 1}};
    screen_grabber grabber;
    ASSERT_FALSE(grabber.screens().empty());
    for (const auto& r : refused) {
        image_view image;
        EXPECT_FALSE(grabber.capture(r.x, r.y, r.width, r.height, image))
            << r.x << "," << r.y << "," << r.width << "," << r.height;
    }
    image_view image;
    // 315 + 5 = 320 and 235 + 5 = 240 end exactly on the root's edges, so this must succeed, and
    // on the same grabber that has just refused every rectangle above.
    ASSERT_TRUE(grabber.capture(315, 235, 5, 5, image));
    EXPECT_EQ(image.width, 5);
}

INSTANTIATE_TEST_SUITE_P(SharedMemory, SingleScreen, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "shm" : "plain"; });

TEST(ScreenGrabberWithoutDisplay, FailsEveryPassAndLogsOnce) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    auto saved = kwel::core::s_logger;
    kwel::core::s_logger = std::make_shared<spdlog::logger>("capture_test", sink);
    {
        // The inner block ends the grabber's life while the test logger is still installed, so
        // messages from its destructor would be counted too.
        test_support::env_override none("DISPLAY", ":1999");
        screen_grabber grabber;
        EXPECT_TRUE(grabber.screens().empty());
        for (int pass = 0; pass < 5; ++pass) {
            image_view image;
            EXPECT_FALSE(grabber.capture(0, 0, 1, 1, image));
        }
    }
    kwel::core::s_logger = saved;
    const auto lines = sink->last_formatted();
    int cannot_open = 0;
    for (const auto& line : lines)
        cannot_open += line.find("the display cannot be opened") != std::string::npos;
    // One screens() call and five captures fail, six attempts in all, yet the message may appear
    // once.
    EXPECT_EQ(cannot_open, 1);
}

}  // namespace
