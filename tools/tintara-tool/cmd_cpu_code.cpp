// tintara-tool cpu-code: colour-codes a raw packed image buffer on the CPU with the legend burnt in.
#include <cstdio>
#include <string>

#include "command.h"
#include "kwel/fs/safe_file.h"
#include "preset_source.h"
#include "qel/common/tintara.h"

namespace {

constexpr const char* k_usage =
    "cpu-code --in RAW --out RAW --size WxH --channels 3|4 --format u8|u16|f32 [--preset FILE]";

bool parse_size(const std::string& text, int& w, int& h) {
    const auto x = text.find('x');
    if (x == std::string::npos) return false;
    const auto a = tool::parse_integer(text.substr(0, x));
    const auto b = tool::parse_integer(text.substr(x + 1));
    if (!a || !b || *a < 1 || *b < 1 || *a > 65536 || *b > 65536) return false;
    w = static_cast<int>(*a);
    h = static_cast<int>(*b);
    return true;
}

int run_cpu_code(const tool::arguments& args) {
    std::string in, out, preset_file, size_text, format_text;
    int channels = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& opt = args[i];
        if (i + 1 == args.size()) return tool::usage_error("option \"" + opt + "\" needs a value");
        const std::string& value = args[++i];
        if (opt == "--in") {
            in = value;
        } else if (opt == "--out") {
            out = value;
        } else if (opt == "--preset") {
            preset_file = value;
        } else if (opt == "--size") {
            size_text = value;
        } else if (opt == "--format") {
            format_text = value;
        } else if (opt == "--channels") {
            const auto c = tool::parse_integer(value);
            if (!c || (*c != 3 && *c != 4)) return tool::bad_value("--channels", "3 or 4", value);
            channels = static_cast<int>(*c);
        } else {
            return tool::usage_error("unknown option \"" + opt + "\"");
        }
    }
    int w = 0, h = 0;
    if (in.empty() || out.empty()) return tool::usage_error("cpu-code needs --in RAW and --out RAW");
    if (!parse_size(size_text, w, h))
        return tool::bad_value("--size", "WxH with W and H 1..65536", size_text);
    if (channels == 0) return tool::usage_error("cpu-code needs --channels 3|4");
    qel::tintara::pixel_format format = qel::tintara::u8;
    std::size_t element = 1;
    if (format_text == "u16") {
        format = qel::tintara::u16;
        element = 2;
    } else if (format_text == "f32") {
        format = qel::tintara::f32;
        element = 4;
    } else if (format_text != "u8") {
        return tool::bad_value("--format", "u8, u16 or f32", format_text);
    }

    std::string preset, error;
    if (preset_file.empty()) {
        qel::tintara engine;
        preset = engine.serialize(qel::tintara_settings{});
    } else if (!kwel::fs::read_regular_file(preset_file, preset, {}, &error)) {
        return std::fprintf(stderr, "tintara-tool: cannot read %s: %s\n", preset_file.c_str(), error.c_str()),
               1;
    }
    const std::size_t bytes = static_cast<std::size_t>(w) * h * channels * element;
    std::string pixels;
    if (!kwel::fs::read_regular_file(in, pixels, {bytes + 1}, &error))
        return std::fprintf(stderr, "tintara-tool: cannot read %s: %s\n", in.c_str(), error.c_str()), 1;
    if (pixels.size() != bytes)
        return std::fprintf(stderr,
                            "tintara-tool: %s holds %zu bytes, %dx%d with %d channels of %s needs %zu\n",
                            in.c_str(), pixels.size(), w, h, channels, format_text.c_str(), bytes),
               1;
    std::string coded(bytes, '\0');
    tool::engine_errors errors;
    if (!qel::tintara::process_buffer(preset, pixels.data(), coded.data(), w, h, channels, format))
        return std::fprintf(stderr, "tintara-tool: %s\n", errors.last("colour coding refused").c_str()), 1;
    if (!kwel::fs::write_file_atomic(out, coded, 0644, false, &error))
        return std::fprintf(stderr, "tintara-tool: cannot write %s: %s\n", out.c_str(), error.c_str()), 1;
    return 0;
}

std::string details() {
    return "Colour-codes a raw picture on the CPU with the legend burnt in. RAW files hold packed pixels,\n"
           "rows top to bottom.\n"
           "  --in RAW, --out RAW   input and output pictures (required)\n"
           "  --size WxH            W and H 1..65536 (required)\n"
           "  --channels 3|4        RGB or RGBA (required)\n"
           "  --format u8|u16|f32   sample type (default u8)\n"
           "  --preset FILE         a preset file (default: the default preset)\n";
}

}  // namespace

TINTARA_TOOL_COMMAND(cpu_code, "cpu-code", k_usage, run_cpu_code, details);
