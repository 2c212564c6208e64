// Link, copy and removal steps of the installer, first with the user's rights, then as privileged commands.
#include "config/install_steps.h"

#include <boost/filesystem.hpp>

#include "config/privileged_runner.h"
#include "kwel/core/logger.h"

namespace bfs = boost::filesystem;

namespace qel::install_steps {
namespace {

std::string parent_of(const std::string& path) {
    return bfs::path(path).parent_path().string();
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
    try {
        const bfs::path to(destination);
        if (!bfs::exists(to.parent_path())) bfs::create_directories(to.parent_path());
        bfs::remove_all(to);
        bfs::copy(source, to, bfs::copy_options::recursive | bfs::copy_options::overwrite_existing);
        return true;
    } catch (const std::exception& e) {
        kwel::core::log()->error("Copy install failed: {}", e.what());
        return false;
    }
}

bool privileged_symlink(const std::string& source, const std::string& destination) {
    const auto command = "mkdir -p " + shell_quote(parent_of(destination)) + " && rm -rf " +
                         shell_quote(destination) + " && ln -s " + shell_quote(source) + " " +
                         shell_quote(destination);
    return run_privileged(command) && symlink_points_to(destination, source);
}

bool privileged_copy(const std::string& source, const std::string& destination) {
    const auto command = "mkdir -p " + shell_quote(parent_of(destination)) + " && rm -rf " +
                         shell_quote(destination) + " && cp -R " + shell_quote(source) + " " +
                         shell_quote(destination);
    return run_privileged(command) && exists_logged(destination);
}

bool privileged_remove(const std::string& path) {
    if (!run_privileged("rm -rf " + shell_quote(path))) return false;
    boost::system::error_code ec;
    const auto status = bfs::symlink_status(path, ec);
    if (status.type() == bfs::file_not_found) return true;
    if (ec) kwel::core::log()->error("Filesystem error: cannot test \"{}\"", path);
    return false;
}

}  // namespace qel::install_steps
