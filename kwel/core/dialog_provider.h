// Chooses who answers a panel: a provider installed by a test, else the script named by the environment
// variable TINTARA_DIALOG_SCRIPT, else the desktop's dialog tool.
#pragma once

#include <functional>
#include <string>

#include "platform/dialog/panel.h"

namespace kwel::core::dialog_provider {

using provider = std::function<platform::dialog::panel_result(const platform::dialog::panel_request&)>;

// Runs one panel with the current provider.
platform::dialog::panel_result run(const platform::dialog::panel_request& request);

// Installs a provider in place of the default choice; empty restores it.
void install(provider p);

// The scripted provider: each panel takes the first line out of the script file ("ok PATH", several paths
// separated by TAB for multiple selection, "cancel" or "error"; the file is rewritten without it, so
// later panels of any process get the next line) and records what it was asked to the log. A script
// that is missing, unreadable or used up answers error.
platform::dialog::panel_result run_script(const std::string& script_path,
                                          const platform::dialog::panel_request& request);

// One script line as a panel result; malformed lines, or several paths for a single-selection panel,
// give error with a note saying why.
platform::dialog::panel_result parse_script_line(const std::string& line, platform::dialog::panel_kind kind);

}  // namespace kwel::core::dialog_provider
