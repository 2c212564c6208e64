// tintara-tool lut: bakes a preset into a ".cube" or ".vlt" LUT file through the engine's own export.
#include <cstdio>

#include "command.h"
#include "kwel/core/command_line.h"
#include "lut_file_commands.h"
#include "preset_source.h"
#include "qel/common/tintara_lut.h"

namespace {

// Splits the lut command in two: actions that work on existing LUT files or an identity table go
// to run_lut_file_command, while cube and vlt bake a preset here. For a bake the options are
// gathered first, and a single error string ends the loop and holds back the later checks, so the
// first fault is the one reported. Then the preset source fills the settings and the engine writes
// the file.
constexpr const char* k_usage =
    "lut cube|vlt (--builtin N | --default | --preset FILE) [--size N] -o OUT | lut "
    "info|lookup|smooth|identity "
    "...";

int run_lut(const tool::arguments& args) {
    // Gives false for an empty list, so the test for a missing action can follow it.
    if (tool::is_lut_file_command(args)) return tool::run_lut_file_command(args);
    if (args.empty())
        return tool::usage_error("lut needs an action: cube, vlt, info, lookup, smooth or identity");
    if (args[0] != "cube" && args[0] != "vlt")
        return tool::usage_error("unknown lut action \"" + args[0] +
                                 "\" (cube, vlt, info, lookup, smooth or identity)");
    const bool cube = args[0] == "cube";
    tool::preset_source source;
    // An empty size means that none was given. Only cube starts that way, so only cube can fail
    // the size check below; for vlt the option replaces the preset value.
    std::optional<long long> size = cube ? std::nullopt : std::optional<long long>(qel::k_vlt_size);
    std::string output, error;
    for (std::size_t i = 1; i < args.size() && error.empty(); ++i) {
        // Preset options are offered to source first. If it takes an argument but sets error, the
        // loop condition ends the parsing.
        if (source.take(args, i, true, error)) continue;
        if (args[i] == "-o" && i + 1 < args.size()) {
            output = args[++i];
        } else if (args[i] == "--size" && i + 1 < args.size()) {
            size = tool::parse_integer(args[++i]);
            // The upper bound is 1048576, so the later cast to int cannot overflow.
            if (!size || *size < 0 || *size > 1 << 20)
                error = kwel::core::command_line::bad_value("--size", "a lattice size", args[i]);
        } else {
            // A trailing -o or --size also ends up here, because both tests above require a value
            // after it.
            error = "unknown option \"" + args[i] + "\"";
        }
    }
    if (error.empty() && !source.given) error = "lut needs --builtin N, --default or --preset FILE";
    if (error.empty() && !size) error = "lut cube needs --size N";
    if (error.empty() && output.empty()) error = "lut needs -o FILE";
    if (!error.empty()) return tool::usage_error(error);

    qel::tintara engine;
    qel::tintara_settings settings;
    if (!source.load(engine, settings)) return 1;
    tool::engine_errors errors;
    const int n = static_cast<int>(*size);
    const bool written =
        cube ? engine.save_lut(output, settings, n) : engine.save_lut_vlt(output, settings, n);
    if (written) return 0;
    std::fprintf(stderr, "tintara-tool: %s\n", errors.last("cannot write " + output).c_str());
    return 1;
}

std::string details() {
    return "  cube        bakes a preset into a .cube LUT of N points a side (--size N required)\n"
           "  vlt         bakes a preset into a .vlt LUT (--size defaults to 17)\n"
           "    --builtin N     a built-in preset by number:\n" +
           tool::builtin_preset_list() +
           "    --default       the default preset\n"
           "    --preset FILE   a preset file\n"
           "    -o OUT          the LUT file (required)\n" +
           tool::lut_file_details();
}

}  // namespace

TINTARA_TOOL_COMMAND(lut, "lut", k_usage, run_lut, details);
