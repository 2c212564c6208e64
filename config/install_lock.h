// One install, update or removal of a destination at a time, across processes: an advisory flock on a
// hidden file beside the destination, held for the whole operation.
#pragma once

#include <chrono>
#include <string>

namespace qel {

class install_folder;

// The lock file of a destination: in the same folder, hidden and without the bundle's extension, so that no
// host loads it and no row lists it; never inside the bundle.
std::string lock_path(const std::string& destination);

// How long an installer waits for another one working on the same destination (30 s unless set).
std::chrono::milliseconds install_lock_wait();
void set_install_lock_wait(std::chrono::milliseconds wait);

// Exit statuses of a privileged command that takes the lock itself: the wait ran out; the lock path is not
// a regular file.
inline constexpr int lock_busy_status = 75;
inline constexpr int lock_not_regular_status = 76;
// Logs that another installer kept the destination for the whole wait.
void log_lock_busy(const std::string& destination);
// Logs why a privileged command that took the lock itself ended with `status`, when the lock was the reason.
void log_privileged_lock_status(const std::string& destination, int status);

class install_lock {
public:
    enum class state {
        held,         // this process holds the lock until the object goes
        busy,         // another installer held it for the whole wait (logged); do nothing
        unavailable,  // no lock file this user may open (a missing folder, or one closed to the user, or a
                      // lock file made by an administrator and closed to the user): a privileged command
                      // takes the lock itself
        refused,      // the folder was refused, or the lock path is not a regular file, or cannot be opened
                      // for another reason than rights (logged); do nothing, not even with administrator
                      // rights
    };

    // Waits up to install_lock_wait() for the lock of the folder's destination, a file of that folder.
    explicit install_lock(const install_folder& folder);
    ~install_lock();
    install_lock(const install_lock&) = delete;
    install_lock& operator=(const install_lock&) = delete;

    state status() const { return m_state; }

private:
    int m_fd = -1;
    state m_state = state::unavailable;
};

}  // namespace qel
