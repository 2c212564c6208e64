// The plug-in table and the legacy bundle names.
#include "config/plugin_table.h"

namespace qel {

// Supplies two fixed lists, each built on the first call and then returned by reference for the
// rest of the program. Row order matters: find_plugin in plugin_installer.cpp falls back to the
// first row, and install_all works from top to bottom.
const std::vector<PluginRecord>& plugin_table() {
    static const std::vector<PluginRecord> table = {
        {PluginKind::Ofx, "OpenFX (Resolve, Nuke, Vegas)", ofx_plugin_dir, "Tintara4.ofx.bundle", true},
        {PluginKind::MediaCore, "Premiere Pro / After Effects",
         "/Library/Application Support/Adobe/Common/Plug-ins/7.0/MediaCore/", "Tintara.plugin", false},
        {PluginKind::Transmit, "Premiere Pro Transmit",
         "/Library/Application Support/Adobe/Common/Plug-ins/7.0/MediaCore/", "TintaraTransmitter.bundle",
         false},
        {PluginKind::PhotoshopFilter, "Photoshop / Affinity",
         "/Library/Application Support/Adobe/Plug-ins/CC/Filters/", "TintaraPS.plugin", false},
    };
    return table;
}

const std::vector<std::string>& legacy_bundles() {
    // remove_legacy deletes these names from ofx_plugin_dir after an OpenFX install, so listing a
    // current bundle name would remove what was just installed.
    static const std::vector<std::string> names = {"TintaraPluginGPU.ofx.bundle",
                                                   "TintaraPluginCPU.ofx.bundle", "TintaraPlugin.ofx.bundle",
                                                   "pelk_cc.ofx.bundle"};
    return names;
}

}  // namespace qel
