// tintara-tool table: prints the 1024 entries of a preset's colour table, packed or as floats.
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "command.h"
#include "kwel/core/command_line.h"
#include "preset_source.h"
#include "qel/common/tintara.h"
#include "qel/common/tintara_presets.h"
#include "qel/common/tintara_table.h"

namespace {

// Computes a colour table with the engine and prints it, one entry a line. The parser fills one
// request from the options and stops at the first refused one, before an engine exists. The run
// then initialises the engine, loads a built-in preset if one was chosen, processes the settings
// into a local array and prints that. Whether the array holds packed words or floats decides which
// overload of process runs.
struct table_request {
    std::optional<int> builtin;  // empty: the engine's default lists
    bool source_given = false;
    bool packed = false;
    qel::tintara_settings settings;
};

// Reads the value after option i; empty when missing or not a finite number.
std::optional<double> number_after(const tool::arguments& args, std::size_t& i) {
    // The index stays on the option here; on the other paths it moves to the value, so the
    // caller's loop goes on behind it.
    if (i + 1 >= args.size()) return std::nullopt;
    const auto value = tool::parse_number(args[++i]);
    // The finite check is needed because strtod, used by parse_number, accepts "inf" and "nan" as
    // numbers.
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

// Reads the value after option i, with lo and hi both allowed. The range is tested on the long
// long before the cast, so a value such as 4294967296 is refused and not cut down to 0.
std::optional<int> integer_after(const tool::arguments& args, std::size_t& i, long long lo, long long hi) {
    if (i + 1 >= args.size()) return std::nullopt;
    const auto value = tool::parse_integer(args[++i]);
    if (!value || *value < lo || *value > hi) return std::nullopt;
    return static_cast<int>(*value);
}

// The message of a refused value: the one at i, or the missing one after the last argument.
std::string bad(const char* option, const char* expected, const tool::arguments& args, std::size_t i) {
    return kwel::core::command_line::bad_value(option, expected, i < args.size() ? args[i] : "");
}

// Parses the options into request; returns an error message, empty on success.
std::string parse(const tool::arguments& args, table_request& request) {
    auto& s = request.settings;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Refers to the argument itself and not to the index, so it still names the option after a
        // helper has moved i to the value.
        const std::string& opt = args[i];
        if (opt == "--builtin" || opt == "--default") {
            // The flag is needed besides builtin, which stays empty for --default. Giving the same
            // source twice is refused too.
            if (request.source_given) return "table: give only one of --builtin N and --default";
            request.source_given = true;
            if (opt == "--default") continue;
            request.builtin = integer_after(args, i, 0, qel::builtin_preset_count - 1);
            if (!request.builtin) return bad("--builtin", "a preset number 0..15", args, i);
        } else if (opt == "--mode") {
            const auto v = integer_after(args, i, 0, 4);
            if (!v) return bad("--mode", "0..4", args, i);
            s.mode = *v;
        } else if (opt == "--white-level-idx") {
            const auto v = integer_after(args, i, 0, 2);
            if (!v) return bad("--white-level-idx", "0, 1 or 2", args, i);
            s.white_level_idx = *v;
        } else if (opt == "--mastering") {
            const auto v = number_after(args, i);
            // 0 is refused while 10000 is accepted. The empty test comes first because the
            // comparisons read the value.
            if (!v || *v <= 0 || *v > 10000) return bad("--mastering", "nits above 0 up to 10000", args, i);
            s.mastering_level = static_cast<float>(*v);
        } else if (opt == "--opacity") {
            const auto v = number_after(args, i);
            if (!v || *v < 0 || *v > 1) return bad("--opacity", "a number 0..1", args, i);
            s.opacity = static_cast<float>(*v);
        } else if (opt == "--blur") {
            const auto v = integer_after(args, i, 0, qel::table_size - 1);
            if (!v) return bad("--blur", "a radius 0..1023", args, i);
            s.blur = *v;
        } else if (opt == "--custom-range") {
            const auto lo = number_after(args, i);
            // The maximum is read only when the minimum was good, so after a bad minimum the index
            // still points at it for the message.
            const auto hi = lo ? number_after(args, i) : std::nullopt;
            if (!lo || !hi) return bad("--custom-range", "two numbers MIN MAX", args, i);
            s.use_custom_range = true;
            s.custom_min = static_cast<float>(*lo);
            s.custom_max = static_cast<float>(*hi);
        } else if (opt == "--packed" || opt == "--float") {
            // A later --packed or --float replaces an earlier one; with neither, the request keeps
            // its initial false and floats are printed.
            request.packed = opt == "--packed";
        } else {
            return "table: unknown option \"" + opt + "\"";
        }
    }
    return {};
}

int run_table(const tool::arguments& args) {
    table_request request;
    if (const std::string error = parse(args, request); !error.empty()) return tool::usage_error(error);

    qel::tintara engine;
    engine.init(true);
    // Has to follow init and precede process. Without a chosen preset the engine keeps the lists
    // it has after init.
    if (request.builtin) engine.load_legacy_preset(*request.builtin);
    if (request.packed) {
        unsigned table[qel::table_size];
        engine.process(request.settings, table);
        for (unsigned word : table) std::printf("0x%08X\n", word);
    } else {
        // Four floats an entry: entry 0 fills indices 0 to 3, and the last one, 1023, fills 4092
        // to 4095.
        float table[4 * qel::table_size];
        engine.process(request.settings, table);
        for (int i = 0; i < qel::table_size; ++i) {
            const float* e = &table[4 * i];
            std::printf("%.6f %.6f %.6f %.6f\n", e[0], e[1], e[2], e[3]);
        }
    }
    engine.release();
    return 0;
}

std::string details() {
    return "Prints the 1024 entries of a preset's colour table, one a line.\n"
           "  --builtin N           a built-in preset by number:\n" +
           tool::builtin_preset_list() +
           "  --default             the engine's default lists (the default)\n"
           "  --mode M              0..4 (1: the HDR mode)\n"
           "  --white-level-idx I   0, 1 or 2\n"
           "  --mastering L         mastering level in nits, above 0 up to 10000\n"
           "  --opacity O           0..1\n"
           "  --blur B              radius 0..1023\n"
           "  --custom-range MIN MAX  the levels the table spans\n"
           "  --packed | --float    packed 0xRRGGBBAA words, or four floats (the default)\n";
}

}  // namespace

TINTARA_TOOL_COMMAND(table, "table",
                     "table [--builtin N | --default] [--mode M] [--white-level-idx I] [--mastering L] "
                     "[--opacity O] [--blur B] [--custom-range MIN MAX] [--packed | --float]",
                     run_table, details);
