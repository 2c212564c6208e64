// Writes and reads preset text with Boost's property tree; text from outside is read strictly and checked.
//
//   {
//       "mode": "0",
//       "opacity": "1",
//       "blur": "0",
//       "use_custom_range": "false",
//       "custom_min_rgba": { "r": "0", "g": "0", "b": "1", "a": "1" },
//       "custom_max_rgba": { "r": "1", "g": "0.800000012", "b": "0.200000003", "a": "1" },
//       "custom_min": "40",
//       "custom_max": "70",
//       "scale_type": "0",
//       "ranges": [
//           { "pos": "100", "locked": "true", "rgba": { ... }, "grayscale_up": "false",
//             "grayscale_down": "false", "sharp_up": "false", "sharp_down": "false" },
//           ...
//       ]
//   }
// In the HDR mode "mastering_level" and "white_level_idx" follow "mode", and each range has an "ind_id".
#include "qel/common/preset_text.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cmath>
#include <cstdio>
#include <sstream>

#include <fmt/format.h>

#include "kwel/core/logger.h"
#include "qel/common/strict_json.h"

namespace qel {

namespace pt = boost::property_tree;

namespace {

constexpr float k_position_slack = 0.01f;  // float noise of positions computed from nits
constexpr int k_max_blur = 1023;
constexpr int k_max_scale_type = 5;
constexpr int k_max_white_level_idx = 2;
constexpr float k_max_nits = 10000.0f;

std::string format_float(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}
std::string format_bool(bool v) {
    return v ? "true" : "false";
}

pt::ptree stop_tree(const indicator_data& stop, bool hdr) {
    pt::ptree tree;
    tree.put("pos", format_float(stop.pos));
    tree.put("locked", format_bool(stop.locked));
    tree.add_child("rgba", ptree_vec4(stop.rgba));
    tree.put("grayscale_up", format_bool(stop.grayscale_up));
    tree.put("grayscale_down", format_bool(stop.grayscale_down));
    tree.put("sharp_up", format_bool(stop.sharp_up));
    tree.put("sharp_down", format_bool(stop.sharp_down));
    if (hdr) tree.put("ind_id", std::to_string(stop.ind_id));
    return tree;
}

// A required colour object whose present channels must be numbers.
bool read_colour(strict_json::reader& in, const pt::ptree& object, const char* key, glm::vec4& out) {
    const auto it = object.find(key);
    if (it == object.not_found()) return in.fail(fmt::format("\"{}\" is missing", key));
    float channel = 0.0f;
    for (const char* name : {"r", "g", "b", "a"}) {
        const auto ch = it->second.find(name);
        if (ch != it->second.not_found() &&
            !in.read_leaf(ch->second, fmt::format("{}.{}", key, name), channel))
            return false;
    }
    out = ptree_to_vec4(it->second);
    return true;
}

bool read_stop(strict_json::reader& in, const pt::ptree& object, bool hdr, indicator_data& stop) {
    return in.read(object, "pos", stop.pos) && in.read(object, "locked", stop.locked) &&
           read_colour(in, object, "rgba", stop.rgba) && in.read(object, "grayscale_up", stop.grayscale_up) &&
           in.read(object, "grayscale_down", stop.grayscale_down) &&
           in.read(object, "sharp_up", stop.sharp_up) && in.read(object, "sharp_down", stop.sharp_down) &&
           (!hdr || in.read(object, "ind_id", stop.ind_id));
}

// Reads the whole text into the list and the record (the caller's copies); the reason for refusing, if any.
std::string read_preset(const std::string& text, std::vector<indicator_data>& stops,
                        tintara_settings& settings) {
    pt::ptree root;
    if (std::string reason; !strict_json::parse(text, root, reason)) return reason;

    const tintara_settings defaults;
    strict_json::reader in;
    settings.mode = defaults.mode;
    if (!in.read(root, "mode", settings.mode)) return in.error;
    const bool hdr = settings.mode == hdr_mode;
    if (hdr) {
        settings.mastering_level = defaults.mastering_level;
        settings.white_level_idx = defaults.white_level_idx;
    }
    settings.opacity = defaults.opacity;
    settings.blur = defaults.blur;
    settings.use_custom_range = defaults.use_custom_range;
    settings.custom_min = defaults.custom_min;
    settings.custom_max = defaults.custom_max;
    settings.scale_type = defaults.scale_type;
    const bool read = (!hdr || (in.read(root, "mastering_level", settings.mastering_level) &&
                                in.read(root, "white_level_idx", settings.white_level_idx))) &&
                      in.read(root, "opacity", settings.opacity) && in.read(root, "blur", settings.blur) &&
                      in.read(root, "use_custom_range", settings.use_custom_range) &&
                      read_colour(in, root, "custom_min_rgba", settings.custom_min_rgba) &&
                      read_colour(in, root, "custom_max_rgba", settings.custom_max_rgba) &&
                      in.read(root, "custom_min", settings.custom_min) &&
                      in.read(root, "custom_max", settings.custom_max) &&
                      in.read(root, "scale_type", settings.scale_type);
    if (!read) return in.error;
    if (auto reason = check_settings(settings); !reason.empty()) return reason;

    const auto ranges = root.find("ranges");
    if (ranges == root.not_found()) return "\"ranges\" is missing";
    if (!strict_json::is_list(ranges->second)) return "\"ranges\" is not a list";
    const auto count = ranges->second.size();
    if (count > static_cast<std::size_t>(k_max_preset_stops))
        return fmt::format("{} stops; at most {} are allowed", count, k_max_preset_stops);
    stops.clear();
    stops.reserve(count);
    for (const auto& element : ranges->second) {
        strict_json::reader stop_in(fmt::format("stop {}", stops.size()));
        if (!read_stop(stop_in, element.second, hdr, stops.emplace_back())) return stop_in.error;
    }
    return check_stops(stops);
}

std::string check_range(const char* name, float value, float lo, float hi) {
    if (!std::isfinite(value)) return fmt::format("\"{}\" is not a finite number", name);
    if (value < lo || value > hi) return fmt::format("\"{}\" {} lies outside {}..{}", name, value, lo, hi);
    return {};
}
std::string check_range(const char* name, int value, int lo, int hi) {
    if (value < lo || value > hi) return fmt::format("\"{}\" {} lies outside {}..{}", name, value, lo, hi);
    return {};
}
std::string check_colour(const char* name, const glm::vec4& colour) {
    std::string reason;
    for (int c = 0; c < 4 && reason.empty(); ++c) reason = check_range(name, colour[c], 0.0f, 1.0f);
    return reason;
}

}  // namespace

pt::ptree ptree_vec4(const glm::vec4& v) {
    pt::ptree tree;
    tree.put("r", format_float(v.r));
    tree.put("g", format_float(v.g));
    tree.put("b", format_float(v.b));
    tree.put("a", format_float(v.a));
    return tree;
}

glm::vec4 ptree_to_vec4(const pt::ptree& object) {
    glm::vec4 v{0.0f};
    const char* names[] = {"r", "g", "b", "a"};
    for (int c = 0; c < 4; ++c) {
        const auto it = object.find(names[c]);
        if (it == object.not_found() || !it->second.empty() ||
            !strict_json::parse_value(it->second.data(), v[c]))
            v[c] = 0.0f;
    }
    return v;
}

std::string check_stops(const std::vector<indicator_data>& stops) {
    const auto count = stops.size();
    if (count < static_cast<std::size_t>(k_min_preset_stops) ||
        count > static_cast<std::size_t>(k_max_preset_stops))
        return fmt::format("{} stops; {} to {} are needed", count, k_min_preset_stops, k_max_preset_stops);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& s = stops[i];
        auto reason = check_range("pos", s.pos, -k_position_slack, 100.0f + k_position_slack);
        if (reason.empty()) reason = check_colour("rgba", s.rgba);
        if (reason.empty()) reason = check_range("ind_id", s.ind_id, -1, 1);
        if (!reason.empty()) return fmt::format("stop {}: {}", i, reason);
    }
    return {};
}

std::string check_mode(int mode) {
    return check_range("mode", mode, luminosity_mode, last_processing_mode);
}

std::string check_opacity(float opacity) {
    return check_range("opacity", opacity, 0.0f, 1.0f);
}

std::string check_settings(const tintara_settings& s) {
    std::string reason = check_mode(s.mode);
    if (reason.empty() && s.mode == hdr_mode) {
        reason = check_range("mastering_level", s.mastering_level, 0.0f, k_max_nits);
        if (reason.empty())
            reason = check_range("white_level_idx", s.white_level_idx, 0, k_max_white_level_idx);
    }
    if (reason.empty()) reason = check_opacity(s.opacity);
    if (reason.empty()) reason = check_range("blur", s.blur, 0, k_max_blur);
    if (reason.empty()) reason = check_colour("custom_min_rgba", s.custom_min_rgba);
    if (reason.empty()) reason = check_colour("custom_max_rgba", s.custom_max_rgba);
    if (reason.empty()) reason = check_range("custom_min", s.custom_min, 0.0f, 100.0f);
    if (reason.empty()) reason = check_range("custom_max", s.custom_max, 0.0f, 100.0f);
    if (reason.empty()) reason = check_range("scale_type", s.scale_type, 0, k_max_scale_type);
    return reason;
}

std::string serialize(const std::vector<indicator_data>& stops, const tintara_settings& settings) {
    const bool hdr = settings.mode == hdr_mode;
    pt::ptree root;
    root.put("mode", std::to_string(settings.mode));
    if (hdr) {
        root.put("mastering_level", format_float(settings.mastering_level));
        root.put("white_level_idx", std::to_string(settings.white_level_idx));
    }
    root.put("opacity", format_float(settings.opacity));
    root.put("blur", std::to_string(settings.blur));
    root.put("use_custom_range", format_bool(settings.use_custom_range));
    root.add_child("custom_min_rgba", ptree_vec4(settings.custom_min_rgba));
    root.add_child("custom_max_rgba", ptree_vec4(settings.custom_max_rgba));
    root.put("custom_min", format_float(settings.custom_min));
    root.put("custom_max", format_float(settings.custom_max));
    root.put("scale_type", std::to_string(settings.scale_type));
    pt::ptree ranges;  // an empty list is written as the empty text
    for (const auto& stop : stops) ranges.push_back({"", stop_tree(stop, hdr)});
    root.add_child("ranges", ranges);
    std::ostringstream text;
    pt::write_json(text, root, true);
    return text.str();
}

bool deserialize(const std::string& text, std::vector<indicator_data>& stops, tintara_settings& settings) {
    std::vector<indicator_data> read_stops;
    tintara_settings read_settings = settings;
    if (const auto reason = read_preset(text, read_stops, read_settings); !reason.empty()) {
        kwel::core::log()->error("deserialize: {}", reason);
        return false;
    }
    stops = std::move(read_stops);
    settings = read_settings;
    return true;
}

}  // namespace qel
