// Screens of the model, read from the application's window system.
#include "platform/appkit/screen.h"

#include <algorithm>

#include "platform/appkit/application.h"

namespace appkit {

std::vector<Screen> Screen::screens() {
    std::vector<Screen> out;
    window_system* system = Application::sharedApplication().windowSystem();
    if (!system) return out;
    const auto list = system->screens();
    // A screen's index is its position in the window system's list.
    for (size_t i = 0; i < list.size(); ++i)
        out.emplace_back(static_cast<int>(i), list[i].frame, list[i].visible_frame, list[i].backing_scale);
    return out;
}

std::optional<Screen> Screen::mainScreen() {
    if (Window* key = Application::sharedApplication().keyWindow()) {
        // A key window that lies off every screen falls through to screen 0.
        if (auto screen = key->screen()) return screen;
    }
    auto list = screens();
    if (list.empty()) return std::nullopt;
    return list.front();
}

std::optional<Screen> screen_for_rect(CGRect r) {
    std::optional<Screen> best;
    double best_area = 0;
    for (const Screen& s : Screen::screens()) {
        const CGRect f = s.frame();
        // Width of the overlap, zero or negative when the two lie apart.
        const double w =
            std::min(r.origin.x + r.size.width, f.origin.x + f.size.width) - std::max(r.origin.x, f.origin.x);
        const double h = std::min(r.origin.y + r.size.height, f.origin.y + f.size.height) -
                         std::max(r.origin.y, f.origin.y);
        // Both sides are tested because two negative ones would multiply to a positive area. On
        // equal areas the strict comparison keeps the screen listed first.
        if (w > 0 && h > 0 && w * h > best_area) best = s, best_area = w * h;
    }
    return best;
}

}  // namespace appkit
