// Tests of the runtime globals: the main thread, the attached record, the background flag.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "kwel/system/globals.h"

namespace sys = kwel::system;

TEST(Globals, MainThreadIsTheRecordedOneOnly) {
    // No main thread is recorded yet, so even the thread running the test is not the main one.
    EXPECT_FALSE(sys::is_main_thread());
    // Starts as true so that a thread that failed to write its answer would fail the test.
    bool other_before = true;
    std::thread([&] { other_before = sys::is_main_thread(); }).join();
    EXPECT_FALSE(other_before);

    sys::get_globals()->main_thread = pthread_self();
    EXPECT_TRUE(sys::is_main_thread());
    bool other_after = true;
    std::thread([&] { other_after = sys::is_main_thread(); }).join();
    EXPECT_FALSE(other_after);
    // The record outlives this test, so it is cleared for whatever runs next in the process.
    sys::get_globals()->main_thread = pthread_t{};
}

TEST(Globals, AttachedRecordIsUsedWhileOwnRecordStaysReachable) {
    sys::system_globals_context other;
    other.main_thread = pthread_self();
    sys::g_current_globals = &other;
    EXPECT_EQ(sys::get_globals(), &other);
    EXPECT_EQ(sys::get_globals_context(), &sys::g_main_globals);
    EXPECT_TRUE(sys::is_main_thread());
    // The attached record is a local variable, so it must be detached before the test returns.
    sys::g_current_globals = nullptr;
    EXPECT_EQ(sys::get_globals(), &sys::g_main_globals);
}

TEST(Globals, BackgroundFlagAndOsErrorText) {
    sys::set_app_backgrounded(true);
    EXPECT_TRUE(sys::is_app_backgrounded());
    sys::set_app_backgrounded(false);
    EXPECT_FALSE(sys::is_app_backgrounded());
    // Set right before the call, since other library calls may overwrite errno.
    errno = ENOENT;
    EXPECT_STREQ(sys::get_last_os_error(), std::strerror(ENOENT));
}
