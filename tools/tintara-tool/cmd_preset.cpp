// tintara-tool preset: writes the preset text of a built-in or the default preset, and imports preset files.
#include <cstdio>

#include "command.h"
#include "kwel/fs/safe_file.h"
#include "preset_source.h"

namespace {

// Shown by the command table as the usage line; both actions share it, and run_preset picks
// between them by the first word.
constexpr const char* k_usage = "preset export (--builtin N | --default) [-o FILE] | preset import FILE";

int export_preset(const tool::arguments& args) {
    tool::preset_source source;
    std::string output, error;
    // Begins at 1 because args[0] is the action word, and ends at the first error, so the earliest
    // wrong option is the one reported.
    for (std::size_t i = 1; i < args.size() && error.empty(); ++i) {
        if (source.take(args, i, false, error)) continue;
        // A trailing -o has no value to take, so it falls through to the unknown-option error.
        if (args[i] == "-o" && i + 1 < args.size())
            output = args[++i];
        else
            error = "unknown option \"" + args[i] + "\"";
    }
    if (error.empty() && !source.given) error = "preset export needs --builtin N or --default";
    if (!error.empty()) return tool::usage_error(error);

    qel::tintara engine;
    qel::tintara_settings settings;
    source.load(engine, settings);
    if (output.empty()) {
        std::fputs(engine.serialize(settings).c_str(), stdout);
        return 0;
    }
    // error is still empty here, because any parse error has already returned, so the text
    // reported below comes from the write.
    if (kwel::fs::write_file_atomic(output, engine.serialize(settings), 0644, false, &error)) return 0;
    return tool::runtime_error(error);  // names the file and the reason
}

int import_preset(const std::string& path) {
    tool::preset_source source;
    // The path is set directly instead of through take, so it is not parsed as an option.
    source.file = path;
    qel::tintara engine;
    qel::tintara_settings settings;
    if (!source.load(engine, settings)) return 1;
    std::fputs(engine.serialize(settings).c_str(), stdout);
    return 0;
}

int run_preset(const tool::arguments& args) {
    // Has to come before args[0] is read, since the list may be empty.
    if (args.empty()) return tool::usage_error("preset needs an action: export or import");
    if (args[0] == "export") return export_preset(args);
    if (args[0] != "import")
        return tool::usage_error("unknown preset action \"" + args[0] + "\" (export or import)");
    // The action word counts too, so two entries mean exactly one FILE and args[1] exists.
    if (args.size() != 2) return tool::usage_error("preset import takes one FILE");
    return import_preset(args[1]);
}

std::string details() {
    return "  export      prints or writes the preset text of a built-in or the default preset\n"
           "    --builtin N   a built-in preset by number:\n" +
           tool::builtin_preset_list() +
           "    --default     the default preset\n"
           "    -o FILE       write the file instead of printing the text\n"
           "  import FILE  reads a preset file (text or legacy) and prints its text\n";
}

}  // namespace

TINTARA_TOOL_COMMAND(preset, "preset", k_usage, run_preset, details);
