// The user preset folder: one sorted list of preset file paths per process, with rename and delete.
#pragma once

#include <string>
#include <vector>

namespace qel {

// Knows file names and extensions only; reading a preset file is the engine's business. Not thread-safe:
// every call comes from one thread.
class PresetLoader {
public:
    static std::string get_preset_dir();  // the product folder joined with "presets"

    // Scans the folder unless a scan has completed; false when the folder is missing and cannot be created.
    static bool load_presets();
    static bool has_presets();
    // Forgets the list and scans again.
    static bool reload();

    // Indexes outside 0..count-1 give an empty text or -1; none of these scan.
    static std::string preset_name(int index);  // file name without its last extension
    static std::string preset_path(int index);
    static int get_id_by_name(const std::string& text);  // first entry whose path contains the text

    static bool preset_delete(int index);
    // Renames within the preset folder, keeping the entry's extension. Refuses names that leave the
    // folder and never replaces another file.
    static bool preset_rename(int index, const std::string& new_name);

    static std::vector<std::string> s_presets;
    static bool s_loaded;
};

}  // namespace qel
