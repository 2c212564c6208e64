// Tests of the child-process helpers: arguments reach the child one by one (no shell), output is
// captured, exit statuses come back, a missing program is reported, detached children are reaped.
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <future>

namespace proc = kwel::platform::process;

TEST(Process, ArgumentsReachTheChildUnchangedAndOutputIsCaptured) {
    const auto r = proc::run({"printf", "%s|", "a b", "$(echo no)", "'; rm -rf /'", ""}, true);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "a b|$(echo no)|'; rm -rf /'||");
}

TEST(Process, ExitStatusAndStdinFromDevNull) {
    EXPECT_EQ(proc::run({"sh", "-c", "exit 3"}, false).exit_code, 3);
    const auto r = proc::run({"cat"}, true);  // would block on a terminal; /dev/null ends it at once
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(proc::run({"sh", "-c", "kill -9 $$"}, false).exit_code, -1);
}

TEST(Process, MissingProgramIsReportedNotStarted) {
    const auto r = proc::run({"no-such-program-here"}, true);
    EXPECT_FALSE(r.started);
    EXPECT_NE(r.error.find("no-such-program-here"), std::string::npos);
    EXPECT_FALSE(proc::run({}, false).started);
    EXPECT_FALSE(proc::spawn_detached({"no-such-program-here"}, {}).started);
}

TEST(Process, DetachedChildIsReapedAndReported) {
    std::promise<int> exit_code;
    const auto started = proc::spawn_detached(
        {"sh", "-c", "exit 7"}, [&](const proc::run_result& r) { exit_code.set_value(r.exit_code); });
    ASSERT_TRUE(started.started);
    auto code = exit_code.get_future();
    ASSERT_EQ(code.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(code.get(), 7);
}
