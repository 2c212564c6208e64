// The walk from "/" to a folder that only root may change: openat without following links, fstat each step.
#include "kwel/fs/trusted_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace kwel::fs {
namespace {

constexpr int walk_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Stops the walk at `folder` with the reason it is refused, or with the errno value of what failed.
trusted_folder stopped(const std::string& folder, std::string refusal, int error = 0) {
    trusted_folder result;
    result.folder = folder;
    result.refusal = std::move(refusal);
    result.error = error;
    return result;
}

// The next folder `name` inside `parent`, made first when missing and `create` is set; -1 with errno set.
int open_step(int parent, const std::string& name, bool create) {
    int fd = ::openat(parent, name.c_str(), walk_flags);
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
        fd = ::openat(parent, name.c_str(), walk_flags);
    }
    return fd;
}

// Empty when a folder with this status may be passed through (`last` false) or written in (`last` true),
// else the reason it may not.
std::string folder_refusal(const struct stat& info, bool last) {
    if (!S_ISDIR(info.st_mode)) return "not a folder";
    if (info.st_uid != 0) return "owned by uid " + std::to_string(info.st_uid);
    if (!last && (info.st_mode & S_ISVTX)) return {};
    if (info.st_mode & S_IWOTH) return "writable by other users";
    if ((info.st_mode & S_IWGRP) && info.st_gid != 0)
        return "writable by group " + std::to_string(info.st_gid);
    return {};
}

}  // namespace

std::vector<std::string> path_names(const std::string& path) {
    std::vector<std::string> names;
    for (std::size_t start = 0; start < path.size();) {
        const auto end = std::min(path.find('/', start), path.size());
        if (end > start) names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

trusted_folder open_trusted_folder(const std::string& path, bool create) {
    if (path.empty() || path.front() != '/') return stopped(path, {}, EINVAL);
    const auto names = path_names(path);
    std::string here = "/";
    unique_fd fd(::open("/", walk_flags));
    if (!fd) return stopped(here, {}, errno);
    for (std::size_t i = 0;; ++i) {
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) return stopped(here, {}, errno);
        if (auto refusal = folder_refusal(info, i == names.size()); !refusal.empty())
            return stopped(here, std::move(refusal));
        if (i == names.size()) break;
        const auto& name = names[i];
        here += (here.size() > 1 ? "/" : "") + name;
        unique_fd next(open_step(fd.get(), name, create));
        if (!next) {
            const int error = errno;
            // A link where a folder should be is refused; anything else that is not a folder is an error.
            if (error == ENOTDIR && ::fstatat(fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode))
                return stopped(here, "a symbolic link");
            return stopped(here, {}, error);
        }
        fd = std::move(next);
    }
    trusted_folder result;
    result.fd = std::move(fd);
    result.folder = here;
    return result;
}

}  // namespace kwel::fs
