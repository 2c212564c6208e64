// Prevention of idle system and display sleep on Linux: systemd-inhibit locks held by child processes.
#include "kwel/system/sleep_prevention.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kwel/core/logger.h"

extern char** environ;

namespace kwel::system {

namespace {

// An inhibitor lock is held by a systemd-inhibit child for as long as its stdin pipe stays open.
struct sleep_inhibitor {
    pid_t pid = 0;
    int pipe_fd = -1;
};

sleep_inhibitor g_system_inhibitor;
sleep_inhibitor g_display_inhibitor;

// Returns 0 on success, else the error code.
int hold_inhibitor(sleep_inhibitor& inhibitor, const char* what) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string what_arg = std::string("--what=") + what;
    char* argv[] = {const_cast<char*>("systemd-inhibit"),
                    what_arg.data(),
                    const_cast<char*>("--who=kwel"),
                    const_cast<char*>("--why=Kwel Zorvex active"),
                    const_cast<char*>("--mode=block"),
                    const_cast<char*>("cat"),
                    nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "systemd-inhibit", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        return rc;
    }
    inhibitor.pid = pid;
    inhibitor.pipe_fd = fds[1];
    return 0;
}

void release_inhibitor(sleep_inhibitor& inhibitor) {
    if (inhibitor.pid == 0) return;
    close(inhibitor.pipe_fd);  // the child reads end-of-file, ends, and the lock goes with it
    int status = 0;
    while (waitpid(inhibitor.pid, &status, 0) < 0 && errno == EINTR) {
    }
    inhibitor = {};
}

}  // namespace

void set_prevent_system_sleep(bool on) {
    if (!on) {
        release_inhibitor(g_display_inhibitor);
        release_inhibitor(g_system_inhibitor);
        return;
    }
    if (g_system_inhibitor.pid == 0) {
        if (const int rc = hold_inhibitor(g_system_inhibitor, "sleep"))
            kwel::core::log()->warn("Failed to create system sleep assertion: {}", rc);
    }
    if (g_display_inhibitor.pid == 0) {
        if (const int rc = hold_inhibitor(g_display_inhibitor, "idle"))
            kwel::core::log()->warn("Failed to create display sleep assertion: {}", rc);
    }
}

bool is_preventing_system_sleep() {
    return g_system_inhibitor.pid != 0 && g_display_inhibitor.pid != 0;
}

}  // namespace kwel::system
