// Stands in for AppKit's open, save and folder panels: the request and result of one modal panel, and the
// provider that runs the desktop's dialog tool. Nothing here logs: results carry the lines to log.
#pragma once

#include <string>
#include <vector>

namespace kwel::platform::dialog {

enum class panel_kind { open, open_multiple, save, pick_folder, pick_folder_multiple };
// The operation name of a kind: "open", "open-multiple", "save", "pick-folder", "pick-folder-multiple".
const char* kind_name(panel_kind kind);
bool is_multiple(panel_kind kind);
bool is_folder(panel_kind kind);

struct panel_request {
    panel_kind kind = panel_kind::open;
    std::vector<std::string> extensions;  // allowed file-name extensions without dots; empty: any file
    std::string default_path;             // folder the panel starts in; empty: the provider's choice
    std::string default_name;             // save only: the suggested name
    void* owner = nullptr;                // owner window (opaque), null for none
};

enum class panel_response { ok, cancel, error };

struct panel_note {
    bool error = false;  // log at error level rather than info
    std::string text;
};

struct panel_result {
    panel_response response = panel_response::cancel;
    std::vector<std::string> paths;  // the chosen paths when ok (one for the single forms)
    std::vector<panel_note> notes;   // diagnostics for the caller's log
};

// Runs one panel modally with the desktop's dialog tool (zenity) as a child process. A missing tool gives
// cancel with an error note, never a hang.
panel_result run_zenity_panel(const panel_request& request);
// The argument vector that runs zenity for a request.
std::vector<std::string> zenity_arguments(const panel_request& request);

}  // namespace kwel::platform::dialog
