// Menu calls in immediate-mode style that, when the native menu is enabled, build and check the
// application's menu model instead of drawing an interface menu bar; otherwise they forward to ImGui.
#pragma once

#include <string>

namespace appkit {
class Menu;
}

namespace ImGui {

void OsMenuInitialize();
void OsMenuShutDown();
bool OsBeginMainMenuBar();
void OsEndMainMenuBar();
bool OsBeginMenu(const char* label, bool enabled = true, bool after_window_menu = false);
void OsEndMenu();
bool OsMenuItem(const char* label, const char* shortcut = nullptr, bool selected = false,
                bool enabled = true);
bool OsMenuItem(const char* label, const char* shortcut, bool* selected, bool enabled = true);
void OsSeparator();

// Key equivalent and modifier mask of a shortcut text such as "Cmd+Shift+S".
struct os_shortcut {
    std::string key;
    unsigned modifiers = 0;
};
os_shortcut ParseOsShortcut(const char* shortcut);
// The visible title of a label: the part before "##".
std::string OsMenuTitle(const char* label);

}  // namespace ImGui
