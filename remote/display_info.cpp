// Reads the display list from the screen-capture layer.
#include "remote/display_info.h"

#include "platform/screencapture/screen_grabber.h"

namespace qel {

namespace {

// Values pass through single precision, then truncate toward zero, as the screen list's points do.
int to_points(int value) {
    return static_cast<int>(static_cast<float>(value));
}

}  // namespace

std::vector<std::pair<int, int>> DisplayInfo::get_display_info() {
    kwel::platform::screencapture::screen_grabber grabber;
    std::vector<std::pair<int, int>> result;
    for (const auto& screen : grabber.screens()) {
        result.emplace_back(to_points(screen.x), to_points(screen.y));
        result.emplace_back(to_points(screen.width), to_points(screen.height));
    }
    return result;
}

}  // namespace qel
