// Installer test fixture: a temporary install root, a carried-bundle folder, a recording privileged runner,
// a scope that runs file operations as the user nobody, and a destination lock held by the test.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "config/install_lock.h"
#include "config/install_root.h"
#include "config/privileged_runner.h"
#include "kwel/core/logger.h"

namespace fs = std::filesystem;

extern char** environ;

namespace config_test {

constexpr uid_t nobody_uid = 65534;
constexpr gid_t nobody_gid = 65534;

// Runs argv with the working folder `cwd`; the exit status, or -1.
inline int spawn_wait(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& log = {}) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    if (!log.empty()) env_text.push_back("RECORD_LOG=" + log);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// While it lives, file-system checks run as nobody (the real user stays root, so it can switch back).
class as_nobody {
public:
    as_nobody() {
        EXPECT_EQ(setegid(nobody_gid), 0);
        EXPECT_EQ(seteuid(nobody_uid), 0);
    }
    ~as_nobody() {
        EXPECT_EQ(seteuid(0), 0);
        EXPECT_EQ(setegid(0), 0);
    }
    as_nobody(const as_nobody&) = delete;
    as_nobody& operator=(const as_nobody&) = delete;
};

// While it lives, the process is root again (it may be inside an as_nobody scope).
class as_root {
public:
    as_root() : m_uid(geteuid()), m_gid(getegid()) {
        seteuid(0);
        setegid(0);
    }
    ~as_root() {
        setegid(m_gid);
        seteuid(m_uid);
    }
    as_root(const as_root&) = delete;
    as_root& operator=(const as_root&) = delete;

private:
    uid_t m_uid;
    gid_t m_gid;
};

// Holds the lock of a destination the way another installer would, until it goes: a lock file of its own
// open file (flock excludes a second open of the same file even within one process).
class held_lock {
public:
    explicit held_lock(const std::string& destination, mode_t mode = 0644)
        : m_fd(open(qel::lock_path(destination).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode)) {
        EXPECT_GE(m_fd, 0) << qel::lock_path(destination);
        EXPECT_EQ(flock(m_fd, LOCK_EX | LOCK_NB), 0);
    }
    ~held_lock() { close(m_fd); }
    held_lock(const held_lock&) = delete;
    held_lock& operator=(const held_lock&) = delete;

private:
    int m_fd;
};

// The privileged runner of the tests: records each command, parses it with the real shell into the
// argument vectors of the programs it calls and the folder each one runs in, refuses a call without "--"
// before its paths, a path it changes that is not a name inside the folder the command moved to, and any
// path outside the root (flock's word after "--" is the descriptor of the lock file the command opened),
// then runs it as root.
class recording_runner : public qel::privileged_runner {
public:
    recording_runner(std::string root, std::string scratch)
        : m_root(std::move(root)), m_scratch(std::move(scratch)) {}

    int run(const std::string& command) override {
        commands.push_back(command);
        if (refuse) {
            kwel::core::log()->error("Privileged command failed: {}", "User canceled.");
            return -1;
        }
        if (on_run) on_run();
        as_root root;  // the privileged side runs as root even inside an as_nobody scope
        std::vector<std::string> folders;
        const auto calls = parse(command, folders);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const auto& call = calls[i];
            // Options, then "--", then paths: a path that began with "-" could never pass for an option.
            const auto dashes = std::find(call.begin() + 1, call.end(), "--");
            if (dashes == call.end()) {
                kwel::core::log()->error("Privileged command failed: no \"--\" in {}", call.front());
                return -1;
            }
            if (call.front() == "flock") {
                if (dashes + 2 != call.end() || dashes[1] != "9") {
                    kwel::core::log()->error("Privileged command failed: flock of another descriptor");
                    return -1;
                }
                continue;
            }
            // What a call changes is named inside its folder; only the source of a copy or a link is named
            // from "/".
            const bool has_source = call.front() == "cp" || call.front() == "ln";
            for (auto arg = dashes + 1; arg != call.end(); ++arg) {
                const bool is_source = has_source && arg == dashes + 1;
                if (!is_source && arg->rfind("./", 0) != 0) {
                    kwel::core::log()->error("Privileged command failed: {} not inside its folder", *arg);
                    return -1;
                }
                const auto path = is_source ? *arg : folders[i] + "/" + arg->substr(2);
                if (path.rfind(m_root + "/", 0) != 0) {
                    kwel::core::log()->error("Privileged command failed: refused path {}", path);
                    return -1;
                }
            }
        }
        parsed.insert(parsed.end(), calls.begin(), calls.end());
        parsed_folders.insert(parsed_folders.end(), folders.begin(), folders.end());
        const int status = spawn_wait({"/bin/sh", "-c", command}, m_scratch);
        if (status != 0) kwel::core::log()->error("Privileged command failed: exit status {}", status);
        return status;
    }

    std::vector<std::string> commands;             // every command asked for, refused ones included
    std::vector<std::vector<std::string>> parsed;  // argument vectors of the commands that ran
    std::vector<std::string> parsed_folders;       // the folder each of them ran in
    bool refuse = false;                           // answer like a cancelled prompt
    std::function<void()> on_run;                  // called before a command runs (as root would)

private:
    // The shell expands the command with recording stand-ins for the six programs it may call, each recorded
    // with the folder it runs in. The mkdir stand-in makes the folders under the root as well, so that the
    // command can move into them and open the lock file there while it is parsed.
    std::vector<std::vector<std::string>> parse(const std::string& command,
                                                std::vector<std::string>& folders) {
        const auto log = m_scratch + "/record.bin";
        fs::remove(log);
        const std::string script =
            "root=$2\n"
            "rec() { printf '\\036\\0%s\\0' \"$(pwd -P)\" >>\"$RECORD_LOG\"; "
            "printf '%s\\0' \"$@\" >>\"$RECORD_LOG\"; }\n"
            "mkdir() { rec mkdir \"$@\"; for a; do case $(pwd -P)/$a in \"$root\"/*) command mkdir -p -- "
            "\"$a\";; "
            "esac; done; }\n"
            "rm() { rec rm \"$@\"; }\nln() { rec ln \"$@\"; }\n"
            "cp() { rec cp \"$@\"; }\nmv() { rec mv \"$@\"; }\nflock() { rec flock \"$@\"; }\n"
            "eval \"$1\"\n";
        spawn_wait({"/bin/sh", "-c", script, "sh", command, m_root}, m_scratch, log);
        std::ifstream in(log, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<std::vector<std::string>> calls;
        std::string token;
        bool folder_next = false;
        for (char c : text.str()) {
            if (c != '\0') {
                token += c;
                continue;
            }
            if (token == "\036") {
                calls.emplace_back();
                folder_next = true;
            } else if (folder_next) {
                folders.push_back(token);
                folder_next = false;
            } else if (!calls.empty()) {
                calls.back().push_back(token);
            }
            token.clear();
        }
        fs::remove(log);
        return calls;
    }

    std::string m_root;
    std::string m_scratch;
};

// A temporary install root (under a folder of the given name), a Resources folder shaped like the
// application's, and the recording runner installed for the test's duration.
class InstallTest : public testing::Test {
protected:
    explicit InstallTest(std::string parent_name = "plain") : m_parent_name(std::move(parent_name)) {}

    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        m_base = fs::path(testing::TempDir()) /
                 (std::string("install_") + info->test_suite_name() + "_" + info->name());
        fs::remove_all(m_base);
        m_top = m_base / m_parent_name;
        root = m_top / "root";
        scratch = m_base / "scratch";
        app_macos = root / "opt" / "TintaraConfig.app" / "Contents" / "MacOS";
        resources = (app_macos / ".." / "Resources").string();
        fs::create_directories(root);
        fs::create_directories(scratch);
        fs::create_directories(app_macos);
        fs::create_directories(resources);
        // nobody must reach every folder; write rights are given per test.
        for (auto p = m_top; p != m_base.parent_path(); p = p.parent_path())
            fs::permissions(p, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
        qel::set_install_root(root.string());
        auto owned = std::make_unique<recording_runner>(root.string(), scratch.string());
        runner = owned.get();
        qel::set_privileged_runner(std::move(owned));
    }

    void TearDown() override {
        qel::set_privileged_runner(nullptr);
        qel::set_install_root("/");
        qel::set_install_lock_wait(std::chrono::seconds(30));
        std::error_code ec;
        fs::remove_all(m_base, ec);
    }

    // A bundle with one payload file and, unless `version_text` is null, a version file.
    fs::path make_bundle(const fs::path& folder, const std::string& name, const char* version_text) {
        const auto bundle = folder / name;
        fs::create_directories(bundle / "Contents" / "Resources");
        fs::create_directories(bundle / "Contents" / "Linux-x86-64");
        if (version_text) write(bundle / "Contents/Resources/version.txt", version_text);
        write(bundle / "Contents/Linux-x86-64" / "payload.so", name);
        return bundle;
    }

    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // Makes a folder (and its parents under the root) owned by nobody, so that nobody may write there.
    void give_to_nobody(const fs::path& folder) {
        fs::create_directories(folder);
        for (auto p = folder; p != root.parent_path(); p = p.parent_path())
            ASSERT_EQ(chown(p.c_str(), nobody_uid, nobody_gid), 0);
    }

    // Gives a folder and its parents under the root back to root, as an administrator would.
    void give_to_root(const fs::path& folder) {
        for (auto p = folder; p != root.parent_path(); p = p.parent_path())
            ASSERT_EQ(chown(p.c_str(), 0, 0), 0);
    }

    // Whether any file called "pwned" appeared anywhere under the test's folders.
    bool stray_file_found() const {
        for (const auto& entry : fs::recursive_directory_iterator(m_base))
            if (entry.path().filename().string().rfind("pwned", 0) == 0) return true;
        return false;
    }

    fs::path root;
    fs::path scratch;
    fs::path app_macos;
    std::string resources;  // ".../TintaraConfig.app/Contents/MacOS/../Resources", as the window builds it
    recording_runner* runner = nullptr;

private:
    std::string m_parent_name;
    fs::path m_base;
    fs::path m_top;
};

}  // namespace config_test
