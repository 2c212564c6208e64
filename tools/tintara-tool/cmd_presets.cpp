// tintara-tool presets: lists, renames and deletes the user presets in the HOME-based preset folder.
#include <cstdio>

#include "command.h"
#include "kwel/fs/fs.h"
#include "qel/common/preset_loader.h"

namespace {

using qel::PresetLoader;

// The entry whose file name or name without extension is exactly `name`; -1 (after a message) otherwise.
int find_entry(const std::string& name) {
    // Holds the single name match so far; -1 serves both as "none yet" and as the failure result.
    int found = -1;
    const int count = static_cast<int>(PresetLoader::s_presets.size());
    for (int i = 0; i < count; ++i) {
        // A full file name match ends the search at once, even when an earlier entry has already
        // matched by its shorter name.
        if (kwel::fs::filename(PresetLoader::preset_path(i)) == name) return i;
        if (PresetLoader::preset_name(i) != name) continue;
        // A second name match is refused instead of guessed at. With entries 0 and 3 both named
        // Warm, found is 0 when i reaches 3, so the caller gets -1 and must pass the file name.
        if (found >= 0) {
            std::fprintf(stderr, "tintara-tool: several presets are named \"%s\"; give the file name\n",
                         name.c_str());
            return -1;
        }
        found = i;
    }
    if (found < 0) std::fprintf(stderr, "tintara-tool: no preset named \"%s\"\n", name.c_str());
    return found;
}

int run_presets(const tool::arguments& args) {
    if (args.empty())
        return tool::usage_error("presets needs an action: list, rename OLD NEW or delete NAME");
    const auto& action = args[0];
    // Counts include the action word, so rename needs 3 entries: the action, OLD and NEW. 0 marks
    // an unknown action.
    const std::size_t expected = action == "list" ? 1 : action == "rename" ? 3 : action == "delete" ? 2 : 0;
    if (expected == 0)
        return tool::usage_error("unknown presets action \"" + action + "\" (list, rename or delete)");
    // Checked before the presets are loaded; the code below relies on it when it reads args[1] and
    // args[2].
    if (args.size() != expected)
        return tool::usage_error("presets " + action + " takes " +
                                 (expected == 1   ? "no names"
                                  : expected == 2 ? "one NAME"
                                                  : "OLD and NEW"));
    // Must run before find_entry and the list branch, which both read s_presets.
    if (!PresetLoader::load_presets()) {
        std::fprintf(stderr, "tintara-tool: cannot create %s\n", PresetLoader::get_preset_dir().c_str());
        return 1;
    }
    if (action == "list") {
        // Goes to stderr so that the TAB-separated output stays empty for a script; an empty
        // folder still returns 0.
        if (PresetLoader::s_presets.empty())
            std::fprintf(stderr, "tintara-tool: no presets in %s\n", PresetLoader::get_preset_dir().c_str());
        for (int i = 0; i < static_cast<int>(PresetLoader::s_presets.size()); ++i)
            std::printf("%d\t%s\t%s\n", i, PresetLoader::preset_name(i).c_str(),
                        PresetLoader::preset_path(i).c_str());
        return 0;
    }
    if (action == "rename") {
        const int index = find_entry(args[1]);
        // find_entry has already printed the reason, so no second message is added here.
        if (index < 0) return 1;
        if (!PresetLoader::preset_rename(index, args[2])) {
            std::fprintf(stderr, "tintara-tool: cannot rename \"%s\" to \"%s\"\n", args[1].c_str(),
                         args[2].c_str());
            return 1;
        }
        // The path is read again after the rename, so it shows what the list now holds at that
        // index.
        std::printf("%s\n", PresetLoader::preset_path(index).c_str());
        return 0;
    }
    // Only delete can get here: list and rename have returned, and other words were refused above.
    const int index = find_entry(args[1]);
    if (index < 0) return 1;
    if (!PresetLoader::preset_delete(index)) {
        std::fprintf(stderr, "tintara-tool: cannot delete \"%s\"\n", args[1].c_str());
        return 1;
    }
    return 0;
}

}  // namespace

TINTARA_TOOL_COMMAND(presets, "presets", "presets list | presets rename OLD NEW | presets delete NAME",
                     run_presets, [] {
                         return std::string(
                             "The user presets in the preset folder under HOME.\n"
                             "  list              prints NUMBER, NAME and PATH of each, TAB-separated\n"
                             "  rename OLD NEW    renames a preset (OLD: its name or file name)\n"
                             "  delete NAME       deletes a preset (its name or file name)\n");
                     });
