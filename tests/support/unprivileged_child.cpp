// fork, setgroups, setgid, setuid, then the function; waitpid for its status.
#include "tests/support/unprivileged_child.h"

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace test_support {

// Forks a child that gives up root and runs the work, its answer becoming the exit status; finish
// and stop collect that status and share m_pid, which is positive only while a child is still to
// be waited for. The two free functions build on this for one-off steps.
unprivileged_child::unprivileged_child(const std::function<int()>& work, uid_t uid,
                                       const std::vector<gid_t>& groups) {
    m_pid = ::fork();
    if (m_pid != 0) return;
    // The user id goes last: without root the process could no longer change its groups.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
        ::_exit(125);
    ::_exit(work());
}

unprivileged_child::~unprivileged_child() {
    stop();
}

int unprivileged_child::finish() {
    if (m_pid <= 0) return -1;
    int status = 0;
    pid_t done = -1;
    while ((done = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Makes a later finish, stop or destructor do nothing, so a reused pid is never signalled.
    m_pid = -1;
    return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void unprivileged_child::stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    finish();
}

int run_as_other_user(const std::function<int()>& work, uid_t uid) {
    return unprivileged_child(work, uid).finish();
}

int plant_others_link(const std::filesystem::path& folder, const std::filesystem::path& link,
                      const std::filesystem::path& target, uid_t uid) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || ::chown(folder.c_str(), uid, uid) != 0) return -1;
    return run_as_other_user([&] { return ::symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1; }, uid);
}

}  // namespace test_support
