// Shell commands with administrator rights: the quoting of their texts and the runner that executes them.
#pragma once

#include <memory>
#include <string>

namespace qel {

// "'" + path + "'" with every single quote inside replaced by '\''.
std::string shell_quote(const std::string& path);
// The command as a script string literal's content: backslashes doubled, then double quotes escaped.
std::string script_literal(const std::string& command);
// The administrator-rights request of a command: do shell script "<literal>" with administrator privileges.
std::string admin_script(const std::string& command);

class privileged_runner {
public:
    virtual ~privileged_runner() = default;
    // Runs one shell command with administrator rights: its exit status, 0 for success; a failure (refused,
    // not started, a non-zero status) is logged, and one that has no status of the command's answers -1.
    virtual int run(const std::string& command) = 0;
};

// The Linux runner: pkexec with /bin/sh -c COMMAND as an argument vector; fails (logged) without pkexec.
std::unique_ptr<privileged_runner> make_pkexec_runner();

// The runner the installer uses; the pkexec runner unless replaced (tests).
privileged_runner& current_privileged_runner();
void set_privileged_runner(std::unique_ptr<privileged_runner> runner);

// Runs the command through the current runner; its exit status as above.
int run_privileged(const std::string& command);

}  // namespace qel
