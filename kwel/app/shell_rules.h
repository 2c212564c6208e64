// The shell's small rules as pure functions: frame rates and pacing, interface scale, layout file names,
// colour-space choice, window geometry text and clamping of a frame to a screen.
#pragma once

#include <CoreGraphics/CGColorSpace.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kwel::shell {

// The view's frame rate: preferred_fps clamped to 30..240.
int32_t clamp_preferred_fps(int32_t preferred_fps);
// The interface scale: values of 0.5 or less (and non-finite ones) mean 1.0.
float effective_ui_scale(float ui_scale);
// The secondary window's layout file: "_secondary" before the extension of the file-name part, or
// appended when the file name has none; empty stays empty.
std::string secondary_ini_path(const std::string& path);
// Main-window frame rate: lowered to 1 / idle_timeout (at least 1) while idle, unless resizing or typing.
int32_t main_window_target_fps(int32_t preferred_fps, double idle_timeout_seconds, bool interaction_active,
                               bool text_input_active);
// The stored colour space: 0 none, 1 ITU-R 709, every other value 2 (sRGB).
int32_t colorspace_setting(int32_t cs);

struct window_geometry {
    int32_t x = 0, y = 0, w = 0, h = 0, screen = 0;
};
// Geometry text "x;y;w;h;screen" of a content rectangle (values truncated toward zero, clamped to int32).
std::string format_geometry(CGRect content, int32_t screen);
// Reads "x;y;w;h;screen": decimal 32-bit integers, nothing else; fields counts the ones read before a
// fault. Valid when all five were read and w and h are positive.
struct geometry_parse {
    window_geometry geometry;
    int fields = 0;
    bool valid = false;
};
geometry_parse parse_geometry(const std::string& text);
// The frame moved and shrunk into the visible rectangle.
CGRect clamp_frame_to_visible(CGRect frame, CGRect visible);

}  // namespace kwel::shell
