// Screen-capture source: settings clamps, capture rectangle, exact captured colours, pacing and failures.
#include "remote/screen_capture_source.h"

#include "remote/display_info.h"
#include "tests/support/colour_window.h"
#include "tests/support/env_override.h"
#include "tests/support/private_xvfb.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Settings = qel::ScreenCaptureSource::CaptureSettings;
using Rect = qel::ScreenCaptureSource::Rect;

// A pool that keeps the last finalized frame and counts requests; it can refuse every slot.
class recording_pool : public kwel::network::memory_pool {
public:
    // With refuse set, request still counts the call but hands out no buffer, so frames() stays 0
    // while requests() grows.
    explicit recording_pool(bool refuse = false) : refuse_(refuse) {}

    int request(unsigned char** pixels, std::size_t pixel_bytes, unsigned char** aux, std::size_t aux_bytes,
                bool reserved) override {
        // Passes run in the background after start() while the test thread reads the counters, so
        // request, finalize and the accessors all take this mutex.
        std::lock_guard lock(mutex_);
        // Counted before the refusal check, because the retry test measures how often a refused
        // source asks again.
        ++requests_;
        EXPECT_EQ(aux, nullptr);
        EXPECT_EQ(aux_bytes, 0u);
        EXPECT_FALSE(reserved);
        // A negative slot means that none is free; the caller's pixel pointer is left untouched.
        if (refuse_) return -1;
        // Zeroing the buffer keeps pixels of an earlier pass from satisfying a later colour check.
        // The pointer handed out stays valid until the next request resizes the buffer.
        buffer_.assign(pixel_bytes, 0);
        *pixels = buffer_.data();
        return 0;
    }
    void finalize(int slot, const kwel::network::image_header& header) override {
        std::lock_guard lock(mutex_);
        // request hands out slot 0 and no other, so a different number here would mean the source
        // mixed up its slots.
        EXPECT_EQ(slot, 0);
        ++frames_;
        last_header_.copy_from(header);
        // The source fills buffer_ between request and finalize without holding the lock. Copying
        // it here gives last_pixels() a complete frame that the next request cannot overwrite.
        last_pixels_ = buffer_;
    }
    void cancel(int) override { ADD_FAILURE() << "the capture source never cancels a slot"; }

    int requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<uint8_t> last_pixels() const {
        std::lock_guard lock(mutex_);
        return last_pixels_;
    }
    kwel::network::image_header last_header() const {
        std::lock_guard lock(mutex_);
        return last_header_;
    }

private:
    bool refuse_;
    mutable std::mutex mutex_;
    int requests_ = 0;
    int frames_ = 0;
    std::vector<uint8_t> buffer_;
    std::vector<uint8_t> last_pixels_;
    kwel::network::image_header last_header_;
};

// Polls `done` for up to ten seconds.
template <typename Predicate>
bool wait_for(Predicate done) {
    // The steady clock keeps the deadline right even if the system time is changed during a run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The first pass opens the display, which a busy test server may refuse for a moment: a few attempts.
bool first_capture(qel::ScreenCaptureSource& source) {
    // The pauses add up to at most 20 x 20 ms = 400 ms, on top of the time the passes themselves
    // take.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (source.capture_once(source.current_settings())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// True when every pixel of `rgba` is r, g, b, 255.
bool all_pixels_are(const std::vector<uint8_t>& rgba, uint8_t r, uint8_t g, uint8_t b) {
    // Without this an empty frame would pass, since the loop below would find no wrong pixel.
    if (rgba.empty()) return false;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        if (rgba[i] != r || rgba[i + 1] != g || rgba[i + 2] != b || rgba[i + 3] != 255) return false;
    }
    return true;
}

// A private Xvfb with a 1920 x 1080 and a 640 x 480 screen joined by Xinerama (Xvfb puts both at the origin).
class TwoScreens : public testing::Test {
protected:
    void SetUp() override {
        // The skip returns before source_ is filled, and GoogleTest then leaves out the test body,
        // so the tests may dereference source_ without a check.
        if (server_.display().empty()) GTEST_SKIP() << "Xvfb with Xinerama could not start";
        // DISPLAY has to name the private server before the source is created and before a test
        // queries the displays.
        display_.emplace("DISPLAY", server_.display());
        source_.emplace(pool_);
    }

    // Members are destroyed in reverse order: the source goes first, then the pool it writes to,
    // then the DISPLAY override, and the server last. Keep this order when adding members.
    test_support::private_xvfb server_{
        {"+xinerama", "-screen", "0", "1920x1080x24", "-screen", "1", "640x480x24"}};
    std::optional<test_support::env_override> display_;
    recording_pool pool_;
    std::optional<qel::ScreenCaptureSource> source_;
};

TEST_F(TwoScreens, ListsBothScreensInOrder) {
    // The list holds two pairs per display, origin then size, so display i has its origin at index
    // 2i and its size at 2i + 1.
    const std::vector<std::pair<int, int>> expected{{0, 0}, {1920, 1080}, {0, 0}, {640, 480}};
    EXPECT_EQ(qel::DisplayInfo::get_display_info(), expected);
    EXPECT_EQ(source_->display_count(), 2);
}

TEST_F(TwoScreens, SettersClamp) {
    struct setter_case {
        const char* what;
        void (*apply)(qel::ScreenCaptureSource&);
        Settings expected;
    };
    const setter_case cases[] = {
        {"defaults", [](qel::ScreenCaptureSource&) {}, {0, 0, 0, 0, 0, 30}},
        {"fps 500", [](qel::ScreenCaptureSource& s) { s.set_fps(500); }, {0, 0, 0, 0, 0, 240}},
        {"fps -3", [](qel::ScreenCaptureSource& s) { s.set_fps(-3); }, {0, 0, 0, 0, 0, 0}},
        {"fps 60", [](qel::ScreenCaptureSource& s) { s.set_fps(60); }, {0, 0, 0, 0, 0, 60}},
        {"display 7", [](qel::ScreenCaptureSource& s) { s.set_display(7); }, {1, 0, 0, 0, 0, 30}},
        {"display -2", [](qel::ScreenCaptureSource& s) { s.set_display(-2); }, {0, 0, 0, 0, 0, 30}},
        {"crop -5 10 0 0",
         [](qel::ScreenCaptureSource& s) { s.set_crop(-5, 10, 0, 0); },
         {0, 0, 10, 0, 0, 30}},
        {"crop all negative",
         [](qel::ScreenCaptureSource& s) { s.set_crop(-1, -2, -3, -4); },
         {0, 0, 0, 0, 0, 30}},
    };
    qel::ScreenCaptureSource& source = *source_;
    for (const auto& c : cases) {
        // Each case starts from the same settings, so a value left by the case before cannot hide
        // a setter that does nothing. The expected rows assume this start: display 0, no margins,
        // 30 fps.
        source.set_display(0);
        source.set_crop(0, 0, 0, 0);
        source.set_fps(30);
        c.apply(source);
        const Settings s = source.current_settings();
        const std::array got{s.display, s.margin_left, s.margin_top, s.margin_right, s.margin_bottom, s.fps};
        const std::array want{c.expected.display,      c.expected.margin_left,   c.expected.margin_top,
                              c.expected.margin_right, c.expected.margin_bottom, c.expected.fps};
        EXPECT_EQ(got, want) << c.what;
    }
}

TEST_F(TwoScreens, ResolvesTheCaptureRectangle) {
    struct rect_case {
        Settings settings;
        Rect expected;
    };
    // Settings are display, left, top, right, bottom, fps. In the second row the width is 1920 -
    // 100 - 20 = 1800 and the height 1080 - 50 - 30 = 1000. A left margin of 5000 is cut to 1919,
    // so one column remains. Display 9 resolves to the last screen and -4 to the first. The last
    // row uses the smallest int, where plain subtraction from the width would overflow.
    const rect_case cases[] = {
        {{0, 0, 0, 0, 0, 30}, {0, 0, 1920, 1080}},
        {{0, 100, 50, 20, 30, 30}, {100, 50, 1800, 1000}},
        {{0, 5000, 0, 5000, 0, 30}, {1919, 0, 1, 1080}},
        {{0, 0, 5000, 0, 5000, 30}, {0, 1079, 1920, 1}},
        {{0, -7, -7, -7, -7, 30}, {0, 0, 1920, 1080}},
        {{0, 0, 0, 1920, 1080, 30}, {0, 0, 1, 1}},
        {{1, 10, 20, 30, 40, 30}, {10, 20, 600, 420}},
        {{9, 0, 0, 0, 0, 30}, {0, 0, 640, 480}},
        {{1, 5000, 0, 0, 5000, 30}, {639, 0, 1, 1}},
        {{-4, 0, 0, 0, 0, 30}, {0, 0, 1920, 1080}},
        {{0, 0, 0, -2147483647 - 1, 0, 30}, {0, 0, 1920, 1080}},
    };
    for (const auto& c : cases) {
        // The settings go in directly, past the clamping setters, so this checks that resolve_rect
        // limits raw values itself.
        const Rect r = source_->resolve_rect(c.settings);
        EXPECT_EQ(r, c.expected) << "display " << c.settings.display << " margins " << c.settings.margin_left
                                 << "," << c.settings.margin_top << "," << c.settings.margin_right << ","
                                 << c.settings.margin_bottom << " gave " << r.x << "," << r.y << ","
                                 << r.width << "," << r.height;
    }
}

TEST_F(TwoScreens, CapturesTheSecondScreenInExactColour) {
    test_support::colour_window window(100, 50, 40, 30, 0x123456);
    ASSERT_TRUE(window.ok());
    source_->set_display(1);
    // The right margin is 640 - 135 = 505, which leaves columns 105 to 134, and the bottom margin
    // 480 - 75 = 405 leaves rows 55 to 74. That 30 x 20 area lies inside the window, clear of its
    // edges.
    source_->set_crop(105, 55, 640 - 135, 480 - 75);
    ASSERT_TRUE(first_capture(*source_));

    const auto header = pool_.last_header();
    EXPECT_EQ(header.width, 30u);
    EXPECT_EQ(header.height, 20u);
    EXPECT_EQ(header.bytes_per_pixel, 4u);
    EXPECT_TRUE(header.is_valid_id());
    EXPECT_EQ(header.pixel_format, kwel::network::pixel_format::RGB8U);
    EXPECT_EQ(header.source_pixel_format, kwel::network::pixel_format::RGB8U);
    EXPECT_EQ(header.flags, kwel::network::frame_flags{});
    EXPECT_EQ(header.buf_size, 0);
    EXPECT_EQ(header.metadata_count, 0);
    EXPECT_EQ(header.payload_size(), 30u * 20u * 4u);
    EXPECT_EQ(pool_.last_pixels().size(), 30u * 20u * 4u);
    // The three channel values differ, so swapped red and blue would fail here.
    EXPECT_TRUE(all_pixels_are(pool_.last_pixels(), 0x12, 0x34, 0x56));
}

TEST(ScreenCaptureSourceWithoutDisplay, FallsBackToOnePointAndFailsPasses) {
    test_support::env_override none("DISPLAY", ":1999");
    recording_pool pool;
    qel::ScreenCaptureSource source(pool);
    EXPECT_EQ(source.display_count(), 1);
    EXPECT_EQ(source.resolve_rect(source.current_settings()), (Rect{0, 0, 1, 1}));
    source.set_display(3);
    // With no display to open the count is 1, so index 3 is clamped to 0.
    EXPECT_EQ(source.current_settings().display, 0);
    EXPECT_FALSE(source.capture_once(source.current_settings()));
    // The second pass checks that a failed open is reported as a failure again.
    EXPECT_FALSE(source.capture_once(source.current_settings()));
    // The passes fail before asking for a slot, so a missing display does not use up pool slots.
    EXPECT_EQ(pool.requests(), 0);
}

// Tests on the display the test run provides.
class SharedDisplay : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    }

    // Frames per second the source delivers at the given rate on one pixel of display 0, counted over
    // `window` once the first frame arrived (opening the display may take long on a loaded machine).
    static double rate_at(int fps, std::chrono::milliseconds window) {
        recording_pool pool;
        qel::ScreenCaptureSource source(pool);
        // Both margins are far larger than the screen and are clamped, leaving the 1 x 1 rectangle
        // at the origin.
        source.set_crop(0, 0, 1 << 20, 1 << 20);  // one pixel: the pass costs next to nothing
        source.set_fps(fps);
        source.start();
        EXPECT_TRUE(wait_for([&] { return pool.frames() > 0; }));
        // The clock is read before the first count and again after the last, so the elapsed time
        // covers the whole counted interval and a delay between the reads lowers the rate rather
        // than raising it.
        const auto begin = std::chrono::steady_clock::now();
        const int first = pool.frames();
        std::this_thread::sleep_for(window);
        const int last = pool.frames();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
        source.stop();
        EXPECT_LT(source.last_capture_ms.load(), 1000);
        return (last - first) / elapsed.count();
    }
};

TEST_F(SharedDisplay, WindowOfKnownColourGivesExactBytes) {
    test_support::colour_window window(200, 150, 48, 32, 0xc08040);
    ASSERT_TRUE(window.ok());
    recording_pool pool;
    qel::ScreenCaptureSource source(pool);
    const auto info = qel::DisplayInfo::get_display_info();
    ASSERT_GE(info.size(), 2u);
    // With display 0 at the origin, the window position and the crop margins use the same
    // coordinates.
    ASSERT_EQ(info[0], std::make_pair(0, 0));
    // The area runs from x 204 to 243 and y 154 to 177: 40 x 24 pixels, four in from each edge of
    // the 48 x 32 window.
    source.set_crop(204, 154, info[1].first - 244, info[1].second - 178);
    // Other tests may open windows on the same server: raise ours and try again a few times.
    ASSERT_TRUE(first_capture(source));
    bool exact = all_pixels_are(pool.last_pixels(), 0xc0, 0x80, 0x40);
    for (int attempt = 0; attempt < 20 && !exact; ++attempt) {
        window.raise();
        ASSERT_TRUE(source.capture_once(source.current_settings()));
        exact = all_pixels_are(pool.last_pixels(), 0xc0, 0x80, 0x40);
    }
    EXPECT_TRUE(exact);
    EXPECT_EQ(pool.last_header().width, 40u);
    EXPECT_EQ(pool.last_header().height, 24u);
}

TEST_F(SharedDisplay, PacesPassesToTheRate) {
    const double at_20 = rate_at(20, std::chrono::milliseconds(1000));
    // The bounds around 20 are wide so that a loaded machine does not fail the test.
    EXPECT_GE(at_20, 8.0);
    EXPECT_LE(at_20, 30.0);
    const double unpaced = rate_at(0, std::chrono::milliseconds(300));
    // A rate of 0 means no pacing. Comparing with the measured paced rate, not a fixed number,
    // lets the check hold on slow machines too.
    EXPECT_GT(unpaced, 2 * at_20);
}

TEST_F(SharedDisplay, NoFreeSlotFailsThePassAndRetriesAfterAPause) {
    recording_pool refusing(true);
    qel::ScreenCaptureSource source(refusing);
    EXPECT_FALSE(first_capture(source));
    // At least one, not 20, because some of the attempts may fail at opening the display, before a
    // slot is requested.
    EXPECT_GE(refusing.requests(), 1);
    EXPECT_EQ(refusing.frames(), 0);
    source.set_fps(0);
    source.start();
    const int before = refusing.requests();
    // Waiting for a new request keeps the start-up time of the background passes out of the count
    // below.
    ASSERT_TRUE(wait_for([&] { return refusing.requests() > before; }));
    const int first = refusing.requests();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int attempts = refusing.requests() - first;
    source.stop();
    // About one attempt per 50 ms, not a busy loop.
    EXPECT_GE(attempts, 3);
    // 500 ms at 50 ms each gives about 10 attempts; the range allows for slow scheduling, while a
    // busy loop would go far beyond 15.
    EXPECT_LE(attempts, 15);
    EXPECT_EQ(refusing.frames(), 0);
}

TEST_F(SharedDisplay, StartsTwiceAndRestarts) {
    recording_pool pool;
    qel::ScreenCaptureSource source(pool);
    source.set_fps(0);
    source.start();
    // A second start, like the second stop below, must be harmless.
    source.start();
    EXPECT_TRUE(wait_for([&] { return pool.frames() > 0; }));
    source.stop();
    source.stop();
    // Read after stop() has returned, so the unchanged count 20 ms later shows that no pass is
    // still running.
    const int first = pool.frames();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pool.frames(), first);
    source.start();
    EXPECT_TRUE(wait_for([&] { return pool.frames() > first; }));
    source.stop();
}

}  // namespace
