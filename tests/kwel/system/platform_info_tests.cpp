// Tests of the runtime globals and the platform information helpers.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "kwel/core/thread_name.h"
#include "kwel/system/globals.h"
#include "kwel/system/platform_info.h"

namespace sys = kwel::system;

TEST(Globals, MainThreadIsTheRecordedOneOnly) {
    EXPECT_FALSE(sys::is_main_thread());
    bool other_before = true;
    std::thread([&] { other_before = sys::is_main_thread(); }).join();
    EXPECT_FALSE(other_before);

    sys::get_globals()->main_thread = pthread_self();
    EXPECT_TRUE(sys::is_main_thread());
    bool other_after = true;
    std::thread([&] { other_after = sys::is_main_thread(); }).join();
    EXPECT_FALSE(other_after);
    sys::get_globals()->main_thread = pthread_t{};
}

TEST(Globals, AttachedRecordIsUsedWhileOwnRecordStaysReachable) {
    sys::system_globals_context other;
    other.main_thread = pthread_self();
    sys::g_current_globals = &other;
    EXPECT_EQ(sys::get_globals(), &other);
    EXPECT_EQ(sys::get_globals_context(), &sys::g_main_globals);
    EXPECT_TRUE(sys::is_main_thread());
    sys::g_current_globals = nullptr;
    EXPECT_EQ(sys::get_globals(), &sys::g_main_globals);
}

TEST(Globals, BackgroundFlagAndOsErrorText) {
    sys::set_app_backgrounded(true);
    EXPECT_TRUE(sys::is_app_backgrounded());
    sys::set_app_backgrounded(false);
    EXPECT_FALSE(sys::is_app_backgrounded());
    errno = ENOENT;
    EXPECT_STREQ(sys::get_last_os_error(), std::strerror(ENOENT));
}

TEST(PlatformInfo, HumanSize) {
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0.00 B"},
        {1024, "1024.00 B"},
        {1025, "1.00 KB"},
        {1572864, "1.50 MB"},
        {(1ull << 30) + (1ull << 29), "1.50 GB"},
        {3ull << 40, "3.00 TB"},
        // The shifts drop low bits before the division.
        {(1ull << 20) + 1023, "1.00 MB"},
    };
    for (const auto& c : cases) {
        char buffer[32];
        const int n = sys::human_size(c.bytes, buffer, sizeof(buffer));
        EXPECT_STREQ(buffer, c.text) << c.bytes;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
    }
}

TEST(PlatformInfo, BrandNames) {
    const struct {
        const char* brand;
        const char* name;
    } cases[] = {
        {"Intel(R) Core(TM) i9-9880H CPU @ 2.30GHz", "Intel Core i9"},
        {"Apple M1 Pro", "Apple M1 Pro"},
        {"AMD Ryzen 9 5950X 16-Core Processor", "AMD Ryzen Core Processor"},
        {"CPU something", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sys::parse_brand_name(c.brand), c.name) << c.brand;
}

TEST(PlatformInfo, CpuAndMemoryTexts) {
    const std::string memory = sys::info::memory();
    EXPECT_NE(memory.find("B"), std::string::npos);
    EXPECT_NE(memory, "0.00 B");
    const std::string cpu = sys::info::cpu();
    EXPECT_EQ(cpu.find("(R)"), std::string::npos);
    EXPECT_LT(cpu.size(), 128u);
}

TEST(PlatformInfo, ThreadNameGoesThroughTheCoreHelper) {
    std::string full;
    char os_name[16] = {};
    std::thread([&] {
        sys::set_thread_name("kwel::system::texture_uploader");
        full = kwel::core::utils::current_thread_name();
        pthread_getname_np(pthread_self(), os_name, sizeof(os_name));
    }).join();
    EXPECT_EQ(full, "kwel::system::texture_uploader");
    EXPECT_STREQ(os_name, "tex_uploader");
}

TEST(PlatformInfo, SleepPreventionHoldsOneInhibitorOfEachKind) {
    sys::set_prevent_system_sleep(false);  // nothing held: nothing happens
    EXPECT_FALSE(sys::is_preventing_system_sleep());
    sys::set_prevent_system_sleep(true);
    const bool held = sys::is_preventing_system_sleep();
    sys::set_prevent_system_sleep(true);
    EXPECT_EQ(sys::is_preventing_system_sleep(), held);
    sys::set_prevent_system_sleep(false);
    EXPECT_FALSE(sys::is_preventing_system_sleep());
}
