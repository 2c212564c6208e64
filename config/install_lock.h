// One install, update or removal of a destination at a time, across processes: an advisory flock on a
// hidden file beside the destination, held for the whole operation.
#pragma once

#include <chrono>
#include <string>

namespace qel {

// The lock file of a destination: in the same folder, hidden and without the bundle's extension, so that no
// host loads it and no row lists it; never inside the bundle.
std::string lock_path(const std::string& destination);

// How long an installer waits for another one working on the same destination (30 s unless set).
std::chrono::milliseconds install_lock_wait();
void set_install_lock_wait(std::chrono::milliseconds wait);

// The exit status of a privileged command whose wait for the lock ran out.
inline constexpr int lock_busy_status = 75;
// Logs that another installer kept the destination for the whole wait.
void log_lock_busy(const std::string& destination);

class install_lock {
public:
    enum class state {
        held,         // this process holds the lock until the object goes
        busy,         // another installer held it for the whole wait (logged); do nothing
        unavailable,  // no lock file this user may open (a missing or read-only folder): a privileged
                      // command takes the lock itself
    };

    // Waits up to install_lock_wait() for the lock of `destination`.
    explicit install_lock(const std::string& destination);
    ~install_lock();
    install_lock(const install_lock&) = delete;
    install_lock& operator=(const install_lock&) = delete;

    state status() const { return m_state; }

private:
    int m_fd = -1;
    state m_state = state::unavailable;
};

}  // namespace qel
