// Quoting of privileged commands and the pkexec runner (posix_spawn with an argument vector, never a shell of
// ours).
#include "config/privileged_runner.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kwel/core/logger.h"

// Runs a shell command line with administrator rights and reports its exit status. run_privileged
// passes the command to whichever runner sits in runner_slot; the default one starts /bin/sh
// directly when the process is already root and through pkexec otherwise, then blocks until the
// child ends. Paths are quoted with shell_quote before they join a command. The text from
// admin_script only goes to the debug log here and is not executed.
extern char** environ;

namespace qel {

// Between single quotes the shell takes every character literally except the quote itself, so that
// one closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. An empty
// path gives '', still one word.
std::string shell_quote(const std::string& path) {
    std::string out = "'";
    for (char c : path) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Backslashes have to be doubled before quotes are escaped. For a"b the result is a\"b; in the
// other order the new backslash would be doubled too, giving a\\"b, whose quote ends the literal
// early.
std::string script_literal(const std::string& command) {
    std::string doubled;
    for (char c : command) {
        if (c == '\\')
            doubled += "\\\\";
        else
            doubled += c;
    }
    std::string out;
    for (char c : doubled) {
        if (c == '"')
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

std::string admin_script(const std::string& command) {
    return "do shell script \"" + script_literal(command) + "\" with administrator privileges";
}

namespace {

// The first executable "pkexec" on PATH; empty when there is none.
std::string find_pkexec() {
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // With <=, a PATH ending in a colon gives one last empty piece, which is skipped like other
    // empty entries; the loop then leaves through the npos test.
    while (start <= dirs.size()) {
        const auto end = dirs.find(':', start);
        const auto dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty()) {
            const auto candidate = dir + "/pkexec";
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

class pkexec_runner final : public privileged_runner {
public:
    int run(const std::string& command) override {
        kwel::core::log()->debug("Privileged request: {}", admin_script(command));
        // A process that already has administrator rights runs the shell itself.
        const bool is_root = geteuid() == 0;
        // Root skips the search, so it needs no pkexec on the machine.
        const auto pkexec = is_root ? std::string() : find_pkexec();
        if (!is_root && pkexec.empty()) {
            kwel::core::log()->error("Privileged command failed: {}", "pkexec not found");
            return -1;
        }
        // The command stays a single argument, so only this sh parses it.
        std::vector<std::string> args = {"/bin/sh", "-c", command};
        if (!is_root) args.insert(args.begin(), pkexec);
        std::vector<char*> argv;
        // The pointers refer into the strings of args, so they are collected after the insert,
        // which may move those strings, and args has to stay unchanged until the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        // posix_spawn returns its error number instead of setting errno, hence strerror(rc).
        if (const int rc = posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ);
            rc != 0) {
            kwel::core::log()->error("Privileged command failed: {}", std::strerror(rc));
            return -1;
        }
        int status = 0;
        // An interrupted wait is retried; giving up would report a failure while the command is
        // still running.
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                kwel::core::log()->error("Privileged command failed: {}", std::strerror(errno));
                return -1;
            }
        }
        if (!WIFEXITED(status)) {
            kwel::core::log()->error("Privileged command failed: {}", "terminated by a signal");
            return -1;
        }
        const int code = WEXITSTATUS(status);
        if (code != 0)
            kwel::core::log()->error("Privileged command failed: {}",
                                     code == 126 ? std::string("authentication refused or cancelled")
                                                 : "exit status " + std::to_string(code));
        return code;
    }
};

// Built on first use. Replacing the runner destroys the old one, so a reference from
// current_privileged_runner must not be kept across set_privileged_runner.
std::unique_ptr<privileged_runner>& runner_slot() {
    static std::unique_ptr<privileged_runner> runner = make_pkexec_runner();
    return runner;
}

}  // namespace

std::unique_ptr<privileged_runner> make_pkexec_runner() {
    return std::make_unique<pkexec_runner>();
}

privileged_runner& current_privileged_runner() {
    return *runner_slot();
}

void set_privileged_runner(std::unique_ptr<privileged_runner> runner) {
    // A null runner restores the pkexec one, so the slot can be dereferenced without a test.
    runner_slot() = runner ? std::move(runner) : make_pkexec_runner();
}

int run_privileged(const std::string& command) {
    return current_privileged_runner().run(command);
}

}  // namespace qel
