// tintara-tool's dispatch: a command that meets an exception it does not handle itself ends the run with
// exit 1 and one line, never with an abort.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/home_fixture.h"

namespace {

class ToolDispatch : public TempHome {};

// Under an address-space limit of 4 GiB, the largest chart (32768 x 32768 float RGBA, 16 GiB) cannot be
// allocated, and std::bad_alloc leaves the command.
TEST_F(ToolDispatch, ExceptionLeavingACommandEndsWithExit1AndOneLine) {
    const std::string out = (m_home / "chart.raw").string();
    std::string output;
    const int status =
        test_support::run_to_end({"/bin/sh", "-c", "ulimit -v 4194304 && exec \"$0\" \"$@\"",
                                  test_support::tool_path(), "chart", "--size", "32768x32768", "-o", out},
                                 output);
    EXPECT_EQ(status, 1) << output;
    EXPECT_EQ(output, "tintara-tool: chart: not enough memory\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
