// The interactive panel provider: "zenity --file-selection" as a child process, the choice read from its
// standard output (one path per line). Exit 0 is a choice, 1 a cancel; anything else an error.
#include <cstdlib>

#include "platform/dialog/panel.h"
#include "platform/process/process.h"

namespace kwel::platform::dialog {
namespace {

// Turns a panel request into a zenity command line, runs it and maps the outcome to a response.
// run_zenity_panel checks for a display, starts the child with the vector from zenity_arguments,
// and on success has split_lines cut the output into paths. Failures to start or run are reported
// as notes in the result.
const char* title_of(panel_kind kind) {
    switch (kind) {
        case panel_kind::save:
            return "Save";
        case panel_kind::pick_folder:
        case panel_kind::pick_folder_multiple:
            return "Choose Folder";
        default:
            return "Open";
    }
}

bool has_display() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    return (x11 && *x11) || (wayland && *wayland);
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        // Empty lines are dropped, so the text "a\nb\n" gives just a and b.
        if (stop > start) lines.push_back(text.substr(start, stop - start));
        // Without a final newline, stop is the text's size, so start passes the end and the loop
        // finishes.
        start = stop + 1;
    }
    return lines;
}

}  // namespace

std::vector<std::string> zenity_arguments(const panel_request& request) {
    std::vector<std::string> argv = {"zenity", "--file-selection",
                                     std::string("--title=") + title_of(request.kind)};
    if (request.kind == panel_kind::save) argv.push_back("--save");
    if (is_folder(request.kind)) argv.push_back("--directory");
    if (is_multiple(request.kind)) {
        argv.push_back("--multiple");
        // Must match the newline that split_lines cuts on; zenity's own default separator is a
        // vertical bar.
        argv.push_back("--separator=\n");
    }
    std::string start = request.default_path;
    // The slash keeps folder and name apart: "/tmp" with "a.txt" gives "/tmp/a.txt", not
    // "/tmpa.txt".
    if (!start.empty() && start.back() != '/') start += '/';
    if (request.kind == panel_kind::save) start += request.default_name;
    if (!start.empty()) argv.push_back("--filename=" + start);
    if (!request.extensions.empty() && !is_folder(request.kind)) {
        std::string names, patterns;
        // The extensions png and jpg give "png, jpg | *.png *.jpg": the label, then the patterns.
        for (const auto& ext : request.extensions) {
            names += (names.empty() ? "" : ", ") + ext;
            patterns += (patterns.empty() ? "*." : " *.") + ext;
        }
        argv.push_back("--file-filter=" + names + " | " + patterns);
    }
    return argv;
}

panel_result run_zenity_panel(const panel_request& request) {
    panel_result result;
    if (!has_display()) {
        // The response is still its default, cancel, when this returns.
        result.notes.push_back(
            {true, "[NFD][zenity] no display (DISPLAY and WAYLAND_DISPLAY unset); panel cancelled"});
        return result;
    }
    const auto run = process::run(zenity_arguments(request), true);
    if (!run.started) {
        result.notes.push_back(
            {true, "[NFD][zenity] cannot start the dialog tool (" + run.error + "); panel cancelled"});
        return result;
    }
    if (run.exit_code == 0) {
        result.response = panel_response::ok;
        // Exit 0 with no output gives ok with an empty path list, so callers can't assume a first
        // element.
        result.paths = split_lines(run.output);
    } else if (run.exit_code == 1) {
        result.response = panel_response::cancel;
    } else {
        result.response = panel_response::error;
        result.notes.push_back(
            {true, "[NFD][zenity] dialog tool failed with exit status " + std::to_string(run.exit_code)});
    }
    return result;
}

}  // namespace kwel::platform::dialog
