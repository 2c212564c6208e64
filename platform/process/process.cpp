// Child processes by argument vector: posix_spawnp with a pipe for standard output and a reaper thread.
#include "platform/process/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

// Runs programs as child processes, either waiting for them or leaving that to a background
// thread. Both entry points go through start, which spawns the child and records success in
// result.started, and then through wait_for, which reaps it and fills in the exit code. When
// output is wanted, run drains the pipe before it waits.
extern char** environ;

namespace kwel::platform::process {
namespace {

struct spawned {
    pid_t pid = -1;
    int out_fd = -1;  // read end of the output pipe, -1 when output is not captured
};

spawned start(const std::vector<std::string>& argv, bool capture_output, run_result& result) {
    spawned child;
    if (argv.empty() || argv[0].empty()) {
        result.error = "no program given";
        return child;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int pipe_fds[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe's own descriptors out of the new program; only the copy made on
    // standard output survives the exec.
    if (capture_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        result.error = std::string("pipe: ") + std::strerror(errno);
        return child;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (capture_output) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    const int rc = ::posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read loop in run would never see end of file.
    if (capture_output) ::close(pipe_fds[1]);
    if (rc != 0) {
        if (capture_output) ::close(pipe_fds[0]);
        child.pid = -1;
        // posix_spawnp returns its error number, so the message comes from rc and not from errno.
        result.error = argv[0] + ": " + std::strerror(rc);
        return child;
    }
    result.started = true;
    child.out_fd = capture_output ? pipe_fds[0] : -1;
    return child;
}

void wait_for(pid_t pid, run_result& result) {
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        result.error = std::string("waitpid: ") + std::strerror(errno);
        return;
    }
    // A child that calls exit(3) gives 3; one killed by a signal has no exit status and gives -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

run_result run(const std::vector<std::string>& argv, bool capture_output) {
    run_result result;
    const spawned child = start(argv, capture_output, result);
    if (!result.started) return result;
    // Reading comes before waiting, because a child blocked on a full pipe would never exit.
    if (child.out_fd >= 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(child.out_fd, buffer, sizeof buffer);
            if (n > 0) {
                result.output.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        ::close(child.out_fd);
    }
    wait_for(child.pid, result);
    return result;
}

run_result spawn_detached(const std::vector<std::string>& argv,
                          std::function<void(const run_result&)> on_exit) {
    run_result result;
    const spawned child = start(argv, false, result);
    if (!result.started) return result;
    // The thread fills in its own copy of result, so the caller's copy is never touched from
    // there.
    std::thread([pid = child.pid, on_exit = std::move(on_exit), result]() mutable {
        wait_for(pid, result);
        if (on_exit) on_exit(result);
    }).detach();
    return result;
}

}  // namespace kwel::platform::process
