// Screens of the AppKit-shaped model: the system's list (index 0 holds the menu bar), frames, visible
// frames and backing scale, in global points with the origin at the lower left of screen 0, y up.
#pragma once

#include <CoreGraphics/CGColorSpace.hpp>

#include <optional>
#include <vector>

namespace appkit {

class Screen {
public:
    Screen(int index, CGRect frame, CGRect visible, double scale)
        : m_index(index), m_frame(frame), m_visible(visible), m_scale(scale) {}
    static std::vector<Screen> screens();
    // The screen of the key window, else screen 0; none without a window system.
    static std::optional<Screen> mainScreen();
    int index() const { return m_index; }
    CGRect frame() const { return m_frame; }
    CGRect visibleFrame() const { return m_visible; }
    double backingScaleFactor() const { return m_scale; }
    // Extended-dynamic-range values: 1.0 here, no screen reports more.
    float maximumPotentialExtendedDynamicRangeColorComponentValue() const { return 1.0f; }
    float maximumReferenceExtendedDynamicRangeColorComponentValue() const { return 1.0f; }
    float maximumExtendedDynamicRangeColorComponentValue() const { return 1.0f; }

private:
    int m_index;
    CGRect m_frame, m_visible;
    double m_scale;
};

// The screen that holds the larger part of the rectangle; none when it meets no screen.
std::optional<Screen> screen_for_rect(CGRect rect);

}  // namespace appkit
