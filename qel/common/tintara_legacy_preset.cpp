// Reads presets of the previous product generation (".qel", ".qelp"): flat records of eight numbers.
//
//   {
//     "plugin_version": "3.2.1",
//     "transparency": 0.8,
//     "saturation": 0,
//     "sliders": [1.0, 1, 0, 0, 1, 0, 0, 1,      top stop: position 0..1, R, G, B, A, sharp, gray, presence
//                 0.5, 0, 1, 0, 1, 1, 0, 1,
//                 0.0, 0, 0, 1, 1, 0, 0, 1,
//                 0, 0, 0, 0, 0, 0, 0, 0]        presence 0 ends the list (at most 15 records)
//   }
// Values read as preset text reads them: numbers as they stand, a mode outside the modes as the default
// with a warning; values that do not convert (words, non-finite numbers) refuse the file.
#include "kwel/core/log_error.h"
#include "kwel/core/logger.h"
#include "qel/common/preset_text.h"
#include "qel/common/strict_json.h"
#include "qel/common/tintara.h"

namespace qel {

namespace {

constexpr int k_max_records = 15;
constexpr int k_record_size = 8;  // position, R, G, B, A, sharp, gray, presence
constexpr int k_legacy_saturation_flag = 1;

struct legacy_record {
    float position = 0.0f;
    glm::vec4 rgba{0.0f};
    bool sharp = false;
    bool gray = false;
};

// The old layout has no HDR mode: its "saturation" value 1 meant the saturation view, not HDR.
int mode_of_legacy(int saturation) {
    return saturation == k_legacy_saturation_flag ? saturation_mode : saturation;
}

// Reads the present records, top first, from the first values of "sliders"; the first failure is kept in
// the reader.
bool read_records(strict_json::reader& in, const std::vector<strict_json::ptree>& values,
                  std::vector<legacy_record>& records) {
    for (int k = 0; k < k_max_records; ++k) {
        const std::size_t first = static_cast<std::size_t>(k) * k_record_size;
        if (first + k_record_size > values.size()) break;
        const auto name = [&](int field) { return fmt::format("sliders[{}]", first + field); };
        const auto v = values.begin() + first;
        float presence = 0.0f;
        if (!in.read_leaf(v[7], name(7), presence)) return false;
        if (presence == 0.0f) break;
        legacy_record r;
        if (!(in.read_leaf(v[0], name(0), r.position) && in.read_leaf(v[1], name(1), r.rgba.r) &&
              in.read_leaf(v[2], name(2), r.rgba.g) && in.read_leaf(v[3], name(3), r.rgba.b) &&
              in.read_leaf(v[4], name(4), r.rgba.a) && in.read_leaf(v[5], name(5), r.sharp) &&
              in.read_leaf(v[6], name(6), r.gray)))
            return false;
        records.push_back(r);
    }
    return true;
}

std::vector<indicator_data> stops_of(const std::vector<legacy_record>& records) {
    std::vector<indicator_data> stops;
    const int count = static_cast<int>(records.size());
    for (int k = 0; k < count; ++k) {
        indicator_data s;
        s.pos = 100.0f * records[k].position;
        s.locked = k == 0 || k == count - 1;  // the first and the last present record
        s.rgba = records[k].rgba;
        s.grayscale_up = k > 0 && records[k - 1].gray;
        s.grayscale_down = records[k].gray;
        s.sharp_down = records[k].sharp;
        stops.push_back(s);
    }
    return stops;
}

bool refuse(const std::string& reason) {
    kwel::system::log_error("tintara::import_legacy_preset {}", reason);
    return false;
}

}  // namespace

bool tintara::import_legacy_preset(const std::string& path, tintara_settings& settings) {
    std::string reason;
    const auto text = load_preset_file(path, reason);
    if (text.empty()) return refuse(reason);
    return import_legacy_preset_from_str(text, settings);
}

bool tintara::import_legacy_preset_from_str(const std::string& text, tintara_settings& settings) {
    if (auto reason = check_text_size(text.size()); !reason.empty()) return refuse(reason);
    // The values of "sliders" beyond the last record are checked as JSON, not kept.
    std::vector<strict_json::ptree> values;
    const strict_json::shape sliders_shape{.element = &strict_json::leaf,
                                           .each = [&](const strict_json::ptree& value) {
                                               if (values.size() < std::size_t{k_max_records * k_record_size})
                                                   values.push_back(value);
                                           }};
    strict_json::shape kept;
    for (const char* key : {"plugin_version", "transparency", "saturation"})
        kept.members.emplace_back(key, &strict_json::leaf);
    kept.members.emplace_back("sliders", &sliders_shape);
    strict_json::ptree root;
    if (std::string reason; !strict_json::parse(text, kept, root, reason)) return refuse(reason);
    kwel::core::log()->debug("tintara::import_legacy_preset preset from version: {}",
                             root.get<std::string>("plugin_version", "unknown"));

    strict_json::reader in;
    float opacity = 0.0f;
    int saturation = 0;
    if (!in.require(root, "transparency", opacity) || !in.require(root, "saturation", saturation))
        return refuse(in.error);
    const auto sliders = root.find("sliders");
    if (sliders == root.not_found()) return refuse("\"sliders\" is missing");
    if (!strict_json::is_list(sliders->second)) return refuse("\"sliders\" is not a list");
    std::vector<legacy_record> records;
    if (!read_records(in, values, records)) return refuse(in.error);
    if (auto reason = check_stop_count(records.size()); !reason.empty()) return refuse(reason);

    std::int32_t mode = mode_of_legacy(saturation);
    const auto note =
        limit_value("saturation", mode, luminosity_mode, last_processing_mode, tintara_settings{}.mode);
    if (!note.empty()) kwel::core::log()->warn("tintara::import_legacy_preset {}", note);
    indicators = stops_of(records);
    settings.opacity = opacity;
    settings.mode = mode;
    return true;
}

}  // namespace qel
