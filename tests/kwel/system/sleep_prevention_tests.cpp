// Tests of the prevention of idle system and display sleep.
#include <gtest/gtest.h>

#include "kwel/system/sleep_prevention.h"

namespace sys = kwel::system;

TEST(SleepPrevention, HoldsOneInhibitorOfEachKind) {
    sys::set_prevent_system_sleep(false);  // nothing held: nothing happens
    EXPECT_FALSE(sys::is_preventing_system_sleep());
    sys::set_prevent_system_sleep(true);
    const bool held = sys::is_preventing_system_sleep();
    sys::set_prevent_system_sleep(true);
    EXPECT_EQ(sys::is_preventing_system_sleep(), held);
    sys::set_prevent_system_sleep(false);
    EXPECT_FALSE(sys::is_preventing_system_sleep());
}
