// tintara-tool lut info|lookup|smooth|identity: the colour library's LUT object from the command line.
#include <cstdio>
#include <string>

#include "kwel/color/cube_parser.h"
#include "kwel/color/lut.h"
#include "kwel/fs/safe_file.h"
#include "lut_file_commands.h"
#include "preset_source.h"

namespace tool {

namespace {

// Carries out the lut actions that need no preset. The info action parses the file text with
// parse_cube, lookup and smooth read it into a lut object through load, and identity fills such an
// object without a file; smooth and identity then write theirs with lut::save. The handlers
// receive the full argument list with the action at index 0, so operands start at 1. Wrong
// operands return through usage_error or bad_value, and failures of the work itself through fail,
// which prints the reason and returns 1.
int fail(const std::string& reason) {
    std::fprintf(stderr, "tintara-tool: %s\n", reason.c_str());
    return 1;
}

int run_info(const arguments& args) {
    if (args.size() != 2) return usage_error("lut info needs one FILE");
    std::string text, error;
    if (!kwel::fs::read_regular_file(args[1], text, {std::size_t{1} << 30}, &error))
        return fail("cannot read " + args[1] + ": " + error);
    kwel::color::cube_data data;
    if (!kwel::color::parse_cube(text, data, false, &error)) {
        // A parser error that starts this way still gets a size line on standard output before the
        // command fails. The test depends on the parser's wording, so a changed message there
        // would drop the line.
        if (error.starts_with("no LUT_")) std::printf("size=0 kind=none\n");
        return fail(args[1] + ": " + error);
    }
    const bool is_3d = data.kind == kwel::color::cube_kind::lut_3d;
    std::printf("size=%llu kind=%s\n", static_cast<unsigned long long>(data.size), is_3d ? "3d" : "1d");
    const auto& v = data.values;
    std::printf("first %.6f %.6f %.6f\n", v[0], v[1], v[2]);
    // Values lie in groups of three, so the last entry starts at size() - 3: with 24 values it is
    // 21, 22 and 23. This relies on a successful parse leaving at least one entry.
    std::printf("last %.6f %.6f %.6f\n", v[v.size() - 3], v[v.size() - 2], v[v.size() - 1]);
    return 0;
}

// Fills reason only on failure. The error collector exists before load_slow runs and ends with
// this function, so callers that go on to save create their own.
bool load(kwel::color::lut& table, const std::string& path, std::string& reason) {
    engine_errors errors;
    if (table.load_slow(path, false)) return true;
    reason = errors.last("cannot load " + path);
    return false;
}

int run_lookup(const arguments& args) {
    std::string mode = "trilinear";
    arguments positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--mode") {
            // A missing value becomes an empty string, which the next test rejects, so a trailing
            // --mode is reported as a bad value.
            mode = i + 1 < args.size() ? args[++i] : "";
            if (mode != "nearest" && mode != "blend" && mode != "trilinear")
                return bad_value("--mode", "nearest, blend or trilinear", mode);
        } else if (args[i].starts_with("--")) {
            return usage_error("unknown option \"" + args[i] + "\"");
        } else {
            positional.push_back(args[i]);
        }
    }
    // The file is at index 0 and the components follow, hence the c + 1 below.
    if (positional.size() != 4) return usage_error("lut lookup needs FILE R G B");
    std::uint8_t in[3];
    for (int c = 0; c < 3; ++c) {
        const auto v = parse_integer(positional[c + 1]);
        // The range is checked before the narrowing cast, which would turn 256 into 0.
        if (!v || *v < 0 || *v > 255) return bad_value(std::string(1, "RGB"[c]), "0..255", positional[c + 1]);
        in[c] = static_cast<std::uint8_t>(*v);
    }
    kwel::color::lut table;
    std::string reason;
    if (!load(table, positional[0], reason)) return fail(reason);
    std::uint8_t r = 0, g = 0, b = 0;
    // The mode was checked during parsing, so the last branch can only mean trilinear.
    const bool ok = mode == "nearest" ? table.get_mapping_8_q(in[0], in[1], in[2], r, g, b)
                    : mode == "blend" ? table.get_mapping_8(in[0], in[1], in[2], r, g, b)
                                      : table.get_mapping_8_3d(in[0], in[1], in[2], r, g, b);
    if (!ok) return fail("the table is empty");
    std::printf("%u %u %u\n", r, g, b);
    return 0;
}

int run_smooth(const arguments& args) {
    float sigma_sat = 1.0f, sigma_neutral = 0.5f, chroma = 0.5f, range = 0.1f;
    // Ties each option name to the local that holds its default, so a match writes straight into
    // that variable and an option that is not given keeps its default. A new option needs just a
    // line here and a use below.
    const std::pair<const char*, float*> options[] = {{"--sigma-sat", &sigma_sat},
                                                      {"--sigma-neutral", &sigma_neutral},
                                                      {"--chroma-threshold", &chroma},
                                                      {"--range-sigma", &range}};
    arguments positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
        bool taken = false;
        for (const auto& [name, target] : options) {
            if (args[i] != name) continue;
            const auto v = i + 1 < args.size() ? parse_number(args[i + 1]) : std::nullopt;
            if (!v) return bad_value(name, "a number", i + 1 < args.size() ? args[i + 1] : "");
            *target = static_cast<float>(*v);
            // Steps over the value so that it is not collected as a file name. The inner loop then
            // compares the value with the remaining names, which is harmless because it parsed as
            // a number.
            ++i;
            taken = true;
        }
        if (taken) continue;
        if (args[i].starts_with("--")) return usage_error("unknown option \"" + args[i] + "\"");
        positional.push_back(args[i]);
    }
    if (positional.size() != 2) return usage_error("lut smooth needs IN and OUT");
    kwel::color::lut table;
    std::string reason;
    if (!load(table, positional[0], reason)) return fail(reason);
    // The four arguments are all floats, so the compiler would not notice two of them being
    // swapped.
    table.smooth(sigma_sat, sigma_neutral, chroma, range);
    engine_errors errors;
    if (!kwel::color::lut::save(table.table, static_cast<std::uint32_t>(table.size), positional[1], 3,
                                "Smoothed LUT"))
        return fail(errors.last("cannot write " + positional[1]));
    return 0;
}

int run_identity(const arguments& args) {
    if (args.size() != 3) return usage_error("lut identity needs SIZE and OUT");
    const auto n = parse_integer(args[1]);
    // Two points are the fewest that have both ends of the range. The upper limit already means
    // 256 x 256 x 256 = 16,777,216 entries.
    if (!n || *n < 2 || *n > 256) return bad_value("SIZE", "2..256", args[1]);
    kwel::color::lut table;
    table.create_identity(static_cast<std::uint32_t>(*n));
    engine_errors errors;
    if (!kwel::color::lut::save(table.table, static_cast<std::uint32_t>(*n), args[2], 3, "Identity"))
        return fail(errors.last("cannot write " + args[2]));
    return 0;
}

}  // namespace

// Decides which actions reach run_lut_file_command. An empty list gives false, so that function
// can read args[0] at once.
bool is_lut_file_command(const arguments& args) {
    return !args.empty() &&
           (args[0] == "info" || args[0] == "lookup" || args[0] == "smooth" || args[0] == "identity");
}

std::string lut_file_details() {
    return "  info FILE   prints size=N kind=3d|1d and the first and last entries of a .cube file\n"
           "  lookup FILE R G B [--mode nearest|blend|trilinear]   maps an 8-bit colour (R G B 0..255)\n"
           "  smooth IN OUT [--sigma-sat S] [--sigma-neutral N] [--chroma-threshold C] [--range-sigma R]\n"
           "              smooths a .cube LUT (defaults 1.0, 0.5, 0.5, 0.1)\n"
           "  identity SIZE OUT   writes the identity .cube LUT of SIZE 2..256 points a side\n";
}

// Call this only when is_lut_file_command is true: args[0] is read untested, and a name not
// compared here runs as identity. A new action has to be added in both functions.
int run_lut_file_command(const arguments& args) {
    if (args[0] == "info") return run_info(args);
    if (args[0] == "lookup") return run_lookup(args);
    if (args[0] == "smooth") return run_smooth(args);
    return run_identity(args);
}

}  // namespace tool
