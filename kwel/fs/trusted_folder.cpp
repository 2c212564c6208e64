// The walk from "/" to a folder that only root may change: openat one name at a time, fstat each step, and
// root's links read through a descriptor of the link itself.
#include "kwel/fs/trusted_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <vector>

namespace kwel::fs {
namespace {

constexpr int walk_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The next folder `name` inside `parent`, made first when missing and `create` is set; -1 with errno set.
int open_step(int parent, const std::string& name, bool create) {
    int fd = ::openat(parent, name.c_str(), walk_flags);
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
        fd = ::openat(parent, name.c_str(), walk_flags);
    }
    return fd;
}

// Whether the folder open at `fd` carries an access ACL beyond its mode bits; its group bits are then the
// ACL's mask. Only the reason given depends on it.
bool has_access_acl(int fd) {
    const auto path = "/proc/self/fd/" + std::to_string(fd);
    return ::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
}

// Empty when the folder open at `fd` with this status may be passed through (`last` false) or written in
// (`last` true), else the reason it may not.
std::string folder_refusal(int fd, const struct stat& info, bool last) {
    if (!S_ISDIR(info.st_mode)) return "not a folder";
    if (info.st_uid != 0) return "owned by uid " + std::to_string(info.st_uid);
    if (!last && (info.st_mode & S_ISVTX)) return {};
    if (info.st_mode & S_IWOTH) return "writable by other users";
    if (info.st_mode & S_IWGRP)
        return has_access_acl(fd) ? "writable through its ACL"
                                  : "writable by group " + std::to_string(info.st_gid);
    return {};
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string parent_of(const std::string& folder) {
    const auto slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// One walk: the names still to go (a link's target goes in front of them), the folder reached so far, and
// where the walk stopped.
class trusted_walk {
public:
    trusted_walk(const std::string& path, bool create) : m_create(create) {
        const auto names = path_names(path);
        m_names.assign(names.begin(), names.end());
    }

    trusted_folder run() {
        if (!enter(unique_fd(::open("/", walk_flags)), "/")) return std::move(m_stop);
        while (!m_names.empty()) {
            const auto name = std::move(m_names.front());
            m_names.pop_front();
            if (!step(name)) return std::move(m_stop);
        }
        if (!may_write_in()) return std::move(m_stop);
        trusted_folder result;
        result.fd = std::move(m_fd);
        result.folder = m_here;
        return result;
    }

private:
    // Records where the walk stopped, and the reason or the errno value; false, for returning at once.
    bool stopped(const std::string& folder, std::string refusal, int error = 0) {
        m_stop.folder = folder;
        m_stop.refusal = std::move(refusal);
        m_stop.error = error;
        return false;
    }

    // Whether the folder reached may be written in, as the last folder of the walk.
    bool may_write_in() {
        struct stat info {};
        if (::fstat(m_fd.get(), &info) != 0) return stopped(m_here, {}, errno);
        auto refusal = folder_refusal(m_fd.get(), info, true);
        return refusal.empty() || stopped(m_here, std::move(refusal));
    }

    // Moves to the folder `next` (just opened as `path`) when it may be passed through.
    bool enter(unique_fd next, const std::string& path) {
        if (!next) return stopped(path, {}, errno);
        struct stat info {};
        if (::fstat(next.get(), &info) != 0) return stopped(path, {}, errno);
        if (auto refusal = folder_refusal(next.get(), info, false); !refusal.empty())
            return stopped(path, std::move(refusal));
        m_fd = std::move(next);
        m_here = path;
        return true;
    }

    bool step(const std::string& name) {
        if (name == ".") return true;
        if (name == "..") return enter(unique_fd(::openat(m_fd.get(), "..", walk_flags)), parent_of(m_here));
        const auto path = joined(m_here, name);
        unique_fd next(open_step(m_fd.get(), name, m_create));
        if (next) return enter(std::move(next), path);
        const int error = errno;
        if (error == ENOTDIR || error == ELOOP) return follow_link(name, path);
        return stopped(path, {}, error);
    }

    // `name` is no folder: root's link is followed by putting its target's names in front of those still to
    // go; anything else stops the walk. The link is read through a descriptor of its own, so that what was
    // checked is what is read.
    bool follow_link(const std::string& name, const std::string& path) {
        unique_fd link(::openat(m_fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!link || ::fstat(link.get(), &info) != 0) return stopped(path, {}, errno);
        if (!S_ISLNK(info.st_mode)) return stopped(path, {}, ENOTDIR);
        if (info.st_uid != 0)
            return stopped(path, "a symbolic link owned by uid " + std::to_string(info.st_uid));
        if (++m_links > k_max_trusted_links) return stopped(path, {}, ELOOP);
        char target[PATH_MAX];
        const auto length = ::readlinkat(link.get(), "", target, sizeof target);
        if (length < 0) return stopped(path, {}, errno);
        if (length == 0 || static_cast<std::size_t>(length) == sizeof target)
            return stopped(path, {}, length == 0 ? ENOENT : ENAMETOOLONG);
        const std::string text(target, static_cast<std::size_t>(length));
        const auto names = path_names(text);
        m_names.insert(m_names.begin(), names.begin(), names.end());
        return text.front() != '/' || enter(unique_fd(::open("/", walk_flags)), "/");
    }

    std::deque<std::string> m_names;
    bool m_create;
    unique_fd m_fd;
    std::string m_here;
    int m_links = 0;
    trusted_folder m_stop;
};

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
    if (path.empty() || path.front() != '/') {
        trusted_folder result;
        result.folder = path;
        result.error = EINVAL;
        return result;
    }
    return trusted_walk(path, create).run();
}

}  // namespace kwel::fs
