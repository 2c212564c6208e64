// Default bodies of the application's optional hooks: nothing stored, nothing reopened, drops ignored.
#include "kwel/app/app.h"

namespace kwel {

// Lets an application override only the optional hooks it needs: the save hooks discard their
// argument, and the getters report a closed window with its title bar shown.
app::~app() = default;

void app::draw_secondary() {}

double app::idle_wait_timeout_seconds() const {
    return 0.0;
}

void app::set_secondary_window_enabled(bool) {}

void app::save_secondary_window_geometry(const std::string&) {}

// The empty text makes apply_secondary_window_geometry return before it parses, so the window
// keeps its frame.
std::string app::get_secondary_window_geometry() const {
    return {};
}

void app::save_secondary_window_open(bool) {}

bool app::get_secondary_window_open() const {
    return false;
}

void app::save_secondary_window_hide_titlebar(bool) {}

bool app::get_secondary_window_hide_titlebar() const {
    return false;
}

void app::sync_config_now() {}

void app::on_open_urls(std::vector<std::string>) {}

void app::on_file_drop(const std::vector<std::string>&, float, float) {}

void app::on_file_dropping(const std::vector<std::string>&, float, float, bool&) {}

}  // namespace kwel
