// The engine's preset text and preset files: the list the mode selects, file import and export.
#include "kwel/core/logger.h"
#include "kwel/core/string_utils.h"
#include "kwel/core/text_file.h"
#include "qel/common/preset_text.h"
#include "qel/common/tintara.h"

namespace qel {

namespace su = kwel::core::string_utils;

std::string tintara::serialize(const tintara_settings& settings) {
    return qel::serialize(current_indicators(settings), settings);
}

bool tintara::deserialize(const std::string& text, tintara_settings& settings) {
    // The text's own mode picks the list; nothing changes unless the whole text was accepted.
    std::vector<indicator_data> stops;
    tintara_settings read = settings;
    if (!qel::deserialize(text, stops, read)) return false;
    (read.mode == hdr_mode ? indicators_hdr : indicators) = std::move(stops);
    settings = read;
    return true;
}

bool tintara::import_preset(const std::string& path, tintara_settings& settings) {
    if (su::ends_with(path, ".qel") || su::ends_with(path, ".qelp"))
        return import_legacy_preset(path, settings);
    std::string reason;
    const auto text = load_preset_file(path, reason);
    if (text.empty()) {
        kwel::core::log()->error("tintara::import_preset {}", reason);
        return false;
    }
    return deserialize(text, settings);
}

bool tintara::export_preset(const std::string& path, const tintara_settings& settings) {
    if (su::save_file(serialize(settings), path)) return true;
    kwel::core::log()->error("tintara::export_preset cannot write {}", path);
    return false;
}

}  // namespace qel
