// Writes and reads preset text with Boost's property tree: wrong kinds and non-finite numbers read as
// defaults, unusable values read as safe ones, stop lists that make no table are refused.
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

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <type_traits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kwel/core/logger.h"
#include "qel/common/strict_json.h"
#include "qel/common/tintara_scale.h"

namespace qel {

namespace pt = boost::property_tree;

namespace {

constexpr int k_max_white_level_idx = 2;
constexpr std::size_t k_max_notes_logged = 8;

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

// Reads the members of one object as preset text is read: a missing member takes its default, and so does
// one of the wrong kind or one that is not finite (noted).
class member_reader {
public:
    // `context` leads every note and error ("stop 3: "), `prefix` leads the key names ("rgba.").
    member_reader(const pt::ptree& object, std::string context, std::string prefix,
                  std::vector<std::string>& notes)
        : m_object(object), m_context(std::move(context)), m_prefix(std::move(prefix)), m_notes(notes) {}

    template <typename T>
    void read(const char* key, T& out, T fallback) {
        out = fallback;
        const auto it = m_object.find(key);
        if (it == m_object.not_found()) return;
        T value{};
        if (!it->second.empty() || !strict_json::parse_value(it->second.data(), value)) {
            note(fmt::format("\"{}{}\" is not {}, read as {}", m_prefix, key, strict_json::kind_name(value),
                             fallback));
            return;
        }
        if constexpr (std::is_same_v<T, float>) {
            if (!std::isfinite(value)) {
                note(fmt::format("\"{}{}\" is not a finite number, read as {}", m_prefix, key, fallback));
                return;
            }
        }
        out = value;
    }

    // An enumeration or index outside lo..hi cannot be used as it stands: it reads as `safe`.
    void limit(const char* key, std::int32_t& value, int lo, int hi, std::int32_t safe) {
        if (auto text = limit_value(m_prefix + key, value, lo, hi, safe); !text.empty()) note(text);
    }

    // The channels of a colour object; one that is missing, of the wrong kind or not finite reads as 0.
    void read_channels(glm::vec4& out) {
        read("r", out.r, 0.0f);
        read("g", out.g, 0.0f);
        read("b", out.b, 0.0f);
        read("a", out.a, 0.0f);
    }

    // A required colour object.
    bool read_colour(const char* key, glm::vec4& out) {
        const auto it = m_object.find(key);
        if (it == m_object.not_found()) {
            if (error.empty()) error = fmt::format("{}\"{}{}\" is missing", m_context, m_prefix, key);
            return false;
        }
        member_reader(it->second, m_context, m_prefix + key + ".", m_notes).read_channels(out);
        return true;
    }

    std::string error;

private:
    void note(const std::string& text) { m_notes.push_back(m_context + text); }

    const pt::ptree& m_object;
    std::string m_context;
    std::string m_prefix;
    std::vector<std::string>& m_notes;
};

bool read_stop(const pt::ptree& object, std::size_t index, bool hdr, indicator_data& stop,
               std::vector<std::string>& notes, std::string& error) {
    member_reader in(object, fmt::format("stop {}: ", index), "", notes);
    in.read("pos", stop.pos, 0.0f);
    in.read("locked", stop.locked, false);
    if (!in.read_colour("rgba", stop.rgba)) {
        error = in.error;
        return false;
    }
    in.read("grayscale_up", stop.grayscale_up, false);
    in.read("grayscale_down", stop.grayscale_down, false);
    in.read("sharp_up", stop.sharp_up, false);
    in.read("sharp_down", stop.sharp_down, false);
    if (hdr) {
        in.read("ind_id", stop.ind_id, -1);
        in.limit("ind_id", stop.ind_id, -1, 1, -1);  // an anchor other than white or mastering is no anchor
    }
    return true;
}

// Reads the whole text into the list and the record (the caller's copies), noting the values that read as
// defaults; the reason for refusing, if any.
std::string read_preset(const std::string& text, std::vector<indicator_data>& stops,
                        tintara_settings& settings, std::vector<std::string>& notes) {
    pt::ptree root;
    if (std::string reason; !strict_json::parse(text, root, reason)) return reason;

    const tintara_settings defaults;
    member_reader in(root, "", "", notes);
    in.read("mode", settings.mode, defaults.mode);
    in.limit("mode", settings.mode, luminosity_mode, last_processing_mode, defaults.mode);
    const bool hdr = settings.mode == hdr_mode;
    if (hdr) {
        in.read("mastering_level", settings.mastering_level, defaults.mastering_level);
        in.read("white_level_idx", settings.white_level_idx, defaults.white_level_idx);
        // Every index beyond the table means 300 nits; the largest index says so.
        in.limit("white_level_idx", settings.white_level_idx, 0, k_max_white_level_idx,
                 k_max_white_level_idx);
    }
    in.read("opacity", settings.opacity, defaults.opacity);
    in.read("blur", settings.blur, defaults.blur);
    in.read("use_custom_range", settings.use_custom_range, defaults.use_custom_range);
    if (!in.read_colour("custom_min_rgba", settings.custom_min_rgba) ||
        !in.read_colour("custom_max_rgba", settings.custom_max_rgba))
        return in.error;
    in.read("custom_min", settings.custom_min, defaults.custom_min);
    in.read("custom_max", settings.custom_max, defaults.custom_max);
    in.read("scale_type", settings.scale_type, defaults.scale_type);
    in.limit("scale_type", settings.scale_type, 0, scale_type_count - 1, defaults.scale_type);

    const auto ranges = root.find("ranges");
    if (ranges == root.not_found()) return "\"ranges\" is missing";
    // The elements of an array, or the members of an object in their order; memory follows the text's size.
    if (!strict_json::is_list(ranges->second)) return "\"ranges\" is not a list";
    const auto count = ranges->second.size();
    if (auto reason = check_stop_count(count); !reason.empty()) return reason;
    stops.clear();
    stops.reserve(count);
    for (const auto& element : ranges->second) {
        const std::size_t index = stops.size();
        std::string error;
        if (!read_stop(element.second, index, hdr, stops.emplace_back(), notes, error)) return error;
    }
    return {};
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
    std::vector<std::string> notes;
    member_reader in(object, "", "", notes);
    glm::vec4 v{0.0f};
    in.read_channels(v);
    return v;
}

std::string check_stop_count(std::size_t count) {
    if (count < k_min_preset_stops)
        return fmt::format("{} stops; at least {} are needed", count, k_min_preset_stops);
    return {};
}

std::string limit_value(const std::string& key, std::int32_t& value, int lo, int hi, std::int32_t safe) {
    if (value >= lo && value <= hi) return {};
    auto text = fmt::format("\"{}\" {} lies outside {}..{}, read as {}", key, value, lo, hi, safe);
    value = safe;
    return text;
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
    std::vector<std::string> notes;
    if (const auto reason = read_preset(text, read_stops, read_settings, notes); !reason.empty()) {
        kwel::core::log()->error("deserialize: {}", reason);
        return false;
    }
    if (!notes.empty()) {
        const auto shown = std::min(notes.size(), k_max_notes_logged);
        kwel::core::log()->warn(
            "deserialize: {}{}", fmt::join(notes.begin(), notes.begin() + shown, "; "),
            shown < notes.size() ? fmt::format(" (and {} more)", notes.size() - shown) : "");
    }
    stops = std::move(read_stops);
    settings = read_settings;
    return true;
}

}  // namespace qel
