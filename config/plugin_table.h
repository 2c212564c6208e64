// The fixed table of plug-in kinds: where each bundle is installed, how, and the legacy bundles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

enum class PluginKind : int32_t { Ofx = 0, MediaCore = 1, Transmit = 2, PhotoshopFilter = 3 };

struct PluginRecord {
    PluginKind kind;
    std::string display_name;  // shown nowhere
    std::string install_dir;   // absolute, ends in "/", resolved under the install root when used
    std::string bundle_name;   // the same in the Resources folder and in the install folder
    bool use_symlink;          // link to the carried bundle, else a recursive copy
};

const std::vector<PluginRecord>& plugin_table();

// The OpenFX plug-in folder, where the legacy bundles live too.
inline constexpr const char* ofx_plugin_dir = "/usr/OFX/Plugins/";
const std::vector<std::string>& legacy_bundles();
// A bundle's version file, relative to the bundle.
inline constexpr const char* version_file = "Contents/Resources/version.txt";

}  // namespace qel
