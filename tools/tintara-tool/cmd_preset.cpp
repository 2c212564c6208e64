// tintara-tool preset: writes the preset text of a built-in or the default preset, and imports preset files.
#include <cstdio>

#include "command.h"
#include "preset_source.h"

namespace {

constexpr const char* k_usage = "preset export (--builtin N | --default) [-o FILE] | preset import FILE";

int export_preset(const tool::arguments& args) {
    tool::preset_source source;
    std::string output, error;
    for (std::size_t i = 1; i < args.size() && error.empty(); ++i) {
        if (source.take(args, i, false, error)) continue;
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
    if (engine.export_preset(output, settings)) return 0;
    std::fprintf(stderr, "tintara-tool: cannot write %s\n", output.c_str());
    return 1;
}

int import_preset(const std::string& path) {
    tool::preset_source source;
    source.file = path;
    qel::tintara engine;
    qel::tintara_settings settings;
    if (!source.load(engine, settings)) return 1;
    std::fputs(engine.serialize(settings).c_str(), stdout);
    return 0;
}

int run_preset(const tool::arguments& args) {
    if (!args.empty() && args[0] == "export") return export_preset(args);
    if (args.size() == 2 && args[0] == "import") return import_preset(args[1]);
    return tool::usage_error(std::string("usage: ") + k_usage);
}

}  // namespace

TINTARA_TOOL_COMMAND(preset, "preset", k_usage, run_preset);
