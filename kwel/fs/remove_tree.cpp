// Tree removal with openat, fdopendir and unlinkat, one folder descriptor per level.
#include "kwel/fs/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kwel::fs {
namespace {

// Deeper than any tree the installer makes; each level holds one descriptor.
constexpr int max_depth = 128;
// Tries of one entry that keeps changing between a file and a folder under the removal.
constexpr int max_attempts = 16;

bool failed(std::string* error, const char* call, const std::string& path, int number) {
    if (error) *error = std::string(call) + " \"" + path + "\": " + std::strerror(number);
    return false;
}

bool remove_entry(int dirfd, const std::string& name, const std::string& path, int depth, std::string* error);

// Removes every entry of the folder open as `fd` (which this takes over).
bool empty_folder(int fd, const std::string& path, int depth, std::string* error) {
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        const int number = errno;
        ::close(fd);
        return failed(error, "fdopendir", path, number);
    }
    bool ok = true;
    for (errno = 0; const dirent* entry = ::readdir(listing); errno = 0) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!(ok = remove_entry(::dirfd(listing), name, path + "/" + name, depth + 1, error))) break;
    }
    if (ok && errno != 0) ok = failed(error, "readdir", path, errno);
    ::closedir(listing);
    return ok;
}

bool remove_entry(int dirfd, const std::string& name, const std::string& path, int depth,
                  std::string* error) {
    if (depth > max_depth) return failed(error, "remove", path, ELOOP);
    int number = EAGAIN;
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            number = errno;
            if (number == ENOENT) return true;
            if (number != ENOTDIR && number != ELOOP) return failed(error, "openat", path, number);
            // Not a folder (a link included): it goes as itself, unless it became a folder meanwhile.
            if (::unlinkat(dirfd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
            number = errno;
            if (number != EISDIR) return failed(error, "unlinkat", path, number);
            continue;
        }
        if (!empty_folder(fd, path, depth, error)) return false;
        // A link put in its place meanwhile is not removed as a folder: the next try unlinks it.
        if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
        number = errno;
        if (number != ENOTDIR) return failed(error, "unlinkat", path, number);
    }
    return failed(error, "remove", path, number);
}

}  // namespace

bool remove_tree_at(int dirfd, const std::string& name, std::string* error, const std::string& shown_as) {
    return remove_entry(dirfd, name, shown_as.empty() ? name : shown_as, 0, error);
}

}  // namespace kwel::fs
