// The destination lock: opened beside the destination (read-only will do where the user may not write),
// taken with flock, polled until the wait runs out.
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

#include "kwel/core/logger.h"

namespace qel {
namespace {

using namespace std::chrono_literals;

std::chrono::milliseconds& wait_setting() {
    static std::chrono::milliseconds wait = 30s;
    return wait;
}

// The lock file, opened without following a link and without blocking on anything but a regular file;
// -1 with errno set.
int open_lock_file(const std::string& path) {
    constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | flags, 0644);
    if (fd < 0) {
        // A lock file that an administrator made is still ours to lock: flock needs no write rights.
        const int create_error = errno;
        fd = ::open(path.c_str(), O_RDONLY | flags);
        if (fd < 0) {
            errno = create_error;
            return -1;
        }
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

}  // namespace

std::string lock_path(const std::string& destination) {
    const boost::filesystem::path path(destination);
    return (path.parent_path() / ("." + path.filename().string() + ".lock")).string();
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

install_lock::install_lock(const std::string& destination) {
    const auto path = lock_path(destination);
    m_fd = open_lock_file(path);
    if (m_fd < 0) {
        kwel::core::log()->debug("No lock file {} for this user: {}", path, std::strerror(errno));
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
