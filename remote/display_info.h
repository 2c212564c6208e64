// The list of local displays: origin and size of each, in the screen list's order.
#pragma once

#include <utility>
#include <vector>

namespace qel {

class DisplayInfo {
public:
    // Two pairs per display: (x, y) of its origin, then (width, height); empty when no display answers.
    static std::vector<std::pair<int, int>> get_display_info();
};

}  // namespace qel
