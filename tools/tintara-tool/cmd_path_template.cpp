// tintara-tool path-template and safe-segment: resolve a naming template to a safe relative path, or
// sanitise one path segment.
#include <cstdio>

#include "command.h"
#include "kwel/fs/path_template.h"

namespace {

bool is_help(const tool::arguments& args) {
    return args.size() == 1 && (args[0] == "-h" || args[0] == "--help");
}

int run_path_template(const tool::arguments& args) {
    if (is_help(args)) {
        std::printf(
            "usage: tintara-tool path-template TEMPLATE FALLBACK [KEY=VALUE ...]\n"
            "Prints the relative path: %%KEY%% and {KEY} replaced, every segment made safe.\n");
        return 0;
    }
    if (args.size() < 2) return tool::usage_error("usage: path-template TEMPLATE FALLBACK [KEY=VALUE ...]");
    std::vector<kwel::fs::path_template_replacement> replacements;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const auto equals = args[i].find('=');
        if (equals == std::string::npos || equals == 0)
            return tool::usage_error("replacement \"" + args[i] + "\" is not KEY=VALUE");
        replacements.push_back({args[i].substr(0, equals), args[i].substr(equals + 1)});
    }
    std::printf("%s\n", kwel::fs::resolve_relative_path_template(args[0], args[1], replacements).c_str());
    return 0;
}

int run_safe_segment(const tool::arguments& args) {
    if (is_help(args)) {
        std::printf(
            "usage: tintara-tool safe-segment TEXT\nPrints the segment made safe (empty: drop it).\n");
        return 0;
    }
    if (args.size() != 1) return tool::usage_error("usage: safe-segment TEXT");
    std::printf("%s\n", kwel::fs::sanitize_path_segment(args[0]).c_str());
    return 0;
}

}  // namespace

TINTARA_TOOL_COMMAND(path_template, "path-template", "path-template TEMPLATE FALLBACK [KEY=VALUE ...]",
                     run_path_template);
TINTARA_TOOL_COMMAND(safe_segment, "safe-segment", "safe-segment TEXT", run_safe_segment);
