// Holds the fixed /tmp endpoints for one test against every other build tree and process on the machine.
#include "tests/support/endpoint_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace test_support {

namespace {

// A file's identity: inode and change time (a file made again may reuse the inode); empty if none.
std::string identity_of(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {};
    return std::to_string(info.st_ino) + ":" + std::to_string(info.st_ctim.tv_sec) + "." +
           std::to_string(info.st_ctim.tv_nsec);
}

}  // namespace

endpoint_lock::endpoint_lock(const std::vector<std::string>& sockets) {
    // Taken in the order given by every user, so that two holders never wait on each other.
    for (const std::string& socket : sockets) {
        const std::string path = socket + ".testlock";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
            continue;
        }
        int result;
        while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (result != 0) ADD_FAILURE() << "cannot lock " << path << ": " << std::strerror(errno);
        m_held.push_back({socket, fd, identity_of(socket)});
    }
}

endpoint_lock::~endpoint_lock() {
    for (auto it = m_held.rbegin(); it != m_held.rend(); ++it) {
        const std::string now = identity_of(it->socket);
        if (!now.empty() && now != it->before) ::unlink(it->socket.c_str());
        ::close(it->fd);
    }
}

}  // namespace test_support
