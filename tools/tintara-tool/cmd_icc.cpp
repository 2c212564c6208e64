// tintara-tool icc transform: converts one float RGB colour between two ICC profiles.
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "kwel/color/icc.h"
#include "preset_source.h"

namespace {

// Parses two profile names and three numbers, loads both profiles, creates a transform between
// them and prints the converted colour. Faults in the arguments are reported before a profile is
// loaded. Profile names are looked up in one table of built-in names, which also feeds the help
// text, and text that matches none of them is taken as a file path.
constexpr const char* k_usage =
    "icc transform --from TYPE --to TYPE R G B (TYPE: built-in name or 0..7, or a file)";

// A position in this array is cast straight to icc_profile_type, so the order has to match that
// enumeration. The loops in profile_of and details count to 8 and must change with the array.
constexpr const char* k_names[] = {"srgb",   "rec709_rec1886", "rec2020_rec1886", "p3_d65",
                                   "p3_d60", "p3_dci",         "d65_xyz",         "d65_channel_scaled_xyz"};

// A built-in name or index wins over a file of the same name: "3" selects p3_d65, while "./3" is
// opened as a file.
kwel::color::icc_profile profile_of(const std::string& type) {
    for (int i = 0; i < 8; ++i)
        if (type == k_names[i] || type == std::to_string(i))
            return kwel::color::icc_profile::load_from_type(static_cast<kwel::color::icc_profile_type>(i));
    return kwel::color::icc_profile::load_from_file(type);
}

int run_icc(const tool::arguments& args) {
    if (args.empty()) return tool::usage_error("icc needs the action transform");
    if (args[0] != "transform")
        return tool::usage_error("unknown icc action \"" + args[0] + "\" (transform)");
    std::string from, to;
    tool::arguments values;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // An option in last place has no value, fails this test and is reported as incomplete
        // below. A repeated option replaces the earlier value.
        if ((args[i] == "--from" || args[i] == "--to") && i + 1 < args.size()) {
            (args[i] == "--from" ? from : to) = args[i + 1];
            ++i;
        } else if (args[i].starts_with("--")) {
            // Only a double dash marks an option, so a negative component such as -0.5 still
            // reaches the values.
            return tool::usage_error("unknown or incomplete option \"" + args[i] + "\"");
        } else {
            values.push_back(args[i]);
        }
    }
    if (from.empty() || to.empty()) return tool::usage_error("icc transform needs --from TYPE and --to TYPE");
    if (values.size() != 3) return tool::usage_error("icc transform needs R G B");
    float rgb[3];
    for (int c = 0; c < 3; ++c) {
        const auto v = tool::parse_number(values[c]);
        // Indexing the literal picks the letter of the component, so a bad second value is
        // reported as G.
        if (!v) return tool::bad_value(std::string(1, "RGB"[c]), "a number", values[c]);
        rgb[c] = static_cast<float>(*v);
    }
    // Created before the profiles and the transform, because last() is asked for the reason after
    // they have run.
    tool::engine_errors errors;
    const auto in = profile_of(from);
    if (in.empty()) return std::fprintf(stderr, "tintara-tool: no usable profile \"%s\"\n", from.c_str()), 1;
    const auto out = profile_of(to);
    if (out.empty()) return std::fprintf(stderr, "tintara-tool: no usable profile \"%s\"\n", to.c_str()), 1;
    const auto transform =
        kwel::color::icc_transform::create(in, out, kwel::color::icc_image_format::rgb_float);
    float result[3] = {};
    // The count of 1 stands for one pixel, which is three floats in rgb and three in result.
    if (!transform.transform(rgb, result, 1)) {
        std::fprintf(stderr, "tintara-tool: %s\n", errors.last("the profiles cannot be combined").c_str());
        return 1;
    }
    std::printf("%.6f %.6f %.6f\n", result[0], result[1], result[2]);
    return 0;
}

std::string details() {
    std::string text =
        "Converts one float RGB colour from one ICC profile to another and prints it.\n"
        "  --from TYPE, --to TYPE   a built-in profile by name or number, or a profile file\n"
        "built-in profiles:";
    for (int i = 0; i < 8; ++i) text += " " + std::to_string(i) + "=" + k_names[i];
    return text + "\n";
}

}  // namespace

TINTARA_TOOL_COMMAND(icc, "icc", k_usage, run_icc, details);
