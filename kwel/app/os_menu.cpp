// Native menu bar from immediate-mode menu calls: built once from a frame's calls, then only checked
// against them; a mismatch clears the tree and the next frame builds it again. A click on an item is
// remembered by tag and reported by the matching call of a later frame.
#include "kwel/app/os_menu.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "kwel/app/imgui_extras.h"
#include "platform/appkit/application.h"
#include "platform/appkit/menu.h"

namespace ImGui {

namespace {

// Keeps a stack of menu levels, each with the position its next entry should have, and walks it in
// step with the frame's calls. While s_buildMenus is false the calls add entries; once
// OsEndMainMenuBar has set it, they compare the tree with what they are given and refresh its
// enabled and check states. A difference sets s_clearMenus, after which begin and item calls
// return false until OsEndMainMenuBar strips the built menus. The state is file-wide and has no
// lock, so the calls and the click handler belong on one thread.
struct MenuState {
    std::shared_ptr<appkit::Menu> menu;
    uint64_t index = 0;
};

bool s_initialised = false;
std::vector<MenuState> s_menus;
bool s_buildMenus = false;
bool s_clearMenus = false;
bool s_hasHelpMenu = false;
// Recorded in the build frame only; OsEndMainMenuBar needs it to find the entries placed behind
// the window menu.
uint64_t s_windowMenuIndex = 0;
int64_t s_currentTagId = 1;
// Tag of a click not yet reported. Built tags start at 1, so -1 can stand for none.
int64_t s_selectedTagId = -1;

// True also means that the stack has its bottom entry, which lets the callers use s_menus[0] and
// back() without a test of their own.
bool native() {
    return get_use_os_menu() && s_initialised && !s_menus.empty();
}

// The aliasing constructor with an empty owner gives a pointer that keeps nothing alive: it is
// good only while the item holds its submenu.
std::shared_ptr<appkit::Menu> shared_submenu(appkit::MenuItem* item) {
    // Items own their submenus; the stack shares them without copying.
    return item && item->submenu()
               ? std::shared_ptr<appkit::Menu>(std::shared_ptr<appkit::Menu>{}, item->submenu())
               : nullptr;
}

// Runs outside the menu calls, so it only stores the tag; a second click before the next frame
// replaces the first.
void on_click(appkit::MenuItem& item) {
    s_selectedTagId = item.tag();
}

}  // namespace

// Without a marker, find gives npos and substr keeps the whole text: "Open##1" becomes "Open",
// "Open" stays as it is, and null gives an empty title.
std::string OsMenuTitle(const char* label) {
    const std::string text = label ? label : "";
    return text.substr(0, text.find("##"));
}

os_shortcut ParseOsShortcut(const char* shortcut) {
    os_shortcut out;
    if (!shortcut || !*shortcut) return out;
    std::string t = shortcut;
    // tolower is defined only for unsigned char values and EOF, so a negative char from non-ASCII
    // text must be converted first.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    auto has = [&](const char* word) { return t.find(word) != std::string::npos; };
    if (has("ctrl")) out.modifiers |= appkit::EventModifierFlagControl;
    if (has("shift")) out.modifiers |= appkit::EventModifierFlagShift;
    if (has("alt") || has("opt")) out.modifiers |= appkit::EventModifierFlagOption;
    if (has("cmd")) out.modifiers |= appkit::EventModifierFlagCommand;
    // The longer names first, so that "backslash" is not taken for "slash".
    static const std::pair<const char*, const char*> keys[] = {
        {"tab", "\t"},        {"apostrophe", "'"},   {"minus", "-"},       {"period", "."},
        {"backslash", "\\"},  {"slash", "/"},        {"semicolon", ";"},   {"equal", "="},
        {"leftbracket", "["}, {"rightbracket", "]"}, {"graveaccent", "`"}, {"comma", ","},
    };
    for (const auto& [word, key] : keys) {
        if (has(word)) {
            out.key = key;
            return out;
        }
    }
    // No named key was found, so the last character is the key: "Cmd+Shift+S" gives "s" with the
    // command and shift bits. The early return above ensures that there is a last character.
    out.key = t.substr(t.size() - 1);
    return out;
}

// Needs the application's main menu in place. Without one nothing is set up, and unless an earlier
// call succeeded the menu calls go on to ImGui.
void OsMenuInitialize() {
    if (!get_use_os_menu()) return;
    auto root = appkit::Application::sharedApplication().mainMenu();
    if (!root) return;
    s_menus.clear();
    s_menus.push_back({root, 0});
    s_initialised = true;
    s_buildMenus = s_clearMenus = s_hasHelpMenu = false;
    s_selectedTagId = -1;
}

void OsMenuShutDown() {
    if (!get_use_os_menu()) return;
    s_menus.clear();
    s_initialised = false;
}

bool OsBeginMainMenuBar() {
    if (!native()) return BeginMainMenuBar();
    s_menus.resize(1);
    s_menus[0].index = 1;  // after the application menu
    s_currentTagId = 1;
    return true;
}

void OsEndMainMenuBar() {
    if (!native()) return EndMainMenuBar();
    s_buildMenus = true;
    appkit::Menu& main = *s_menus[0].menu;
    // The 1 is the window menu, which no call counts. With two built menus the index runs from 1
    // to 3 and the bar holds 4 items, so the tree is kept.
    if (!s_clearMenus && uint64_t(main.numberOfItems()) == s_menus[0].index + 1) return;
    // Entries behind the window menu go first, because the loop after this one removes position 1
    // until two items are left, and those must be the application and window menus.
    if (s_hasHelpMenu) {
        while (uint64_t(main.numberOfItems()) > s_windowMenuIndex + 1)
            main.removeItemAtIndex(main.numberOfItems() - 1);
    }
    while (main.numberOfItems() >= 3) main.removeItemAtIndex(1);
    s_clearMenus = s_buildMenus = s_hasHelpMenu = false;
    s_menus.resize(1);
}

bool OsBeginMenu(const char* label, bool enabled, bool after_window_menu) {
    if (!native()) return BeginMenu(label, enabled);
    if (s_clearMenus) return false;
    MenuState& level = s_menus.back();
    const uint64_t p = level.index++;
    uint64_t position = p;
    // Such an entry sits one place beyond its count. With the application menu at 0, one built
    // menu at 1 and the window menu at 2, p is 2 and the entry goes to 3.
    if (after_window_menu) {
        s_hasHelpMenu = true;
        position = p + 1;
        if (!s_buildMenus) s_windowMenuIndex = p;
    }
    const std::string title = OsMenuTitle(label);
    if (!s_buildMenus) {
        auto submenu = std::make_shared<appkit::Menu>(title);
        submenu->setAutoenablesItems(false);
        auto item = std::make_shared<appkit::MenuItem>(title, "", "");
        item->setSubmenu(submenu);
        level.menu->insertItem(item, long(position));
    }
    appkit::MenuItem* item = level.menu->itemAtIndex(long(position));
    if (item && item->title() == title && item->submenu()) {
        item->setEnabled(enabled);
        s_menus.push_back({shared_submenu(item), 0});
        return true;
    }
    s_clearMenus = true;
    return false;
}

void OsEndMenu() {
    if (!native()) return EndMenu();
    if (s_menus.size() < 2) return;
    // Catches surplus items at the end of a menu, which no title check reaches: 5 items in the
    // tree but only 4 calls in this frame.
    if (uint64_t(s_menus.back().menu->numberOfItems()) != s_menus.back().index) s_clearMenus = true;
    s_menus.pop_back();
}

bool OsMenuItem(const char* label, const char* shortcut, bool selected, bool enabled) {
    if (!native()) return MenuItem(label, shortcut, selected, enabled);
    if (s_clearMenus) return false;
    MenuState& level = s_menus.back();
    const uint64_t p = level.index++;
    const std::string title = OsMenuTitle(label);
    if (!s_buildMenus) {
        auto item = std::make_shared<appkit::MenuItem>(title, "OnClick:", "");
        // Tags advance only while building, so they number the items in call order and stay fixed
        // until the next build.
        item->setTag(s_currentTagId++);
        item->setHandler(on_click);
        if (shortcut && *shortcut) {
            const os_shortcut key = ParseOsShortcut(shortcut);
            item->setKeyEquivalent(key.key);
            item->setKeyEquivalentModifierMask(key.modifiers);
        }
        level.menu->addItem(item);
    }
    appkit::MenuItem* item = level.menu->itemAtIndex(long(p));
    if (!item || item->title() != title) {
        s_clearMenus = true;
        return false;
    }
    item->setEnabled(enabled);
    item->setState(selected ? appkit::ControlStateValueOn : appkit::ControlStateValueOff);
    if (enabled && item->tag() == s_selectedTagId) {
        // Forgetting the tag here makes one click report once.
        s_selectedTagId = -1;
        return true;
    }
    return false;
}

bool OsMenuItem(const char* label, const char* shortcut, bool* selected, bool enabled) {
    if (!native()) return MenuItem(label, shortcut, selected, enabled);
    const bool clicked = OsMenuItem(label, shortcut, selected ? *selected : false, enabled);
    // The inner call has already set the check mark from the old value, so the flipped one shows
    // from the next frame on.
    if (clicked && selected) *selected = !*selected;
    return clicked;
}

void OsSeparator() {
    if (!native()) return Separator();
    if (s_clearMenus) return;
    // Separators count as positions too; without this step the items after them would be looked up
    // one place too early.
    s_menus.back().index++;
    if (!s_buildMenus) s_menus.back().menu->addItem(appkit::MenuItem::separatorItem());
}

}  // namespace ImGui
