// Link, copy and removal steps of the installer, first with the user's rights, then as privileged commands;
// a copy is made beside the installed bundle and swapped in by renames.
#include "config/install_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "config/bundle_copy.h"
#include "config/install_folder.h"
#include "config/install_lock.h"
#include "config/privileged_runner.h"
#include "config/trusted_cd.h"
#include "kwel/core/logger.h"
#include "kwel/fs/remove_tree.h"

namespace bfs = boost::filesystem;

namespace qel::install_steps {
namespace {

// A name beside the destination: in the same folder, so that renames between them never cross file systems;
// hidden, and without the bundle's extension, so that no host loads it and no row lists it.
std::string beside(const std::string& name, const char* suffix) {
    return "." + name + suffix;
}

// The new copy being made beside the destination, and the old bundle set aside while the new one moves in.
std::string staging_name(const std::string& name) {
    return beside(name, ".new");
}

std::string set_aside_name(const std::string& name) {
    return beside(name, ".old");
}

bool is_absent(int dirfd, const std::string& name) {
    struct stat info {};
    return ::fstatat(dirfd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

std::string errno_text(const char* call, const std::string& path) {
    return std::string(call) + " \"" + path + "\": " + std::strerror(errno);
}

// What an install that was killed part-way left: a bundle it had set aside comes back when the destination
// is gone; a set-aside bundle beside a whole destination and a partial new copy are removed. Empty, or why
// it failed.
std::string clear_leftovers(const install_folder& folder, const std::string& fresh,
                            const std::string& aside) {
    const int fd = folder.fd();
    std::string error;
    if (!is_absent(fd, aside)) {
        if (is_absent(fd, folder.name())) {
            kwel::core::log()->info("Restoring {} set aside by an interrupted update", folder.destination());
            if (::renameat(fd, aside.c_str(), fd, folder.name().c_str()) != 0)
                return errno_text("rename", folder.path_of(aside));
        } else if (!kwel::fs::remove_tree_at(fd, aside, &error, folder.path_of(aside))) {
            return error;
        }
    }
    kwel::fs::remove_tree_at(fd, fresh, &error, folder.path_of(fresh));
    return error;
}

// Puts the complete copy `fresh` in place of the destination: exchanged with it in one step where the file
// system can, else the old bundle is renamed aside first and renamed back when the new one cannot follow.
// 0, or the errno value of the failed step; the old bundle is removed afterwards (a failure there leaves
// a leftover for the next install and only warns).
int swap_into_place(const install_folder& folder, const std::string& fresh, const std::string& aside) {
    const int fd = folder.fd();
    const char* name = folder.name().c_str();
    if (is_absent(fd, folder.name())) return ::renameat(fd, fresh.c_str(), fd, name) == 0 ? 0 : errno;
    std::string old = fresh;
    if (::renameat2(fd, fresh.c_str(), fd, name, RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
        if (::renameat(fd, name, fd, aside.c_str()) != 0) return errno;
        if (::renameat(fd, fresh.c_str(), fd, name) != 0) {
            const int error = errno;
            ::renameat(fd, aside.c_str(), fd, name);
            return error;
        }
        old = aside;
    }
    std::string error;
    if (!kwel::fs::remove_tree_at(fd, old, &error, folder.path_of(old)))
        kwel::core::log()->warn("Old copy {} not removed: {}", folder.path_of(old), error);
    return 0;
}

// An entry of the folder the command works in, quoted for the shell.
std::string here(const std::string& name) {
    return shell_quote("./" + name);
}

// The shell steps that take the lock of `destination` for the rest of the command, inside its folder (where
// the command has moved, and where no one but root may change the entries): the lock file an unprivileged
// installer uses, the same wait, and a status of its own when the wait runs out. Nothing can put a link or a
// FIFO in place between the test that the lock path is a regular file, or absent, and the open; other lock
// paths end the command with a status of their own. "<>" creates a missing file and, unlike ">>", never waits
// for a FIFO's reader.
std::string lock_step(const std::string& destination) {
    return fmt::format(R"sh({{ {{ [ ! -h {name} ] && {{ [ -f {name} ] || [ ! -e {name} ]; }}; }})sh"
                       R"sh( || exit {not_regular}; }})sh"
                       R"sh( && exec 9<>{name} && flock -w {wait:g} -E {busy} -- 9)sh",
                       fmt::arg("name", here(bfs::path(lock_path(destination)).filename().string())),
                       fmt::arg("not_regular", lock_not_regular_status),
                       fmt::arg("wait", static_cast<double>(install_lock_wait().count()) / 1000.0),
                       fmt::arg("busy", lock_busy_status));
}

// Runs the privileged command: into the destination's folder (trusted_cd.h), the lock step (when
// `take_lock`), then `steps`, joined with "&&" so that the first failing one ends the command with its
// status. A refused folder and a lock that the command could not take are logged with the reason.
bool run_steps(const std::string& destination, missing_folder missing, const std::vector<std::string>& steps,
               bool take_lock) {
    std::string command = trusted_cd_step(bfs::path(destination).parent_path().string(), missing);
    if (take_lock) command += " && " + lock_step(destination);
    for (const auto& step : steps) command += " && " + step;
    const int status = run_privileged(command);
    if (status == folder_refused_status) log_privileged_folder_refusal(destination);
    if (take_lock) log_privileged_lock_status(destination, status);
    return status == 0;
}

}  // namespace

presence test_presence(const std::string& path) {
    boost::system::error_code ec;
    const auto status = bfs::status(bfs::path(path), ec);
    if (status.type() == bfs::file_not_found) return presence::absent;
    return ec ? presence::error : presence::present;
}

bool exists_logged(const std::string& path) {
    const auto state = test_presence(path);
    if (state == presence::error) kwel::core::log()->error("Filesystem error: cannot test \"{}\"", path);
    return state == presence::present;
}

bool is_symlink(const std::string& path) {
    try {
        return bfs::symlink_status(path).type() == bfs::symlink_file;
    } catch (const std::exception& e) {
        kwel::core::log()->error("Filesystem error: {}", e.what());
        return false;
    }
}

bool symlink_points_to(const std::string& link, const std::string& expected_target) {
    try {
        if (!is_symlink(link)) return false;
        bfs::path target = bfs::read_symlink(link);
        if (!target.has_root_directory()) target = bfs::path(link).parent_path() / target;
        return bfs::equivalent(target, expected_target);
    } catch (const std::exception& e) {
        kwel::core::log()->error("Filesystem error: {}", e.what());
        return false;
    }
}

bool try_symlink(const std::string& source, const install_folder& folder) {
    if (!folder.is_open()) return false;
    const auto& destination = folder.destination();
    std::string error;
    if (is_symlink(destination)) {
        if (symlink_points_to(destination, source)) {
            kwel::core::log()->info("Symlink exists {}", destination);
            return true;
        }
        if (::unlinkat(folder.fd(), folder.name().c_str(), 0) != 0 && errno != ENOENT)
            error = errno_text("unlink", destination);
    } else {
        kwel::fs::remove_tree_at(folder.fd(), folder.name(), &error, destination);
    }
    if (!error.empty()) {
        kwel::core::log()->debug("Unprivileged link step failed: {}", error);
        return false;
    }
    // The link stores the source text as given.
    if (::symlinkat(source.c_str(), folder.fd(), folder.name().c_str()) != 0) {
        kwel::core::log()->error("Filesystem error: {}", errno_text("symlink", destination));
        return false;
    }
    return symlink_points_to(destination, source);
}

bool copy_install(const std::string& source, const install_folder& folder) {
    if (!folder.is_open()) {
        kwel::core::log()->error("Copy install failed: {}", std::strerror(folder.error()));
        return false;
    }
    const auto fresh = staging_name(folder.name());
    const auto aside = set_aside_name(folder.name());
    // Logs why and removes the partial new copy.
    const auto failed = [&](const std::string& reason) {
        kwel::core::log()->error("Copy install failed: {}", reason);
        kwel::fs::remove_tree_at(folder.fd(), fresh);
        return false;
    };
    if (const auto error = clear_leftovers(folder, fresh, aside); !error.empty()) return failed(error);
    if (const auto error = copy_tree(source, folder.fd(), fresh, folder.path_of(fresh)))
        return failed(error.text);
    if (const int error = swap_into_place(folder, fresh, aside))
        return failed("cannot move the new copy to \"" + folder.destination() +
                      "\": " + std::strerror(error));
    return true;
}

bool remove_destination(const install_folder& folder) {
    std::string error;
    if (folder.is_open() &&
        kwel::fs::remove_tree_at(folder.fd(), folder.name(), &error, folder.destination()))
        return true;
    kwel::core::log()->debug("Unprivileged removal of {} failed: {}", folder.destination(),
                             folder.is_open() ? error : std::strerror(folder.error()));
    return false;
}

bool privileged_symlink(const std::string& source, const std::string& destination, bool take_lock) {
    const auto name = here(bfs::path(destination).filename().string());
    const std::vector<std::string> steps = {
        "rm -rf -- " + name,
        "ln -s -- " + shell_quote(source) + " " + name,
    };
    return run_steps(destination, missing_folder::create, steps, take_lock) &&
           symlink_points_to(destination, source);
}

bool privileged_copy(const std::string& source, const std::string& destination, bool take_lock) {
    const auto bundle = bfs::path(destination).filename().string();
    const auto dest = here(bundle);
    const auto fresh = here(staging_name(bundle));
    const auto aside = here(set_aside_name(bundle));
    const auto present = "[ -e " + dest + " ] || [ -h " + dest + " ]";
    // The command works inside the destination's folder, so the source is named from "/".
    const auto from = shell_quote(bfs::absolute(source).string());
    // After the folder (and the lock), the steps of copy_install: a bundle that an interrupted update set
    // aside is put back, leftovers go, the new copy is made beside the destination; the old bundle is set
    // aside only once the new one is whole, and comes back when the new one cannot take its place.
    const std::vector<std::string> steps = {
        "{ " + present + " || [ ! -e " + aside + " ] || mv -- " + aside + " " + dest + "; }",
        "rm -rf -- " + fresh + " " + aside,
        "{ cp -R -- " + from + " " + fresh + " || { rm -rf -- " + fresh + "; false; }; }",
        "{ ! { " + present + "; } || mv -- " + dest + " " + aside + "; }",
        "{ mv -- " + fresh + " " + dest + " || { mv -- " + aside + " " + dest + "; rm -rf -- " + fresh +
            "; false; }; }",
        "rm -rf -- " + aside,
    };
    return run_steps(destination, missing_folder::create, steps, take_lock) && exists_logged(destination);
}

bool privileged_remove(const std::string& path, bool take_lock) {
    const auto name = here(bfs::path(path).filename().string());
    if (!run_steps(path, missing_folder::done, {"rm -rf -- " + name}, take_lock)) return false;
    boost::system::error_code ec;
    const auto status = bfs::symlink_status(path, ec);
    if (status.type() == bfs::file_not_found) return true;
    if (ec) kwel::core::log()->error("Filesystem error: cannot test \"{}\"", path);
    return false;
}

}  // namespace qel::install_steps
