// Folder copy with copy_file_range and a read/write fallback, so that a copy onto another file system works.
#include "config/bundle_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "kwel/fs/unique_fd.h"

namespace qel {
namespace {

using kwel::fs::unique_fd;

// Deeper nesting than any bundle has: a link pointing back up the tree.
constexpr int max_depth = 64;
constexpr std::size_t chunk_bytes = std::size_t{1} << 20;

copy_error failure(const char* call, const std::string& path, int number = errno) {
    return {number, std::string(call) + " \"" + path + "\": " + std::strerror(number)};
}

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

// The target side: an entry of an open folder, and its path for messages.
struct target {
    int dirfd;
    const std::string& name;
    const std::string& path;
};

constexpr int create_flags = O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

copy_error copy_file(const std::string& from, const target& to, mode_t mode) {
    unique_fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return failure("open", from);
    unique_fd out(::openat(to.dirfd, to.name.c_str(), O_WRONLY | create_flags, 0600));
    if (!out) return failure("create", to.path);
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
        if (moved < 0 && errno != EINTR) return failure("write", to.path);
    }
    if (::fchmod(out.get(), mode & 0777) != 0) return failure("chmod", to.path);
    // A file system may report a failed write only when the file is closed.
    if (::close(out.release()) != 0) return failure("close", to.path);
    return {};
}

copy_error copy_entry(const std::string& from, const target& to, int depth);

copy_error copy_folder(const std::string& from, const target& to, mode_t mode, int depth) {
    if (depth > max_depth) return failure("copy", from, ELOOP);
    if (::mkdirat(to.dirfd, to.name.c_str(), 0700) != 0) return failure("mkdir", to.path);
    unique_fd folder(::openat(to.dirfd, to.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return failure("open", to.path);
    DIR* listing = ::opendir(from.c_str());
    if (!listing) return failure("opendir", from);
    copy_error error;
    for (errno = 0; const dirent* entry = ::readdir(listing); errno = 0) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = to.path + "/" + name;
        if ((error = copy_entry(from + "/" + name, target{folder.get(), name, path}, depth + 1))) break;
    }
    if (!error && errno != 0) error = failure("readdir", from);
    ::closedir(listing);
    if (error) return error;
    // The mode last, so that a folder without write rights can still be filled.
    if (::fchmod(folder.get(), mode & 0777) != 0) return failure("chmod", to.path);
    return {};
}

copy_error copy_entry(const std::string& from, const target& to, int depth) {
    struct stat info {};
    if (::stat(from.c_str(), &info) != 0) return failure("stat", from);
    if (S_ISDIR(info.st_mode)) return copy_folder(from, to, info.st_mode, depth);
    if (S_ISREG(info.st_mode)) return copy_file(from, to, info.st_mode);
    return {EINVAL, "copy \"" + from + "\": neither a folder nor a regular file"};
}

}  // namespace

copy_error copy_tree(const std::string& source, int target_dirfd, const std::string& target_name,
                     const std::string& target_path) {
    return copy_entry(source, target{target_dirfd, target_name, target_path}, 0);
}

}  // namespace qel
