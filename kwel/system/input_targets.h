// Named screen rectangles of interface items, recorded while an input script runs, so that the script can
// press an item by its name. Recording costs one flag test while no script runs.
#pragma once

#include <optional>
#include <string>

namespace kwel::system::input_targets {

struct rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // points of the main window, y from the top
};

// Turns recording on or off; off forgets every rectangle.
void enable(bool on);
bool enabled();
// Records the last interface item's rectangle under `name` (the item just drawn with ImGui).
void mark_last_item(const std::string& name);
// Records a rectangle under `name` (for items whose last-item rectangle is not theirs when they end).
void mark(const std::string& name, const rect& r);
// The rectangle recorded under `name` in the current or the previous frame.
std::optional<rect> find(const std::string& name);
// Starts a new frame: rectangles not recorded again within two frames are forgotten.
void next_frame();

}  // namespace kwel::system::input_targets
