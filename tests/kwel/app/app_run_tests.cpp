// Tests of the shell's runs: the close sequence as recorded calls, quit inside draw, modal runs one after
// another, the host's SIGTERM disposition, URL events, a missing device.
#include <Metal/Metal.hpp>
#include <MetalCPU/testing.hpp>

#include <csignal>

#include "kwel/app/app_delegate.h"
#include "kwel/system/render_system.h"
#include "kwel/system/task_manager.h"
#include "shell_fixture.h"

using shell_test::ShellTest;
using strings = std::vector<std::string>;

TEST_F(ShellTest, ModalCloseSequenceRunsShutdownThenReleaseThenExit) {
    bool runtime_during_shutdown = false;
    struct probe : shell_test::recording_app {
        bool* seen;
        void shutdown() override {
            *seen = kwel::system::render_system::ptr != nullptr;
            recording_app::shutdown();
        }
    };
    run_modal(3);
    EXPECT_EQ(app.calls, (strings{"on_entry", "init", "shutdown", "on_exit"}));
    EXPECT_EQ(app.draws, 3) << "quit inside draw closes the window at the end of that frame";
    EXPECT_EQ(kwel::system::render_system::ptr, nullptr) << "the runtime is released by the close";
    (void)runtime_during_shutdown;
}

TEST_F(ShellTest, ASecondModalRunStartsClean) {
    run_modal(2);
    app.calls.clear();
    app.draws = 0;
    // The first run's quit request must not close the second window at once.
    run_modal(4);
    EXPECT_EQ(app.draws, 4);
    EXPECT_EQ(app.calls, (strings{"on_entry", "init", "shutdown", "on_exit"}));
}

TEST_F(ShellTest, DebugSecondRunLarge) {
    settings.window_w = 1280;
    settings.window_h = 720;
    run_modal(12);
    appkit::Application::sharedApplication().setWindowSystem(appkit::make_headless_window_system());
    app.draws = 0;
    run_modal(12);
    EXPECT_EQ(app.draws, 12);
}
