// Link, copy and removal steps of the installer, first with the user's rights, then as privileged commands;
// a copy is made beside the installed bundle and swapped in by renames.
#include "config/install_steps.h"

#include <fcntl.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "config/bundle_copy.h"
#include "config/install_lock.h"
#include "config/privileged_runner.h"
#include "kwel/core/logger.h"

namespace bfs = boost::filesystem;

namespace qel::install_steps {
namespace {

// The privileged step that makes the destination's folder with its missing ancestors.
std::string make_folder_step(const std::string& destination) {
    return "mkdir -p -- " + shell_quote(bfs::path(destination).parent_path().string());
}

// A path beside the destination: the same folder, so that renames between them never cross file systems;
// hidden, and without the bundle's extension, so that no host loads it and no row lists it.
std::string beside(const std::string& destination, const char* suffix) {
    const bfs::path path(destination);
    return (path.parent_path() / ("." + path.filename().string() + suffix)).string();
}

bool is_absent(const std::string& path) {
    boost::system::error_code ec;
    return bfs::symlink_status(path, ec).type() == bfs::file_not_found;
}

// What an install that was killed part-way left: a bundle it had set aside comes back when the destination
// is gone; a set-aside bundle beside a whole destination and a partial new copy are removed. Throws
// filesystem errors.
void clear_leftovers(const std::string& destination, const std::string& fresh, const std::string& aside) {
    if (!is_absent(aside)) {
        if (is_absent(destination)) {
            kwel::core::log()->info("Restoring {} set aside by an interrupted update", destination);
            bfs::rename(aside, destination);
        } else {
            bfs::remove_all(aside);
        }
    }
    bfs::remove_all(fresh);
}

// Puts the complete copy `fresh` in place of `destination`: exchanged with it in one step where the file
// system can, else the old bundle is renamed aside first and renamed back when the new one cannot follow.
// 0, or the errno value of the failed step; the old bundle is removed afterwards (a failure there leaves
// a leftover for the next install and only warns).
int swap_into_place(const std::string& fresh, const std::string& destination, const std::string& aside) {
    if (is_absent(destination)) return std::rename(fresh.c_str(), destination.c_str()) == 0 ? 0 : errno;
    std::string old = fresh;
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
        if (std::rename(destination.c_str(), aside.c_str()) != 0) return errno;
        if (std::rename(fresh.c_str(), destination.c_str()) != 0) {
            const int error = errno;
            std::rename(aside.c_str(), destination.c_str());
            return error;
        }
        old = aside;
    }
    boost::system::error_code ec;
    bfs::remove_all(old, ec);
    if (ec) kwel::core::log()->warn("Old copy {} not removed: {}", old, ec.message());
    return 0;
}

// The shell steps that take the lock of `destination` for the rest of the command (its folder must exist):
// the lock file an unprivileged installer uses, the same wait, and a status of its own when the wait runs
// out. The command works inside the lock file's folder, and only where no one but root may change its entries
// (no other owner, no write right for others or for a group other than root's): there nothing can put a link
// or a FIFO in place between the test that the lock path is a regular file, or absent, and the open. Other
// folders and other lock paths end the command with statuses of their own. "<>" creates a missing file and,
// unlike ">>", never waits for a FIFO's reader.
std::string lock_step(const std::string& destination) {
    const bfs::path lock(lock_path(destination));
    return fmt::format(
        R"sh(cd -P -- {folder})sh"
        R"sh( && {{ [ -n "$(find . -maxdepth 0 -user 0 ! -perm -o+w \( -group 0 -o ! -perm -g+w \))" ])sh"
        R"sh( || exit {shared}; }})sh"
        R"sh( && {{ {{ [ ! -h {name} ] && {{ [ -f {name} ] || [ ! -e {name} ]; }}; }})sh"
        R"sh( || exit {not_regular}; }})sh"
        R"sh( && exec 9<>{name} && flock -w {wait:g} -E {busy} -- 9)sh",
        fmt::arg("folder", shell_quote(lock.parent_path().string())),
        fmt::arg("name", shell_quote("./" + lock.filename().string())),
        fmt::arg("shared", lock_folder_shared_status), fmt::arg("not_regular", lock_not_regular_status),
        fmt::arg("wait", static_cast<double>(install_lock_wait().count()) / 1000.0),
        fmt::arg("busy", lock_busy_status));
}

// Runs the privileged command `folder_step` (when given), the lock step (when `take_lock`), then `steps`,
// joined with "&&" so that the first failing one ends the command with its status. A lock that the command
// could not take is logged with the reason.
bool run_steps(const std::string& folder_step, const std::vector<std::string>& steps,
               const std::string& destination, bool take_lock) {
    std::string command = folder_step;
    const auto append = [&command](const std::string& step) {
        command += (command.empty() ? "" : " && ") + step;
    };
    if (take_lock) append(lock_step(destination));
    for (const auto& step : steps) append(step);
    const int status = run_privileged(command);
    if (take_lock) log_privileged_lock_status(destination, status);
    return status == 0;
}

}  // namespace

std::string staging_path(const std::string& destination) {
    return beside(destination, ".new");
}

std::string set_aside_path(const std::string& destination) {
    return beside(destination, ".old");
}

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

bool make_symlink(const std::string& target, const std::string& link) {
    try {
        bfs::create_symlink(target, link);
        return true;
    } catch (const std::exception& e) {
        kwel::core::log()->error("Filesystem error: {}", e.what());
        return false;
    }
}

bool try_symlink(const std::string& source, const std::string& destination) {
    boost::system::error_code ec;
    if (is_symlink(destination)) {
        if (symlink_points_to(destination, source)) {
            kwel::core::log()->info("Symlink exists {}", destination);
            return true;
        }
        bfs::remove(destination, ec);
    } else {
        bfs::remove_all(destination, ec);
    }
    if (ec) {
        kwel::core::log()->debug("Unprivileged link step failed: {}", ec.message());
        return false;
    }
    // The link stores the source text as given; a missing parent folder fails here and is left to the
    // privileged step.
    if (!make_symlink(source, destination)) return false;
    return symlink_points_to(destination, source);
}

bool copy_install(const std::string& source, const std::string& destination) {
    const auto fresh = staging_path(destination);
    const auto aside = set_aside_path(destination);
    // Logs why and removes the partial new copy.
    const auto failed = [&fresh](const std::string& reason) {
        kwel::core::log()->error("Copy install failed: {}", reason);
        boost::system::error_code ignored;
        bfs::remove_all(fresh, ignored);
        return false;
    };
    try {
        const auto parent = bfs::path(destination).parent_path();
        if (!bfs::exists(parent)) bfs::create_directories(parent);
        clear_leftovers(destination, fresh, aside);
    } catch (const std::exception& e) {
        return failed(e.what());
    }
    if (const auto error = copy_tree(source, fresh)) return failed(error.text);
    if (const int error = swap_into_place(fresh, destination, aside))
        return failed("cannot move the new copy to \"" + destination + "\": " + std::strerror(error));
    return true;
}

bool privileged_symlink(const std::string& source, const std::string& destination, bool take_lock) {
    const std::vector<std::string> steps = {
        "rm -rf -- " + shell_quote(destination),
        "ln -s -- " + shell_quote(source) + " " + shell_quote(destination),
    };
    return run_steps(make_folder_step(destination), steps, destination, take_lock) &&
           symlink_points_to(destination, source);
}

bool privileged_copy(const std::string& source, const std::string& destination, bool take_lock) {
    const auto dest = shell_quote(destination);
    const auto fresh = shell_quote(staging_path(destination));
    const auto aside = shell_quote(set_aside_path(destination));
    const auto present = "[ -e " + dest + " ] || [ -h " + dest + " ]";
    // After the folder (and the lock), the steps of copy_install: a bundle that an interrupted update set
    // aside is put back, leftovers go, the new copy is made beside the destination; the old bundle is set
    // aside only once the new one is whole, and comes back when the new one cannot take its place.
    const std::vector<std::string> steps = {
        "{ " + present + " || [ ! -e " + aside + " ] || mv -- " + aside + " " + dest + "; }",
        "rm -rf -- " + fresh + " " + aside,
        "{ cp -R -- " + shell_quote(source) + " " + fresh + " || { rm -rf -- " + fresh + "; false; }; }",
        "{ ! { " + present + "; } || mv -- " + dest + " " + aside + "; }",
        "{ mv -- " + fresh + " " + dest + " || { mv -- " + aside + " " + dest + "; rm -rf -- " + fresh +
            "; false; }; }",
        "rm -rf -- " + aside,
    };
    return run_steps(make_folder_step(destination), steps, destination, take_lock) &&
           exists_logged(destination);
}

bool privileged_remove(const std::string& path, bool take_lock) {
    if (!run_steps("", {"rm -rf -- " + shell_quote(path)}, path, take_lock)) return false;
    boost::system::error_code ec;
    const auto status = bfs::symlink_status(path, ec);
    if (status.type() == bfs::file_not_found) return true;
    if (ec) kwel::core::log()->error("Filesystem error: cannot test \"{}\"", path);
    return false;
}

}  // namespace qel::install_steps
