// The shell's small rules.
#include "kwel/app/shell_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "kwel/core/string_utils.h"

namespace kwel::shell {

// Turns settings, paths and rectangles into values the shell can use, without touching a window or
// shared state. Rates, scales and colour settings outside their range are clamped or replaced.
// format_geometry and parse_geometry are a pair and must agree on field order and separator.
int32_t clamp_preferred_fps(int32_t preferred_fps) {
    return std::clamp(preferred_fps, 30, 240);
}

// NaN, infinity and anything up to and including 0.5 become 1.0; 0.75 is kept.
float effective_ui_scale(float ui_scale) {
    return std::isfinite(ui_scale) && ui_scale > 0.5f ? ui_scale : 1.0f;
}

std::string secondary_ini_path(const std::string& path) {
    if (path.empty()) return path;
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot in a folder name is no extension: "a/ui.ini" gives "a/ui_secondary.ini", but
    // "conf.d/ui" gives "conf.d/ui_secondary".
    const bool dot_in_name = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    if (!dot_in_name) return path + "_secondary";
    return path.substr(0, dot) + "_secondary" + path.substr(dot);
}

int32_t main_window_target_fps(int32_t preferred_fps, double idle_timeout_seconds, bool interaction_active,
                               bool text_input_active) {
    // The negated test also catches NaN, which would pass a plain <= 0.
    if (interaction_active || text_input_active || !(idle_timeout_seconds > 0)) return preferred_fps;
    // In double, so that a tiny time-out cannot overflow the integer.
    const double idle = std::max(1.0, std::floor(1.0 / idle_timeout_seconds));
    // A time-out of 0.1 s gives 10 frames per second, 2 s gives the minimum of 1, and 0.001 s
    // gives 1000, which is cut to the preferred rate.
    return idle >= preferred_fps ? preferred_fps : static_cast<int32_t>(idle);
}

int32_t colorspace_setting(int32_t cs) {
    return cs >= 0 && cs < 2 ? cs : 2;
}

namespace {
// Converting a double outside the integer's range is undefined, hence the clamp. The fraction is
// dropped towards zero: -3.7 becomes -3.
int32_t truncate_to_int(double v) {
    if (!std::isfinite(v)) return 0;
    v = std::trunc(v);
    return static_cast<int32_t>(std::clamp(v, double(std::numeric_limits<int32_t>::min()),
                                           double(std::numeric_limits<int32_t>::max())));
}
}  // namespace

std::string format_geometry(CGRect c, int32_t screen) {
    return core::string_utils::string_format_to("{};{};{};{};{}", truncate_to_int(c.origin.x),
                                                truncate_to_int(c.origin.y), truncate_to_int(c.size.width),
                                                truncate_to_int(c.size.height), screen);
}

geometry_parse parse_geometry(const std::string& text) {
    geometry_parse out;
    int32_t* fields[5] = {&out.geometry.x, &out.geometry.y, &out.geometry.w, &out.geometry.h,
                          &out.geometry.screen};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 5; ++i) {
        if (i > 0) {
            if (p == end || *p != ';') return out;
            ++p;
        }
        int32_t value = 0;
        const auto [next, ec] = std::from_chars(p, end, value);
        if (ec != std::errc{}) return out;  // no digits, or out of the 32-bit range
        *fields[i] = value;
        out.fields = i + 1;
        p = next;
    }
    // Text left after the fifth field makes the result invalid. On an early return, fields tells
    // how many were read: "10;20;800" gives 3.
    out.valid = p == end && out.geometry.w > 0 && out.geometry.h > 0;
    return out;
}

CGRect clamp_frame_to_visible(CGRect f, CGRect v) {
    CGRect r = f;
    r.size.width = std::min(f.size.width, v.size.width);
    r.size.height = std::min(f.size.height, v.size.height);
    // Uses the reduced width, so the right edge fits as well: 800 wide at x 1000 on a screen from
    // 0 to 1440 moves to min(640, 1000) = 640.
    r.origin.x = std::min(v.origin.x + v.size.width - r.size.width, std::max(v.origin.x, f.origin.x));
    r.origin.y = std::min(v.origin.y + v.size.height - r.size.height, std::max(v.origin.y, f.origin.y));
    return r;
}

}  // namespace kwel::shell
