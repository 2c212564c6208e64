// tintara-tool presets: lists, renames and deletes the user presets in the HOME-based preset folder.
#include <cstdio>

#include "command.h"
#include "kwel/fs/fs.h"
#include "qel/common/preset_loader.h"

namespace {

using qel::PresetLoader;

// The entry whose file name or name without extension is exactly `name`; -1 (after a message) otherwise.
int find_entry(const std::string& name) {
    int found = -1;
    const int count = static_cast<int>(PresetLoader::s_presets.size());
    for (int i = 0; i < count; ++i) {
        if (kwel::fs::filename(PresetLoader::preset_path(i)) == name) return i;
        if (PresetLoader::preset_name(i) != name) continue;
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
    const auto usage = "usage: presets list | presets rename OLD NEW | presets delete NAME";
    if (args.empty()) return tool::usage_error(usage);
    if (!PresetLoader::load_presets()) {
        std::fprintf(stderr, "tintara-tool: cannot create %s\n", PresetLoader::get_preset_dir().c_str());
        return 1;
    }
    const auto& action = args[0];
    if (action == "list" && args.size() == 1) {
        for (int i = 0; i < static_cast<int>(PresetLoader::s_presets.size()); ++i)
            std::printf("%d\t%s\t%s\n", i, PresetLoader::preset_name(i).c_str(),
                        PresetLoader::preset_path(i).c_str());
        return 0;
    }
    if (action == "rename" && args.size() == 3) {
        const int index = find_entry(args[1]);
        if (index < 0) return 1;
        if (!PresetLoader::preset_rename(index, args[2])) {
            std::fprintf(stderr, "tintara-tool: cannot rename \"%s\" to \"%s\"\n", args[1].c_str(),
                         args[2].c_str());
            return 1;
        }
        std::printf("%s\n", PresetLoader::preset_path(index).c_str());
        return 0;
    }
    if (action == "delete" && args.size() == 2) {
        const int index = find_entry(args[1]);
        if (index < 0) return 1;
        if (!PresetLoader::preset_delete(index)) {
            std::fprintf(stderr, "tintara-tool: cannot delete \"%s\"\n", args[1].c_str());
            return 1;
        }
        return 0;
    }
    return tool::usage_error(usage);
}

}  // namespace

TINTARA_TOOL_COMMAND(presets, "presets", "presets list | presets rename OLD NEW | presets delete NAME",
                     run_presets);
