// The viewer's start through posix_spawnp. Children are reaped at the next start without a thread of
// ours, so nothing of the plug-in keeps running after the host unloads it.
#include "ofx/remote_launcher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "kwel/core/logger.h"

extern char** environ;

namespace qel {

namespace {

struct launcher_state {
    std::mutex mutex;
    process_launcher replaced;
    std::vector<pid_t> children;
};

launcher_state& state() {
    static launcher_state s;
    return s;
}

// Collects viewers started earlier that have exited since; the mutex is held.
void reap_exited_locked(std::vector<pid_t>& children) {
    std::erase_if(children, [](pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; });
}

int spawn(const std::vector<std::string>& argv, std::vector<pid_t>& children) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error == 0) children.push_back(pid);
    return error;
}

}  // namespace

std::string TintaraUtils::remote_viewer_path(const std::string& installed) {
    struct stat info {};
    if (::stat(installed.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return installed;
    return remote_viewer_program;
}

int TintaraUtils::launch_remote_tintara() {
    const std::vector<std::string> argv{remote_viewer_path(), "connect"};
    std::lock_guard lock(state().mutex);
    reap_exited_locked(state().children);
    const int status = state().replaced ? state().replaced(argv) : spawn(argv, state().children);
    if (status != 0)
        kwel::core::log()->error("launch_remote_tintara: cannot start {}: {}", argv[0],
                                 std::strerror(status));
    else
        kwel::core::log()->info("launch_remote_tintara: started {} connect", argv[0]);
    return status;
}

void TintaraUtils::set_launcher(process_launcher launcher) {
    std::lock_guard lock(state().mutex);
    state().replaced = std::move(launcher);
}

}  // namespace qel
