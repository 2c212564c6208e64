// tintara-tool json: parses a file with the core JSON reader and prints the value's ToString and ok flag;
// the reader's error lines go to standard error, and a file they were reported for exits 1.
#include <cstdio>
#include <stdexcept>

#include "command.h"
#include "kwel/core/json.h"
#include "kwel/fs/safe_file.h"

namespace {

int run_json(const tool::arguments& args) {
    if (args.empty()) return tool::usage_error("json needs a FILE");
    if (args.size() > 1) return tool::usage_error("json takes one FILE, got \"" + args[1] + "\" too");
    std::string text, error;
    if (!kwel::fs::read_regular_file(args[0], text, {}, &error)) {
        std::fprintf(stderr, "tintara-tool: json: cannot read %s: %s\n", args[0].c_str(), error.c_str());
        return 1;
    }
    try {
        int problems = 0;
        const auto value = kwel::core::json::JSON::Load(text, problems);
        bool ok = false;
        const std::string shown = value.ToString(ok);
        std::printf("%s\nok=%s\n", shown.c_str(), ok ? "true" : "false");
        if (problems == 0) return 0;
        std::fprintf(stderr, "tintara-tool: json: %s is not well-formed JSON (%d problem%s above)\n",
                     args[0].c_str(), problems, problems == 1 ? "" : "s");
        return 1;
    } catch (const std::exception& e) {  // a number the conversions cannot represent
        std::fprintf(stderr, "tintara-tool: json: number conversion failed (%s)\n", e.what());
        return 1;
    }
}

std::string details() {
    return "Parses FILE with the core JSON reader; prints the value's text, then ok=true|false.\n"
           "Exits 1 when the reader reported problems (their lines go to standard error).\n";
}

}  // namespace

TINTARA_TOOL_COMMAND(json, "json", "json FILE", run_json, details);
