// The destination lock: a regular file beside the destination, opened without following links or blocking
// (read-only will do where the user may not write), taken with flock, polled until the wait runs out.
#include "config/install_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/path.hpp>
#include <cerrno>
#include <cstring>
#include <thread>

#include "config/install_folder.h"
#include "kwel/core/logger.h"

namespace qel {
namespace {

using namespace std::chrono_literals;

std::chrono::milliseconds& wait_setting() {
    static std::chrono::milliseconds wait = 30s;
    return wait;
}

// What a lock path that is not a regular file is, for the reason logged.
const char* file_type_name(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "of an unknown type";
}

// The errors of a user who may not make or open the lock file (its folder missing, or closed to the user):
// work left to a privileged command.
bool lacks_rights(int error) {
    return error == EACCES || error == EPERM || error == ENOENT;
}

// The lock file `name` of the folder `dirfd`, opened only when it is a regular file: what the name stands for
// is looked at first, so that a link, FIFO, folder or device there is refused without being opened; the open
// itself neither follows a link nor waits on a FIFO, and what it opened is checked again, so that nothing
// swapped in between gets past. -1 with `refusal` empty when this user lacks the rights, else with the
// reason.
int open_lock_file(int dirfd, const std::string& name, std::string& refusal) {
    struct stat info {};
    if (::fstatat(dirfd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode)) {
        refusal = std::string(file_type_name(info.st_mode)) + ", not a regular file";
        return -1;
    }
    constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = ::openat(dirfd, name.c_str(), O_RDWR | O_CREAT | flags, 0644);
    if (fd < 0) {
        // A lock file that an administrator made is still ours to lock: flock needs no write rights.
        const int create_error = errno;
        fd = ::openat(dirfd, name.c_str(), O_RDONLY | flags);
        if (fd < 0) {
            if (!lacks_rights(create_error)) refusal = std::strerror(create_error);
            return -1;
        }
    }
    if (::fstat(fd, &info) != 0)
        refusal = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        refusal = std::string(file_type_name(info.st_mode)) + ", not a regular file";
    else
        return fd;
    ::close(fd);
    return -1;
}

// The lock file's name beside the destination `name`.
std::string lock_name(const std::string& name) {
    return "." + name + ".lock";
}

void log_lock_refused(const std::string& destination, const std::string& reason) {
    kwel::core::log()->error("Lock file {} refused ({}); {} not changed", lock_path(destination), reason,
                             destination);
}

}  // namespace

std::string lock_path(const std::string& destination) {
    const boost::filesystem::path path(destination);
    return (path.parent_path() / lock_name(path.filename().string())).string();
}

std::chrono::milliseconds install_lock_wait() {
    return wait_setting();
}

void set_install_lock_wait(std::chrono::milliseconds wait) {
    wait_setting() = wait;
}

void log_lock_busy(const std::string& destination) {
    kwel::core::log()->error("Another installer is still working on {}; gave up after {:g} s", destination,
                             static_cast<double>(install_lock_wait().count()) / 1000.0);
}

void log_privileged_lock_status(const std::string& destination, int status) {
    if (status == lock_busy_status)
        log_lock_busy(destination);
    else if (status == lock_not_regular_status)
        log_lock_refused(destination, "not a regular file");
}

install_lock::install_lock(const install_folder& folder) {
    const auto& destination = folder.destination();
    const auto path = lock_path(destination);
    if (folder.status() == install_folder::state::refused) {
        m_state = state::refused;
        return;
    }
    std::string refusal;
    if (folder.is_open()) {
        m_fd = open_lock_file(folder.fd(), lock_name(folder.name()), refusal);
    } else if (!lacks_rights(folder.error())) {
        refusal = std::strerror(folder.error());
    }
    if (m_fd < 0) {
        if (refusal.empty()) {
            kwel::core::log()->debug("No lock file {} for this user", path);
        } else {
            log_lock_refused(destination, refusal);
            m_state = state::refused;
        }
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + install_lock_wait();
    bool said_waiting = false;
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_state = state::held;
            return;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            kwel::core::log()->debug("Cannot lock {}: {}", path, std::strerror(errno));
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            log_lock_busy(destination);
            m_state = state::busy;
            break;
        }
        if (!said_waiting) {
            kwel::core::log()->info("Waiting for another installer working on {}", destination);
            said_waiting = true;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(20ms, deadline - now));
    }
    ::close(m_fd);
    m_fd = -1;
}

install_lock::~install_lock() {
    // Closing the only descriptor of this open file releases the lock.
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace qel
