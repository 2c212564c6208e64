// Tests of module loading: libm's cos, a missing symbol, a missing path with its log line and flag.
#include "kwel/core/module_loader.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace core = kwel::core;

// Loads a shared library, looks up symbols in it and unloads it, then checks that failures come
// back as null or a non-zero result rather than a crash.
TEST(ModuleLoader, LoadsLibmAndFindsCos) {
    // Starts as true, so the check for false shows that the load wrote to it, even on success.
    bool flag = true;
    void* libm = core::load_module("libm.so.6", &flag);
    ASSERT_NE(libm, nullptr);
    EXPECT_FALSE(flag);
    auto cosine = reinterpret_cast<double (*)(double)>(core::get_proc_addr(libm, "cos"));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(core::get_proc_addr(libm, "no_such_symbol_here"), nullptr);
    EXPECT_EQ(core::unload_module(libm), 0);
}

TEST(ModuleLoader, MissingPathReturnsNullWithOneErrorLine) {
    LogCapture log;
    bool flag = true;
    EXPECT_EQ(core::load_module("/no/such/library.so", &flag), nullptr);
    EXPECT_FALSE(flag);
    EXPECT_EQ(core::load_module("/no/such/library.so"), nullptr);  // no flag given
    // One line for each of the two failed loads, with or without a flag.
    ASSERT_EQ(log.lines().size(), 2u);
    // rfind with position 0 matches only at the start, so this is a prefix test and the line may
    // carry more text after it.
    EXPECT_EQ(
        log.lines()[0].rfind("error load_module: /no/such/library.so: cannot open shared object file", 0),
        0u);
}

TEST(ModuleLoader, NullHandleIsRefused) {
    EXPECT_EQ(core::get_proc_addr(nullptr, "cos"), nullptr);
    EXPECT_NE(core::unload_module(nullptr), 0);
}
