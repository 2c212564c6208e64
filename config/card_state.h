// What a plug-in card shows for a row's state: dot colour, status and version texts, visible buttons.
#pragma once

#include <cstdint>
#include <string>

namespace qel {

// The application's own version, the cards' fallback display version.
inline constexpr const char* app_version = "4.0.7";

struct card_state {
    std::string dot_color;
    std::string status_text;
    std::string version_text;
    bool install_visible = false;
    bool update_visible = false;
    bool remove_visible = false;
};

// installed; installed version I, carried version B, display version D (UTF-8). Versions compare as text.
card_state compute_card_state(bool installed, const std::string& installed_version,
                              const std::string& carried_version, const std::string& display_version);

}  // namespace qel

namespace qel {

enum class PluginKind : int32_t;

// A row as its card shows it on this machine.
struct row_status {
    bool installed = false;
    std::string installed_version;
    std::string carried_version;
    card_state card;
};

// The card's refresh rule for one row: present (0 from is_missing) counts as installed; the display
// version is the carried one, or the application version when the carried bundle has none (or is not
// carried at all).
row_status read_row_status(PluginKind kind, const std::string& resources_dir);

}  // namespace qel
