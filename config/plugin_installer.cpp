// The plug-in rows: state, versions, install by link or copy with a privileged retry, removal, legacy
// bundles.
#include "config/plugin_installer.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem.hpp>
#include <cerrno>

#include "config/install_folder.h"
#include "config/install_lock.h"
#include "config/install_root.h"
#include "config/install_steps.h"
#include "kwel/core/logger.h"
#include "kwel/fs/safe_file.h"

namespace bfs = boost::filesystem;

namespace qel {

using namespace install_steps;

std::string installed_bundle_path(const PluginRecord& record) {
    return (bfs::path(under_install_root(record.install_dir)) / record.bundle_name).string();
}

std::string read_bundle_version(const std::string& bundle) {
    const auto file = (bfs::path(bundle) / version_file).string();
    if (test_presence(file) != presence::present) return {};
    std::string text;
    if (!kwel::fs::read_regular_file(file, text)) return {};
    std::string line = text.substr(0, text.find('\n'));
    boost::algorithm::trim(line);
    return line;
}

const PluginRecord& PluginInstaller::find_plugin(PluginKind kind) {
    const auto& table = plugin_table();
    for (const auto& record : table)
        if (record.kind == kind) return record;
    return table.front();
}

int PluginInstaller::is_missing(PluginKind kind) {
    switch (test_presence(installed_bundle_path(find_plugin(kind)))) {
        case presence::present:
            return 0;
        case presence::absent:
            return 1;
        case presence::error:
            break;
    }
    return 2;
}

std::string PluginInstaller::installed_version(PluginKind kind) {
    return read_bundle_version(installed_bundle_path(find_plugin(kind)));
}

std::string PluginInstaller::bundled_version(PluginKind kind, const std::string& resources_dir) {
    return read_bundle_version((bfs::path(resources_dir) / find_plugin(kind).bundle_name).string());
}

namespace {

// The unprivileged step, then the privileged one when it failed, for the holder of the destination's lock.
bool install_locked(const PluginRecord& record, const std::string& source, const install_folder& folder) {
    const auto& destination = folder.destination();
    if (record.use_symlink) return try_symlink(source, folder) || privileged_symlink(source, destination);
    return copy_install(source, folder) || privileged_copy(source, destination, false);
}

// For a user who may not even make the lock file, and so may change nothing there: a correct link already in
// place is an install; anything else is left to a privileged command that takes the lock itself.
bool install_unlocked(const PluginRecord& record, const std::string& source, const std::string& destination) {
    if (record.use_symlink) {
        if (symlink_points_to(destination, source)) {
            kwel::core::log()->info("Symlink exists {}", destination);
            return true;
        }
        return privileged_symlink(source, destination, true);
    }
    return privileged_copy(source, destination, true);
}

}  // namespace

bool PluginInstaller::install_plugin(PluginKind kind, const std::string& resources_dir) {
    const auto& record = find_plugin(kind);
    const auto source = (bfs::path(resources_dir) / record.bundle_name).string();
    const auto destination = installed_bundle_path(record);
    if (!exists_logged(source)) {
        kwel::core::log()->error("No plugin to install at {}", source);
        return false;
    }
    bool installed = false;
    {
        // The install folder is made first, as far as the user may, so that the lock file can lie in it and
        // only what the user may not do asks for administrator rights.
        const install_folder folder(destination, true);
        const install_lock lock(folder);
        switch (lock.status()) {
            case install_lock::state::held:
                installed = install_locked(record, source, folder);
                break;
            case install_lock::state::unavailable:
                installed = install_unlocked(record, source, destination);
                break;
            case install_lock::state::busy:  // another installer's work is no reason for administrator rights
            case install_lock::state::refused:  // nor is a refused folder or lock path (logged)
                break;
        }
    }
    if (!installed) {
        kwel::core::log()->error("{} not installed", destination);
        return false;
    }
    kwel::core::log()->info("{} installed", destination);
    if (record.kind == PluginKind::Ofx && legacy_absent() == 0 && !remove_legacy())
        kwel::core::log()->warn("Legacy OFX bundle(s) could not be removed");
    return true;
}

bool PluginInstaller::uninstall_plugin(PluginKind kind) {
    const auto destination = installed_bundle_path(find_plugin(kind));
    // Nothing there (not even a dangling link) is removed already, whatever the folders on the way.
    boost::system::error_code ec;
    if (bfs::symlink_status(destination, ec).type() == bfs::file_not_found) return true;
    const install_folder folder(destination, false);
    const install_lock lock(folder);
    switch (lock.status()) {
        case install_lock::state::held:
            return remove_destination(folder) || privileged_remove(destination);
        case install_lock::state::unavailable:
            return privileged_remove(destination, true);
        case install_lock::state::busy:
        case install_lock::state::refused:
            break;
    }
    return false;
}

namespace {

std::string legacy_path(const std::string& name) {
    return (bfs::path(under_install_root(ofx_plugin_dir)) / name).string();
}

}  // namespace

int PluginInstaller::legacy_absent() {
    for (const auto& name : legacy_bundles()) {
        const auto state = test_presence(legacy_path(name));
        if (state == presence::error) return 2;
        if (state == presence::present) return 0;
    }
    return 1;
}

bool PluginInstaller::remove_legacy() {
    bool all_removed = true;
    for (const auto& name : legacy_bundles()) {
        const auto path = legacy_path(name);
        const install_folder folder(path, false);
        if (folder.status() == install_folder::state::refused) {
            all_removed = false;
            continue;
        }
        // A missing folder holds nothing to remove. Every bundle gets its own request, even after an earlier
        // one was refused.
        if (!folder.is_open() && folder.error() == ENOENT) continue;
        if (!remove_destination(folder)) all_removed = privileged_remove(path) && all_removed;
    }
    return all_removed;
}

bool PluginInstaller::install_all(const std::string& resources_dir) {
    bool all = true;
    for (const auto& record : plugin_table()) all = install_plugin(record.kind, resources_dir) && all;
    return all;
}

}  // namespace qel
