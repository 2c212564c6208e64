// Quoting of privileged commands, and the Linux runner's refusal without pkexec when not administrator.
#include "config/privileged_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "install_fixture.h"
#include "tests/support/env_override.h"
#include "tests/support/log_capture.h"

namespace {

// The "it's" case shows the rule: a single quote cannot be escaped inside single quotes, so the
// quoted text is closed, an escaped quote added and the text reopened, giving 'it'\''s'. An empty
// path still yields a pair of quotes, so it stays an argument.
TEST(PrivilegedCommandText, ShellQuoteWrapsAndEscapesSingleQuotes) {
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/OFX/Plugins", "'/usr/OFX/Plugins'"},
        {"it's", "'it'\\''s'"},
        {"a \"b\" \\c $(x) `y`", "'a \"b\" \\c $(x) `y`'"},
        {"", "''"},
    };
    for (const auto& [path, quoted] : cases) EXPECT_EQ(qel::shell_quote(path), quoted) << path;
}

TEST(PrivilegedCommandText, ScriptLiteralDoublesBackslashesThenEscapesQuotes) {
    // Backslashes have to be doubled first; done after the quotes, the backslash put before each
    // double quote would be doubled as well and the quote would end the literal.
    EXPECT_EQ(qel::script_literal("rm -rf '/a\\b\"c'"), "rm -rf '/a\\\\b\\\"c'");
    EXPECT_EQ(qel::admin_script("ln -s 'x' 'y'"),
              "do shell script \"ln -s 'x' 'y'\" with administrator privileges");
    // A quoted path with every awkward character survives both layers.
    const auto command = "rm -rf " + qel::shell_quote("/t/it's \"q\" \\b");
    // The shell layer turns the apostrophe into '\'' and the script layer then doubles that new
    // backslash, so undoing the layers in reverse order gives the path back.
    EXPECT_EQ(qel::admin_script(command),
              "do shell script \"rm -rf '/t/it'\\\\''s \\\"q\\\" \\\\b'\" with administrator privileges");
}

TEST(PkexecRunner, WithoutPkexecANonAdministratorFailsWithAReason) {
    LogCapture log;
    {
        test_support::env_override path("PATH", "/nonexistent");
        config_test::as_nobody nobody;
        EXPECT_EQ(qel::make_pkexec_runner()->run("true"), -1);
    }
    EXPECT_EQ(log.count("error Privileged command failed: pkexec not found"), 1);
}

TEST(PkexecRunner, AnAdministratorRunsTheShellItselfAndReportsItsStatus) {
    ASSERT_EQ(geteuid(), 0u) << "the tests run as root";
    LogCapture log;
    EXPECT_EQ(qel::make_pkexec_runner()->run("exit 0"), 0);
    EXPECT_EQ(qel::make_pkexec_runner()->run("exit 3"), 3);
    EXPECT_EQ(log.count("error Privileged command failed: exit status 3"), 1);
}

}  // namespace
