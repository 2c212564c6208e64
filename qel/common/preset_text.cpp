// Writes preset text in the layout of Boost's pretty JSON writer and reads it with Boost's JSON grammar,
// keeping only the members it reads: wrong kinds and non-finite numbers read as defaults, unusable values
// read as safe ones, stop lists that make no table and texts beyond the size limit are refused.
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

#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kwel/core/logger.h"
#include "kwel/fs/safe_file.h"
#include "qel/common/strict_json.h"
#include "qel/common/tintara_scale.h"

namespace qel {

namespace pt = boost::property_tree;

namespace {

constexpr int k_max_white_level_idx = 2;
constexpr std::size_t k_max_notes_logged = 8;

// As %.9g writes it.
std::string format_float(float v) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 9).ptr;
    return std::string(text, end);
}
std::string format_bool(bool v) {
    return v ? "true" : "false";
}

// Pretty JSON as Boost's writer lays it out: a member or element to a line, four spaces a level, every
// value a string. Keys and values here need no escapes.
class pretty_writer {
public:
    explicit pretty_writer(std::size_t expected_size) {
        m_text.reserve(expected_size);
        m_text += '{';
    }
    void value(std::string_view key, std::string_view v) {
        item(key);
        m_text += '"';
        m_text += v;
        m_text += '"';
    }
    void open(std::string_view key, char bracket) {
        item(key);
        m_text += bracket;
        m_first.push_back(true);
    }
    void close(char bracket) {
        m_first.pop_back();
        m_text += '\n';
        m_text.append(4 * m_first.size(), ' ');
        m_text += bracket;
    }
    void colour(std::string_view key, const glm::vec4& v) {
        open(key, '{');
        value("r", format_float(v.r));
        value("g", format_float(v.g));
        value("b", format_float(v.b));
        value("a", format_float(v.a));
        close('}');
    }
    // The text, ended as the writer ends it.
    std::string finish() {
        close('}');
        m_text += '\n';
        return std::move(m_text);
    }

private:
    // Starts a member (an array element when the key is empty) on its own line.
    void item(std::string_view key) {
        if (!m_first.back()) m_text += ',';
        m_first.back() = false;
        m_text += '\n';
        m_text.append(4 * m_first.size(), ' ');
        if (key.empty()) return;
        m_text += '"';
        m_text += key;
        m_text += "\": ";
    }

    std::string m_text;
    std::vector<bool> m_first{true};  // per open level: nothing written in it yet
};

// Room for the text of one stop at its longest (values of 15 characters, "ind_id" included).
constexpr std::size_t k_stop_text_bound = 512;

void write_stop(pretty_writer& out, const indicator_data& stop, bool hdr) {
    out.open("", '{');
    out.value("pos", format_float(stop.pos));
    out.value("locked", format_bool(stop.locked));
    out.colour("rgba", stop.rgba);
    out.value("grayscale_up", format_bool(stop.grayscale_up));
    out.value("grayscale_down", format_bool(stop.grayscale_down));
    out.value("sharp_up", format_bool(stop.sharp_up));
    out.value("sharp_down", format_bool(stop.sharp_down));
    if (hdr) out.value("ind_id", std::to_string(stop.ind_id));
    out.close('}');
}

// The notes on values read as defaults: the first few in full, the rest counted.
struct note_list {
    std::vector<std::string> shown;
    std::size_t more = 0;

    void add(std::string text) {
        if (shown.size() < k_max_notes_logged)
            shown.push_back(std::move(text));
        else
            ++more;
    }
};

// What the reader keeps of preset text: the members below, a colour object's channels, a stop's members.
const strict_json::shape k_colour_shape{.members = {{"r", &strict_json::leaf},
                                                    {"g", &strict_json::leaf},
                                                    {"b", &strict_json::leaf},
                                                    {"a", &strict_json::leaf}}};
const strict_json::shape k_stop_shape{.members = {{"pos", &strict_json::leaf},
                                                  {"locked", &strict_json::leaf},
                                                  {"rgba", &k_colour_shape},
                                                  {"grayscale_up", &strict_json::leaf},
                                                  {"grayscale_down", &strict_json::leaf},
                                                  {"sharp_up", &strict_json::leaf},
                                                  {"sharp_down", &strict_json::leaf},
                                                  {"ind_id", &strict_json::leaf}}};

// The settings' members, with "ranges" read as `ranges`.
strict_json::shape settings_shape(const strict_json::shape& ranges) {
    strict_json::shape s;
    for (const char* key : {"mode", "mastering_level", "white_level_idx", "opacity", "blur",
                            "use_custom_range", "custom_min", "custom_max", "scale_type"})
        s.members.emplace_back(key, &strict_json::leaf);
    s.members.emplace_back("custom_min_rgba", &k_colour_shape);
    s.members.emplace_back("custom_max_rgba", &k_colour_shape);
    s.members.emplace_back("ranges", &ranges);
    return s;
}

// Reads the members of one object as preset text is read: a missing member takes its default, and so does
// one of the wrong kind or one that is not finite (noted).
class member_reader {
public:
    // `context` leads every note and error ("stop 3: "), `prefix` leads the key names ("rgba.").
    member_reader(const pt::ptree& object, std::string context, std::string prefix, note_list& notes)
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
    void note(const std::string& text) { m_notes.add(m_context + text); }

    const pt::ptree& m_object;
    std::string m_context;
    std::string m_prefix;
    note_list& m_notes;
};

bool read_stop(const pt::ptree& object, std::size_t index, bool hdr, indicator_data& stop, note_list& notes,
               std::string& error) {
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
// defaults; the reason for refusing, if any. The settings and the number of stops come first, then the
// stops, read one at a time with the text's mode known wherever "ranges" stands in the text.
std::string read_preset(const std::string& text, std::vector<indicator_data>& stops,
                        tintara_settings& settings, note_list& notes) {
    if (auto reason = check_text_size(text.size()); !reason.empty()) return reason;
    std::size_t count = 0;
    const strict_json::shape count_stops{.each = [&](const pt::ptree&) { ++count; }};
    pt::ptree root;
    if (std::string reason; !strict_json::parse(text, settings_shape(count_stops), root, reason))
        return reason;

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
    if (auto reason = check_stop_count(count); !reason.empty()) return reason;
    stops.clear();
    stops.reserve(count);
    std::string error;
    const strict_json::shape read_stops{.element = &k_stop_shape, .each = [&](const pt::ptree& element) {
                                            if (!error.empty()) return;
                                            const std::size_t index = stops.size();
                                            read_stop(element, index, hdr, stops.emplace_back(), notes,
                                                      error);
                                        }};
    const strict_json::shape only_ranges{.members = {{"ranges", &read_stops}}};
    pt::ptree unused;
    if (std::string reason; !strict_json::parse(text, only_ranges, unused, reason)) return reason;
    return error;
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
    note_list notes;
    member_reader in(object, "", "", notes);
    glm::vec4 v{0.0f};
    in.read_channels(v);
    return v;
}

std::string check_text_size(std::size_t size) {
    if (size > k_max_preset_text)
        return fmt::format("the text of {} bytes is longer than the {} bytes a preset may have", size,
                           k_max_preset_text);
    return {};
}

std::string load_preset_file(const std::string& path, std::string& reason) {
    std::string text;
    if (!kwel::fs::read_regular_file(path, text, {k_max_preset_text}, &reason)) return {};
    if (text.empty()) reason = path + " is empty";
    return text;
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
    pretty_writer out(1024 + stops.size() * k_stop_text_bound);
    out.value("mode", std::to_string(settings.mode));
    if (hdr) {
        out.value("mastering_level", format_float(settings.mastering_level));
        out.value("white_level_idx", std::to_string(settings.white_level_idx));
    }
    out.value("opacity", format_float(settings.opacity));
    out.value("blur", std::to_string(settings.blur));
    out.value("use_custom_range", format_bool(settings.use_custom_range));
    out.colour("custom_min_rgba", settings.custom_min_rgba);
    out.colour("custom_max_rgba", settings.custom_max_rgba);
    out.value("custom_min", format_float(settings.custom_min));
    out.value("custom_max", format_float(settings.custom_max));
    out.value("scale_type", std::to_string(settings.scale_type));
    if (stops.empty()) {
        out.value("ranges", "");  // an empty list is written as the empty text
    } else {
        out.open("ranges", '[');
        for (const auto& stop : stops) write_stop(out, stop, hdr);
        out.close(']');
    }
    return out.finish();
}

bool deserialize(const std::string& text, std::vector<indicator_data>& stops, tintara_settings& settings) {
    std::vector<indicator_data> read_stops;
    tintara_settings read_settings = settings;
    note_list notes;
    if (const auto reason = read_preset(text, read_stops, read_settings, notes); !reason.empty()) {
        kwel::core::log()->error("deserialize: {}", reason);
        return false;
    }
    if (!notes.shown.empty())
        kwel::core::log()->warn("deserialize: {}{}", fmt::join(notes.shown, "; "),
                                notes.more ? fmt::format(" (and {} more)", notes.more) : "");
    stops = std::move(read_stops);
    settings = read_settings;
    return true;
}

}  // namespace qel
