// The other user of a test: a child process that drops to an unused uid and gid (no account is needed and
// /etc is not touched) and runs a function there, for setting up or racing against what root does.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace test_support {

// A uid and gid that no account on a test machine uses.
inline constexpr uid_t unused_uid = 54321;
inline constexpr gid_t unused_gid = 54321;

class unprivileged_child {
public:
    // Forks; the child takes `groups` as its supplementary groups (none by default), `uid` as its gid too,
    // and runs `work`; its answer is the child's exit status (a failed drop exits with 125). Needs root.
    explicit unprivileged_child(const std::function<int()>& work, uid_t uid = unused_uid,
                                const std::vector<gid_t>& groups = {});
    ~unprivileged_child();  // stops a child that still runs
    unprivileged_child(const unprivileged_child&) = delete;
    unprivileged_child& operator=(const unprivileged_child&) = delete;

    // Waits for the end: the exit status, or -1 when a signal ended the child.
    int finish();
    // Ends the child with SIGKILL and waits for it.
    void stop();

private:
    pid_t m_pid = -1;
};

// Runs `work` as the other user and waits: its answer (0: done), or -1.
int run_as_other_user(const std::function<int()>& work, uid_t uid = unused_uid);

// Makes `folder` (with its missing parents) and gives it to the other user, who then puts `link` in it,
// pointing at `target`: 0 when done.
int plant_others_link(const std::filesystem::path& folder, const std::filesystem::path& link,
                      const std::filesystem::path& target, uid_t uid = unused_uid);

}  // namespace test_support
