// Tests of the platform information: size texts, CPU brand names, CPU and memory texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kwel/system/platform_info.h"

namespace sys = kwel::system;

// A size moves to the next unit only when it exceeds 1024, so 1024 bytes stay in B and 1025 is the
// first size in KB. The returned length leaves out the terminating zero.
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

// The expected names lose the (R) and (TM) marks, model numbers such as 9 and 5950X, and all text
// from the word CPU on, so a brand that starts with CPU leaves an empty name.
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

// Both texts depend on the machine running the test, so the checks cover only their form: a unit
// letter, a size above zero, no leftover mark.
TEST(PlatformInfo, CpuAndMemoryTexts) {
    const std::string memory = sys::info::memory();
    EXPECT_NE(memory.find("B"), std::string::npos);
    EXPECT_NE(memory, "0.00 B");
    const std::string cpu = sys::info::cpu();
    EXPECT_EQ(cpu.find("(R)"), std::string::npos);
    EXPECT_LT(cpu.size(), 128u);
}
