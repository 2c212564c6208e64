// Scans, renames and deletes the user's preset files in the product folder's "presets" subfolder.
#include "qel/common/preset_loader.h"

#include <algorithm>
#include <array>

#include "kwel/core/logger.h"
#include "kwel/core/string_utils.h"
#include "kwel/fs/fs.h"
#include "qel/common/file_utils.h"

namespace qel {

namespace su = kwel::core::string_utils;

// Keeps a sorted list of preset paths in static storage, filled by the first successful load and
// addressed by index. Naming, deleting and renaming check their index against that list without
// loading it, so load_presets, has_presets or reload has to run first. An index is good only until
// the next scan, which a successful delete triggers itself. The list and its flag are shared
// without a lock, so calls must not overlap.
std::vector<std::string> PresetLoader::s_presets;
// Set only at the end of a scan, so a load that could not create the folder is tried again.
bool PresetLoader::s_loaded = false;

namespace {
constexpr std::array<const char*, 3> k_preset_extensions = {".qel", ".qelp", ".tn4"};

// The preset extension the path ends with (case-sensitive), or an empty text.
std::string preset_extension(const std::string& path) {
    // The order of the extensions does not matter: "a.qelp" does not end with ".qel".
    for (const char* ext : k_preset_extensions)
        if (su::ends_with(path, ext)) return ext;
    return {};
}

// Also rejects the -1 of get_id_by_name, so that result can be passed straight on as an index.
bool in_range(int index) {
    return index >= 0 && static_cast<std::size_t>(index) < PresetLoader::s_presets.size();
}

// Anything that may be there, including a dangling link or a path that cannot be examined.
bool path_taken(const std::string& path) {
    try {
        return kwel::fs::exists(path) || kwel::fs::is_symlink(path);
    } catch (const std::exception&) {
        // Counting a failed check as taken makes the rename refuse rather than risk replacing a
        // file.
        return true;
    }
}

// A new name must stay a single entry of the preset folder.
bool is_safe_name(const std::string& name) {
    // Two dots are refused anywhere, so "a..b" fails as well.
    return !name.empty() && name != "." && name.find('/') == std::string::npos &&
           name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}
}  // namespace

std::string PresetLoader::get_preset_dir() {
    return kwel::fs::combine(FileUtils::get_product_dir(), "presets");
}

bool PresetLoader::load_presets() {
    // Files added after the first load appear only after reload.
    if (s_loaded) return true;
    const auto dir = get_preset_dir();
    bool present = false;
    try {
        present = kwel::fs::exists(dir);
    } catch (const std::exception&) {
        present = false;  // a folder that cannot be examined counts as missing
    }
    if (!present) {
        kwel::core::log()->debug("PresetLoader: folder does not exist {}", dir);
        if (!kwel::fs::create_directories(dir)) {
            kwel::core::log()->warn("PresetLoader: cannot create presets dir {}", dir);
            return false;
        }
    }
    // If the path exists but is not a folder, the load still succeeds and adds nothing.
    if (kwel::fs::is_directory(dir)) {
        kwel::fs::enum_dir(
            dir,
            [](const std::string& path) {
                kwel::core::log()->info("Preset: {}", path);
                if (!preset_extension(path).empty()) s_presets.push_back(path);
            },
            false);
    }
    // Gives the same files the same indexes whatever order the scan returns them in.
    std::sort(s_presets.begin(), s_presets.end());
    s_loaded = true;
    return true;
}

bool PresetLoader::has_presets() {
    // The result can be ignored: a failed load leaves the list empty, which answers false.
    load_presets();
    return !s_presets.empty();
}

bool PresetLoader::reload() {
    // Both resets are needed: a kept list would gain duplicates, and a kept flag would skip the
    // scan.
    s_presets.clear();
    s_loaded = false;
    return load_presets();
}

std::string PresetLoader::preset_name(int index) {
    return in_range(index) ? kwel::fs::stem(s_presets[index]) : "";
}

std::string PresetLoader::preset_path(int index) {
    return in_range(index) ? s_presets[index] : "";
}

// The text may match anywhere in the full path, and the first match in list order wins.
int PresetLoader::get_id_by_name(const std::string& text) {
    for (std::size_t i = 0; i < s_presets.size(); ++i)
        if (su::contains(s_presets[i], text)) return static_cast<int>(i);
    return -1;
}

bool PresetLoader::preset_delete(int index) {
    if (!in_range(index)) return false;
    if (!kwel::fs::remove(s_presets[index])) {
        kwel::core::log()->warn("PresetLoader::preset_delete");
        return false;
    }
    // Presets after the deleted one usually move down by one index.
    reload();
    return true;
}

bool PresetLoader::preset_rename(int index, const std::string& new_name) {
    const auto log = kwel::core::log();
    if (!in_range(index)) {
        log->warn("PresetLoader::preset_rename failed");
        return false;
    }
    // A reference into the list, so nothing may rescan before the assignment at the end.
    auto& entry = s_presets[index];
    log->info("PresetLoader::preset_rename {} {} -> {}", index, entry, new_name);
    if (!is_safe_name(new_name)) {
        log->warn("PresetLoader::preset_rename refuses the name {}", new_name);
        log->warn("PresetLoader::preset_rename failed");
        return false;
    }
    // The extension decides which reader opens the file, so the entry keeps its own.
    const auto extension = preset_extension(entry);
    // For an entry ending in ".tn4", "b" and "b.tn4" both give "b.tn4", while "b.qel" gives
    // "b.qel.tn4".
    const auto name = su::ends_with(new_name, extension) ? new_name : new_name + extension;
    const auto target = kwel::fs::combine(get_preset_dir(), name);
    // Has to precede the taken check, which would find the preset's own file.
    if (target == entry) return true;
    if (path_taken(target)) {
        log->warn("PresetLoader::preset_rename {} already exists", target);
        log->warn("PresetLoader::preset_rename failed");
        return false;
    }
    if (!kwel::fs::rename(entry, target)) {
        log->warn("PresetLoader::preset_rename");
        log->warn("PresetLoader::preset_rename failed");
        return false;
    }
    // The list is not sorted again, so the preset keeps its index until the next reload.
    entry = target;
    return true;
}

}  // namespace qel
