// Menus of the AppKit-shaped model: items with titles, actions, key equivalents, tags, states and
// submenus, validated before they are shown. Here the in-window interface menu bar draws them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace appkit {

class Menu;

enum EventModifierFlags : unsigned {
    EventModifierFlagShift = 1u << 17,
    EventModifierFlagControl = 1u << 18,
    EventModifierFlagOption = 1u << 19,
    EventModifierFlagCommand = 1u << 20,
};

enum ControlStateValue : int { ControlStateValueOff = 0, ControlStateValueOn = 1 };

class MenuItem {
public:
    MenuItem(std::string title, std::string action, std::string keyEquivalent);
    static std::shared_ptr<MenuItem> separatorItem();

    const std::string& title() const { return m_title; }
    void setTitle(std::string title) { m_title = std::move(title); }
    // The selector name; the item's handler runs it.
    const std::string& action() const { return m_action; }
    const std::string& keyEquivalent() const { return m_key; }
    void setKeyEquivalent(std::string key) { m_key = std::move(key); }
    unsigned keyEquivalentModifierMask() const { return m_modifiers; }
    void setKeyEquivalentModifierMask(unsigned mask) { m_modifiers = mask; }
    long tag() const { return m_tag; }
    void setTag(long tag) { m_tag = tag; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    int state() const { return m_state; }
    void setState(int state) { m_state = state; }
    bool isSeparatorItem() const { return m_separator; }
    Menu* submenu() const { return m_submenu.get(); }
    void setSubmenu(std::shared_ptr<Menu> submenu) { m_submenu = std::move(submenu); }
    // What a click does (a selector sent to a target); none: the click does nothing.
    void setHandler(std::function<void(MenuItem&)> handler) { m_handler = std::move(handler); }
    // Called before the item is shown, like validateMenuItem: of the item's target.
    void setValidator(std::function<bool(MenuItem&)> validator) { m_validator = std::move(validator); }
    bool validate();
    void click();

private:
    std::string m_title, m_action, m_key;
    unsigned m_modifiers = EventModifierFlagCommand;
    long m_tag = 0;
    bool m_enabled = true;
    int m_state = ControlStateValueOff;
    bool m_separator = false;
    std::shared_ptr<Menu> m_submenu;
    std::function<void(MenuItem&)> m_handler;
    std::function<bool(MenuItem&)> m_validator;
};

class Menu {
public:
    explicit Menu(std::string title = {}) : m_title(std::move(title)) {}
    const std::string& title() const { return m_title; }
    bool autoenablesItems() const { return m_autoenables; }
    void setAutoenablesItems(bool on) { m_autoenables = on; }
    long numberOfItems() const { return static_cast<long>(m_items.size()); }
    MenuItem* itemAtIndex(long index) const;
    void addItem(std::shared_ptr<MenuItem> item) { m_items.push_back(std::move(item)); }
    // Inserts at index (clamped to the item count).
    void insertItem(std::shared_ptr<MenuItem> item, long index);
    void removeItemAtIndex(long index);
    void removeAllItems() { m_items.clear(); }

private:
    std::string m_title;
    bool m_autoenables = true;
    std::vector<std::shared_ptr<MenuItem>> m_items;
};

}  // namespace appkit
