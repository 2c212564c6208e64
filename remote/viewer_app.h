// The viewer's application object on the shell, its window title and its start-up record.
#pragma once

#include <string>

#include "kwel/app/app.h"
#include "qel/common/program_config.h"
#include "remote/main_view.h"

namespace qel {

class a : public kwel::app {
public:
    bool on_entry() override { return true; }
    void on_exit() override {}
    bool init() override;
    void draw() override;
    void shutdown() override;

    MainView view;
};

// "Remote Tintara 4.0.7", made once.
const std::string& window_title();

// Installs a native main menu with the one item "Quit <process name>" (terminate:, key "q").
void setup_macos_menu();

// The file locations the start-up record points at; they must outlive the run.
struct viewer_paths {
    std::string log;
    std::string imgui_log;
    std::string imgui_ini;
};
viewer_paths viewer_file_paths();

// The shell's start-up record of the viewer, from the configuration and the paths.
kwel::app_settings viewer_settings(const OfxConfig& config, const viewer_paths& paths);

}  // namespace qel
