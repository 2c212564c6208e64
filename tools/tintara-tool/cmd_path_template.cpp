// tintara-tool path-template and safe-segment: resolve a naming template to a safe relative path, or
// sanitise one path segment.
#include <cstdio>

#include "command.h"
#include "kwel/fs/path_template.h"

namespace {

// Two small commands around the path helpers: one collects KEY=VALUE pairs and prints the resolved
// template, the other prints a single sanitised segment. Both check their arguments first and
// touch no files themselves.
int run_path_template(const tool::arguments& args) {
    if (args.size() < 2) return tool::usage_error("path-template needs TEMPLATE and FALLBACK");
    std::vector<kwel::fs::path_template_replacement> replacements;
    for (std::size_t i = 2; i < args.size(); ++i) {
        // The first equals sign splits the pair: "name=a=b" gives the value "a=b" and "name=" an
        // empty one, while "=x" is refused because it has no key.
        const auto equals = args[i].find('=');
        if (equals == std::string::npos || equals == 0)
            return tool::usage_error("replacement \"" + args[i] + "\" is not KEY=VALUE");
        replacements.push_back({args[i].substr(0, equals), args[i].substr(equals + 1)});
    }
    std::printf("%s\n", kwel::fs::resolve_relative_path_template(args[0], args[1], replacements).c_str());
    return 0;
}

int run_safe_segment(const tool::arguments& args) {
    if (args.empty()) return tool::usage_error("safe-segment needs a TEXT");
    // Text with spaces must be quoted. Otherwise the shell splits it, and the surplus words are
    // refused here instead of being dropped silently.
    if (args.size() > 1) return tool::usage_error("safe-segment takes one TEXT, got \"" + args[1] + "\" too");
    std::printf("%s\n", kwel::fs::sanitize_path_segment(args[0]).c_str());
    return 0;
}

}  // namespace

TINTARA_TOOL_COMMAND(
    path_template, "path-template", "path-template TEMPLATE FALLBACK [KEY=VALUE ...]", run_path_template, [] {
        // Wrapping the literal makes the lambda return a std::string, as the details functions of
        // the other commands do.
        return std::string(
            "Prints the relative path: %KEY% and {KEY} replaced by VALUE, every segment made safe;\n"
            "FALLBACK when nothing is left.\n");
    });
TINTARA_TOOL_COMMAND(safe_segment, "safe-segment", "safe-segment TEXT", run_safe_segment, [] {
    return std::string("Prints TEXT made safe as one path segment (an empty line: drop the segment).\n");
});
