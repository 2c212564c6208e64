// Tests of the window module's loading: a module that cannot be loaded is a logged failure, never a crash.
#include <gtest/gtest.h>

#include <MetalCPU/presenter.hpp>

#include "tests/support/console_log_capture.h"

namespace {

TEST(WindowModule, MissingModuleIsALoggedFailure) {
    for (const char* module :
         {"libplatform_metal_no_such_window.so", "/nonexistent/libplatform_metal_window.so"}) {
        ConsoleLogCapture log;
        EXPECT_EQ(mtl_cpu::make_window_presenter(nullptr, module), nullptr) << module;
        EXPECT_EQ(log.count("make_window_presenter: cannot load the window module"), 1u) << module;
    }
}

TEST(WindowModule, ModuleWithoutTheEntryPointIsALoggedFailure) {
    // The C library loads but has no presenter entry point.
    ConsoleLogCapture log;
    EXPECT_EQ(mtl_cpu::make_window_presenter(nullptr, "libc.so.6"), nullptr);
    EXPECT_EQ(log.count("has no entry point mtl_cpu_make_window_presenter"), 1u);
}

}  // namespace
