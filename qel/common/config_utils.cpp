// "config.ini" through Boost.PropertyTree's INI parser: per-key fallbacks on read, a fixed key order on
// write.
#include "qel/common/config_utils.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <boost/algorithm/string/trim.hpp>

#include <cstdint>
#include <set>
#include <sstream>
#include <utility>

#include "kwel/core/app_data.h"
#include "kwel/core/logger.h"
#include "kwel/fs/fs.h"
#include "kwel/fs/safe_file.h"
#include "qel/common/file_utils.h"

namespace qel {

namespace pt = boost::property_tree;

namespace {
// Loads an OfxConfig from INI text and writes it back. read_ofx_config fetches the file, and
// parse_ofx_config drops repeated keys, builds a property tree and copies each key over the
// defaults. Saving runs the other way, through to_tree and format_ofx_config, and
// save_ofx_config_in writes the text to the main path and to those application-data folders that
// exist. Parse and write failures are logged, not thrown. A new setting needs the same key name in
// to_tree and in parse_ofx_config, or it will not survive a save and reload.
constexpr const char* k_product_folder = "Tintara";
constexpr const char* k_config_file = "config.ini";

// Reads one key into its field; a missing or malformed key keeps the default and logs why.
template <typename T>
void read_key(const pt::ptree& tree, const char* key, T& field) {
    try {
        // The '\0' separator makes the key one plain name; with the default separator, a dot would
        // mean a step into a child node. The field is assigned only after the conversion succeeds.
        field = tree.get<T>(pt::ptree::path_type(key, '\0'));
    } catch (const pt::ptree_error& e) {
        kwel::core::log()->error("Utils::read_ofx_config (field: {}) exception {}", key, e.what());
    }
}

// 1 << 20 is 1048576 bytes, the limit handed to read_regular_file.
constexpr uint64_t k_max_config_bytes = 1u << 20;

// The INI parser refuses a whole file for one repeated key; the first value of each key is kept and
// the rest of the file is read, with one warning.
std::string without_repeated_keys(const std::string& text) {
    // Pairs of section and key, so the same key may appear once in each section.
    std::set<std::pair<std::string, std::string>> seen;
    std::string section, kept, line;
    bool warned = false;
    std::istringstream lines(text);
    while (std::getline(lines, line)) {
        const auto trimmed = boost::algorithm::trim_copy(line);
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            section = trimmed;
        } else if (auto equals = trimmed.find('=');
                   equals != std::string::npos && trimmed.front() != ';' && trimmed.front() != '#') {
            const auto key = boost::algorithm::trim_copy(trimmed.substr(0, equals));
            // With window_w=800 followed by window_w=900 in one section, the second emplace finds
            // the pair taken and the line is skipped, so 800 holds.
            if (!seen.emplace(section, key).second) {
                if (!warned)
                    kwel::core::log()->warn(
                        "Utils::read_ofx_config: repeated key {} ignored; the first value holds", key);
                warned = true;
                continue;
            }
        }
        // The untrimmed line is kept, and the newline that getline removed is put back.
        kept += line;
        kept += '\n';
    }
    return kept;
}

bool file_exists(const std::string& path) {
    try {
        return kwel::fs::exists(path);
    } catch (const std::exception&) {
        return false;  // a path that cannot be examined counts as missing
    }
}

// put appends a new key at the end, so the order of these calls is the order in the file. The
// names contain no dots, so each key stays at the top level and no section header is written.
pt::ptree to_tree(const OfxConfig& config) {
    pt::ptree tree;
    tree.put("debug_log", config.debug_log);
    tree.put("shared_mem", config.shared_mem);
    // The colour is stored as a word, which parse_ofx_config compares exactly, including case.
    tree.put("background_color", config.background_color == BackgroundColor::Gray ? "Gray" : "Black");
    tree.put("dark_theme", config.dark_theme);
    tree.put("preset_window_w", config.preset_window_w);
    tree.put("preset_window_h", config.preset_window_h);
    tree.put("default_preset", config.default_preset);
    tree.put("use_d3d", config.use_d3d);
    tree.put("transmitter_port", config.transmitter_port);
    tree.put("remote_port", config.remote_port);
    tree.put("remote_ip", config.remote_ip);
    tree.put("window_w", config.window_w);
    tree.put("window_h", config.window_h);
    tree.put("window_x", config.window_x);
    tree.put("window_y", config.window_y);
    tree.put("fullscreen", config.fullscreen);
    tree.put("remote_stay_on_top", config.remote_stay_on_top);
    return tree;
}
}  // namespace

OfxConfig ConfigUtils::read_tintara_ofx_config() {
    return read_ofx_config(k_product_folder);
}

OfxConfig ConfigUtils::read_ofx_config(const std::string& /*folder_name*/) {
    const auto path = FileUtils::get_tintara_ofx_config_path();
    // A missing file is not an error: the defaults are returned and nothing is logged here.
    if (!file_exists(path)) return OfxConfig{};
    std::string text, reason;
    // A failed read does not end the call. Parsing goes on with what text holds, and a key it
    // lacks keeps its default and logs its own line.
    if (!kwel::fs::read_regular_file(path, text, {k_max_config_bytes}, &reason))
        kwel::core::log()->error("Utils::read_ofx_config: {}", reason);
    return parse_ofx_config(text);
}

OfxConfig ConfigUtils::parse_ofx_config(const std::string& text) {
    OfxConfig config;
    pt::ptree tree;
    try {
        std::istringstream stream(without_repeated_keys(text));
        pt::read_ini(stream, tree);
    } catch (const std::exception& e) {
        kwel::core::log()->error("Utils::read_ofx_config exception {}", e.what());
        // After a parse error no partial result is used; the reads below find no keys and leave
        // the defaults in place.
        tree.clear();
    }

    try {
        std::string background = "";
        // Must come before background_color, which shares the string: mode decides only when
        // background_color is missing. A file with mode=Gray and background_color=Black gives
        // Black.
        read_key(tree, "mode", background);
        read_key(tree, "debug_log", config.debug_log);
        read_key(tree, "shared_mem", config.shared_mem);
        read_key(tree, "background_color", background);
        // Any text other than exactly "Gray" selects Black, so "gray" does too.
        config.background_color = background == "Gray" ? BackgroundColor::Gray : BackgroundColor::Black;
        read_key(tree, "dark_theme", config.dark_theme);
        read_key(tree, "preset_window_w", config.preset_window_w);
        read_key(tree, "preset_window_h", config.preset_window_h);
        read_key(tree, "default_preset", config.default_preset);
        read_key(tree, "use_d3d", config.use_d3d);
        read_key(tree, "transmitter_port", config.transmitter_port);
        read_key(tree, "remote_port", config.remote_port);
        read_key(tree, "remote_ip", config.remote_ip);
        read_key(tree, "window_w", config.window_w);
        read_key(tree, "window_h", config.window_h);
        read_key(tree, "window_x", config.window_x);
        read_key(tree, "window_y", config.window_y);
        read_key(tree, "fullscreen", config.fullscreen);
        read_key(tree, "remote_stay_on_top", config.remote_stay_on_top);
    } catch (const std::exception& e) {
        kwel::core::log()->error("Utils::read_ofx_config exception {}", e.what());
    }
    // Set after the keys are read, so it overrides the file's dark_theme value.
    config.dark_theme = true;
    return config;
}

void ConfigUtils::save_tintara_ofx_config(OfxConfig config) {
    save_ofx_config(k_product_folder, std::move(config));
}

// folder_name only selects the two extra containers; the main path does not depend on it. The
// results of the single writes are not checked, so a write that returns false does not stop the
// next one.
void ConfigUtils::save_ofx_config(const std::string& folder_name, OfxConfig config) {
    save_ofx_config_in(config, FileUtils::get_tintara_ofx_config_path());
    for (const auto& container : {kwel::core::utils::get_app_data_sandbox_free(folder_name),
                                  kwel::core::utils::get_app_data_sandbox_full(folder_name)}) {
        // Only existing folders get a copy; a missing container is skipped, not created.
        if (file_exists(container) && kwel::fs::is_directory(container))
            save_ofx_config_in(config, kwel::fs::combine(container, k_config_file));
    }
}

std::string ConfigUtils::format_ofx_config(const OfxConfig& config) {
    std::ostringstream text;
    pt::write_ini(text, to_tree(config));
    return text.str();
}

bool ConfigUtils::save_ofx_config_in(const OfxConfig& config, const std::string& path) {
    kwel::core::log()->info("Utils::save_ofx_config_in file({})", path);
    try {
        std::string reason;
        // Formatting happens inside the try as well, so an error from the INI writer is logged and
        // returns false like a failed write. Mode 0644 lets the owner write and everyone else only
        // read.
        if (kwel::fs::write_file_atomic(path, format_ofx_config(config), 0644, false, &reason)) return true;
        kwel::core::log()->error("Utils::save_ofx_config_in: {}", reason);
        return false;
    } catch (const std::exception& e) {
        kwel::core::log()->error("Utils::save_ofx_config_in exception {}", e.what());
    } catch (...) {
        kwel::core::log()->error("Utils::save_ofx_config_in unknown exception");
    }
    return false;
}

}  // namespace qel
