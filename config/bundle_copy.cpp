// Folder copy with copy_file_range and a read/write fallback, so that a copy onto another file system works.
#include "config/bundle_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace qel {
namespace {

// Deeper nesting than any bundle has: a link pointing back up the tree.
constexpr int max_depth = 64;
constexpr std::size_t chunk_bytes = std::size_t{1} << 20;

copy_error failure(const char* call, const std::string& path, int number = errno) {
    return {number, std::string(call) + " \"" + path + "\": " + std::strerror(number)};
}

class descriptor {
public:
    explicit descriptor(int fd) : m_fd(fd) {}
    ~descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    descriptor(const descriptor&) = delete;
    descriptor& operator=(const descriptor&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// The kernel declines an offload between these files (another file system, no support, a filter): the
// same bytes can still be read and written.
bool offload_refused(int number) {
    return number == EXDEV || number == EOPNOTSUPP || number == ENOSYS || number == EINVAL ||
           number == EBADF || number == ETXTBSY || number == EPERM;
}

// One read and the whole write of what it gave; the bytes moved, 0 at the end, -1 with errno set.
ssize_t copy_chunk(int in, int out, std::vector<char>& buffer) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got <= 0) return got;
    for (ssize_t done = 0; done < got;) {
        const ssize_t put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
        if (put > 0) {
            done += put;
        } else if (put == 0 || errno != EINTR) {
            if (put == 0) errno = EIO;
            return -1;
        }
    }
    return got;
}

copy_error copy_file(const std::string& from, const std::string& to, mode_t mode) {
    descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return failure("open", from);
    descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) return failure("create", to);
    bool offload = true;
    std::vector<char> buffer;
    for (;;) {
        ssize_t moved = 0;
        if (offload) {
            moved = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, chunk_bytes, 0);
            if (moved < 0 && offload_refused(errno)) {
                offload = false;
                buffer.resize(chunk_bytes);
                continue;
            }
        } else {
            moved = copy_chunk(in.get(), out.get(), buffer);
        }
        if (moved == 0) break;
        if (moved < 0 && errno != EINTR) return failure("write", to);
    }
    if (::fchmod(out.get(), mode & 0777) != 0) return failure("chmod", to);
    // A file system may report a failed write only when the file is closed.
    if (::close(out.release()) != 0) return failure("close", to);
    return {};
}

copy_error copy_entry(const std::string& from, const std::string& to, int depth);

copy_error copy_folder(const std::string& from, const std::string& to, mode_t mode, int depth) {
    if (depth > max_depth) return failure("copy", from, ELOOP);
    if (::mkdir(to.c_str(), 0700) != 0) return failure("mkdir", to);
    DIR* listing = ::opendir(from.c_str());
    if (!listing) return failure("opendir", from);
    copy_error error;
    for (errno = 0; const dirent* entry = ::readdir(listing); errno = 0) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if ((error = copy_entry(from + "/" + name, to + "/" + name, depth + 1))) break;
    }
    if (!error && errno != 0) error = failure("readdir", from);
    ::closedir(listing);
    if (error) return error;
    // The mode last, so that a folder without write rights can still be filled.
    if (::chmod(to.c_str(), mode & 0777) != 0) return failure("chmod", to);
    return {};
}

copy_error copy_entry(const std::string& from, const std::string& to, int depth) {
    struct stat info {};
    if (::stat(from.c_str(), &info) != 0) return failure("stat", from);
    if (S_ISDIR(info.st_mode)) return copy_folder(from, to, info.st_mode, depth);
    if (S_ISREG(info.st_mode)) return copy_file(from, to, info.st_mode);
    return {EINVAL, "copy \"" + from + "\": neither a folder nor a regular file"};
}

}  // namespace

copy_error copy_tree(const std::string& source, const std::string& target) {
    return copy_entry(source, target, 0);
}

}  // namespace qel
