// The card-state rules: an update is any text difference between the installed and the carried version.
#include "config/card_state.h"

#include "config/plugin_installer.h"

namespace qel {

// Turns what is installed and what is carried for a plug-in row into the texts, colour and buttons
// of its card. read_row_status asks a PluginInstaller for both versions and passes them to
// compute_card_state, which works from its arguments alone and picks one of three states: missing,
// outdated or current. The buttons follow the same two flags as the status text, so the two cannot
// disagree.
card_state compute_card_state(bool installed, const std::string& installed_version,
                              const std::string& carried_version, const std::string& display_version) {
    // An installed 4.0.8 beside a carried 4.0.7 also counts as an update; an empty carried version
    // never does.
    const bool update = installed && !carried_version.empty() && installed_version != carried_version;
    const std::string& target = display_version.empty() ? carried_version : display_version;
    card_state s;
    if (!installed) {
        s.dot_color = "#6a6a73";
        s.status_text = "Not installed";
        s.version_text = target.empty() ? "" : "v" + target;
    } else if (update) {
        s.dot_color = "#ffb648";
        s.status_text = "Update available";
        s.version_text = installed_version.empty() ? "Update to v" + target
                                                   : "v" + installed_version + " \u2192 v" + target;
    } else {
        s.dot_color = "#46d27e";
        s.status_text = "Installed";
        // Reached with an empty installed version only when the carried one is empty too, so
        // target is then the display version.
        const std::string& shown = installed_version.empty() ? target : installed_version;
        s.version_text = shown.empty() ? "" : "v" + shown;
    }
    s.install_visible = !installed;
    s.update_visible = update;
    s.remove_visible = installed;
    return s;
}

row_status read_row_status(PluginKind kind, const std::string& resources_dir) {
    PluginInstaller installer;
    row_status row;
    row.installed = installer.is_missing(kind) == 0;
    if (row.installed) row.installed_version = installer.installed_version(kind);
    row.carried_version = installer.bundled_version(kind, resources_dir);
    const std::string display = row.carried_version.empty() ? app_version : row.carried_version;
    row.card = compute_card_state(row.installed, row.installed_version, row.carried_version, display);
    return row;
}

}  // namespace qel
