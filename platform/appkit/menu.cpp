// Menu items and menus of the AppKit-shaped model.
#include "platform/appkit/menu.h"

#include <algorithm>

namespace appkit {

MenuItem::MenuItem(std::string title, std::string action, std::string keyEquivalent)
    : m_title(std::move(title)), m_action(std::move(action)), m_key(std::move(keyEquivalent)) {}

std::shared_ptr<MenuItem> MenuItem::separatorItem() {
    auto item = std::make_shared<MenuItem>("", "", "");
    item->m_separator = true;
    return item;
}

bool MenuItem::validate() {
    // The validator's answer is stored, so a later click() obeys it. Without a validator the value
    // from setEnabled() stands.
    if (m_validator) m_enabled = m_validator(*this);
    return m_enabled;
}

void MenuItem::click() {
    if (m_enabled && m_handler) m_handler(*this);
}

MenuItem* Menu::itemAtIndex(long index) const {
    // The range is checked before the cast, since -1 would turn into a huge size_t.
    return index >= 0 && index < numberOfItems() ? m_items[static_cast<size_t>(index)].get() : nullptr;
}

void Menu::insertItem(std::shared_ptr<MenuItem> item, long index) {
    // With three items, index 9 becomes 3 and appends, and -2 becomes 0.
    index = std::clamp(index, 0L, numberOfItems());
    m_items.insert(m_items.begin() + index, std::move(item));
}

void Menu::removeItemAtIndex(long index) {
    // An index out of range is ignored.
    if (index >= 0 && index < numberOfItems()) m_items.erase(m_items.begin() + index);
}

}  // namespace appkit
