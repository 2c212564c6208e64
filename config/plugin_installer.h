// Installs, updates and removes the carried plug-in bundles and the legacy bundles; links the viewer.
#pragma once

#include <string>

#include "config/plugin_table.h"

namespace qel {

class PluginInstaller {
public:
    // The row of `kind`; the first row when no row matches.
    static const PluginRecord& find_plugin(PluginKind kind);
    // 0 the installed bundle exists, 1 it does not, 2 a filesystem error occurred while testing.
    int is_missing(PluginKind kind);
    std::string installed_version(PluginKind kind);
    std::string bundled_version(PluginKind kind, const std::string& resources_dir);
    bool install_plugin(PluginKind kind, const std::string& resources_dir);
    bool uninstall_plugin(PluginKind kind);
    // 1 no legacy bundle exists, 0 at least one exists, 2 a filesystem error occurred.
    static int legacy_absent();
    bool remove_legacy();
    bool install_all(const std::string& resources_dir);
    // Links "/opt/Remote Tintara.app" to the viewer inside this application's bundle.
    bool install_viewer_shortcut();
    // The same with the application bundle given (empty: none).
    bool install_viewer_shortcut(const std::string& app_bundle_path);
};

// The installed location of a row under the install root.
std::string installed_bundle_path(const PluginRecord& record);
// The version text of a bundle: the first line of its version file without surrounding white space.
std::string read_bundle_version(const std::string& bundle);

}  // namespace qel
