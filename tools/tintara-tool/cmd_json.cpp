// tintara-tool json: parses a file with the core JSON reader and prints the value's ToString and ok flag;
// the reader's error lines go to standard error, and a file it reported or did not read to its end exits 1.
#include <cstdio>
#include <stdexcept>
#include <string>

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
        std::size_t end = 0;
        const auto value = kwel::core::json::JSON::Load(text, problems, end);
        bool ok = false;
        const std::string shown = value.ToString(ok);
        std::printf("%s\nok=%s\n", shown.c_str(), ok ? "true" : "false");
        // The reader stops after one value and ignores the rest; anything but white space there is no JSON.
        // After a reported problem the reader's position says nothing, and the count is reason enough.
        const std::size_t rest = text.find_first_not_of(" \t\n\r", end);
        if (problems == 0 && rest == std::string::npos) return 0;
        const std::string why =
            problems > 0 ? std::to_string(problems) + (problems == 1 ? " problem" : " problems") + " above"
                         : "text after the value at byte " + std::to_string(rest);
        std::fprintf(stderr, "tintara-tool: json: %s is not well-formed JSON (%s)\n", args[0].c_str(),
                     why.c_str());
        return 1;
    } catch (const std::invalid_argument&) {  // a mantissa such as "-" or "."
        std::fprintf(stderr, "tintara-tool: json: number conversion failed (a number without digits)\n");
        return 1;
    } catch (const std::out_of_range&) {
        std::fprintf(stderr, "tintara-tool: json: number conversion failed (a number out of range)\n");
        return 1;
    }
}

std::string details() {
    return "Parses FILE with the core JSON reader; prints the value's text, then ok=true|false.\n"
           "Exits 1 when the reader reported problems (their lines go to standard error) or text other\n"
           "than white space follows the value.\n";
}

}  // namespace

TINTARA_TOOL_COMMAND(json, "json", "json FILE", run_json, details);
