// Bounded reads of regular files and atomic file replacement through a temporary file and rename.
#include "kwel/fs/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <utility>

namespace kwel::fs {
namespace {

bool fail(std::string* error, std::string reason) {
    if (error) *error = std::move(reason);
    return false;
}

std::string errno_text() {
    return std::strerror(errno);
}

// The process umask, read without changing it (umask(2) would race with other threads creating files).
mode_t current_umask() {
    std::string status;
    read_limits limits;
    limits.max_bytes = 1 << 16;
    if (read_regular_file("/proc/self/status", status, limits)) {
        auto at = status.find("Umask:");
        if (at != std::string::npos)
            return static_cast<mode_t>(std::strtoul(status.c_str() + at + 6, nullptr, 8));
    }
    return 022;
}

class fd_guard {
public:
    explicit fd_guard(int fd) : m_fd(fd) {}
    ~fd_guard() {
        if (m_fd >= 0) ::close(m_fd);
    }
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool read_regular_file(const std::string& path, std::string& out, const read_limits& limits,
                       std::string* error) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the type check then refuses it.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (limits.no_follow ? O_NOFOLLOW : 0);
    fd_guard fd(::open(path.c_str(), flags));
    if (fd.get() < 0) return fail(error, "cannot open " + path + ": " + errno_text());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(error, "cannot stat " + path + ": " + errno_text());
    if (!S_ISREG(st.st_mode)) return fail(error, path + " is not a regular file");
    if (limits.owned_by_user && st.st_uid != ::geteuid())
        return fail(error, path + " is owned by another user");
    if (static_cast<uint64_t>(st.st_size) > limits.max_bytes)
        return fail(error, path + " is larger than " + std::to_string(limits.max_bytes) + " bytes");

    // Read to the end rather than trusting st_size: files of /proc report 0, and files may grow.
    std::string content;
    content.reserve(static_cast<size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(error, "cannot read " + path + ": " + errno_text());
        if (n == 0) break;
        if (content.size() + static_cast<size_t>(n) > limits.max_bytes)
            return fail(error, path + " is larger than " + std::to_string(limits.max_bytes) + " bytes");
        content.append(chunk, static_cast<size_t>(n));
    }
    out = std::move(content);
    return true;
}

bool write_file_atomic(const std::string& target, const void* data, size_t size, const write_options& options,
                       std::string* error) {
    // Only regular files are replaced (a device such as /dev/full stays what it is). A symbolic link
    // keeps pointing where it did and the file it names is replaced; with no_follow the link itself is.
    std::string path = target;
    struct stat st {};
    if (options.no_follow) {
        if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return fail(error, "cannot write " + target + ": not a regular file");
    } else if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return fail(error, "cannot write " + target + ": not a regular file");
        if (char* resolved = ::realpath(target.c_str(), nullptr)) {
            path = resolved;
            std::free(resolved);
        }
    }
    std::string temp = path + ".tmpXXXXXX";
    fd_guard fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return fail(error, "cannot create a temporary file beside " + path + ": " + errno_text());

    mode_t applied = options.exact_mode ? options.mode : options.mode & ~current_umask();
    bool ok = ::fchmod(fd.get(), applied) == 0 && write_all(fd.get(), static_cast<const char*>(data), size) &&
              ::fsync(fd.get()) == 0;
    std::string reason = ok ? std::string() : errno_text();
    if (::close(fd.release()) != 0 && ok) {
        ok = false;
        reason = errno_text();
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        reason = errno_text();
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return fail(error, "cannot write " + path + ": " + reason);
    }
    return true;
}

}  // namespace kwel::fs
