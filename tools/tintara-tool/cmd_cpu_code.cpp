// tintara-tool cpu-code: colour-codes a raw packed buffer or a picture file on the CPU with the legend burnt
// in.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "kwel/fs/safe_file.h"
#include "kwel/image/image.h"
#include "picture_file.h"
#include "preset_source.h"
#include "qel/common/tintara.h"

namespace {

using qel::tintara;

// Loads a picture into a pixel_buffer, lets tintara::process_buffer write the coded samples into a
// second buffer of the same layout, and saves that as PNG or raw bytes. The presence of --size
// decides how the input is read: with it the file is bare samples described by the options,
// without it the image library supplies size, channels and sample type. The output's name alone
// decides how the result is written. Options and preset are dealt with before the input is read,
// so a mistake there costs no loading.
constexpr const char* k_usage =
    "cpu-code --in RAW|PICTURE --out RAW|PNG [--size WxH --channels 3|4 [--format u8|u16|f32]] "
    "[--preset FILE]";

// Packed pixels, rows top to bottom, channels in R, G, B(, A) order.
struct pixel_buffer {
    // For a filled buffer, its size is width x height x channels x element_size(format). The loops
    // and copies below depend on that.
    std::string bytes;
    int width = 0, height = 0, channels = 0;
    tintara::pixel_format format = tintara::u8;
};

std::size_t element_size(tintara::pixel_format format) {
    return format == tintara::u8 ? 1 : format == tintara::u16 ? 2 : 4;
}

bool parse_size(const std::string& text, int& w, int& h) {
    // Splits at the first "x" and leaves w and h untouched unless both numbers are in range.
    const auto x = text.find('x');
    if (x == std::string::npos) return false;
    const auto a = tool::parse_integer(text.substr(0, x));
    const auto b = tool::parse_integer(text.substr(x + 1));
    if (!a || !b || *a < 1 || *b < 1 || *a > 65536 || *b > 65536) return false;
    w = static_cast<int>(*a);
    h = static_cast<int>(*b);
    return true;
}

std::optional<tintara::pixel_format> parse_format(const std::string& text) {
    // An empty text means the option was not given and selects u8; nullopt is kept for names that
    // are not known.
    if (text.empty() || text == "u8") return tintara::u8;
    if (text == "u16") return tintara::u16;
    if (text == "f32") return tintara::f32;
    return std::nullopt;
}

bool names_png(const std::string& path) {
    // Shorter names cannot hold the suffix, and the subtraction below would wrap around for them.
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    // tolower is undefined for negative values other than EOF, hence the step through unsigned
    // char for bytes above 127. "OUT.PNG" counts as a PNG name.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png";
}

// A raw file of exactly the size its layout needs; false with the reason printed.
bool read_raw(const std::string& path, pixel_buffer& buffer) {
    // The first factor is size_t, so the product is not computed in int: 65536 x 65536 with 4
    // float channels needs 2^36 bytes.
    const std::size_t bytes =
        std::size_t(buffer.width) * buffer.height * buffer.channels * element_size(buffer.format);
    std::string error;
    // One byte more than needed is allowed, so that a file that is too long shows up in the size
    // comparison below instead of passing as an exact fit.
    if (!kwel::fs::read_regular_file(path, buffer.bytes, {bytes + 1}, &error))
        return std::fprintf(stderr, "tintara-tool: cannot read %s: %s\n", path.c_str(), error.c_str()), false;
    if (buffer.bytes.size() == bytes) return true;
    std::fprintf(stderr, "tintara-tool: %s holds %zu bytes, %dx%d with %d channels of %zu bytes needs %zu\n",
                 path.c_str(), buffer.bytes.size(), buffer.width, buffer.height, buffer.channels,
                 element_size(buffer.format), bytes);
    return false;
}

// Any picture the image library reads, in its own sample type and in R, G, B order; false with the reason.
bool read_picture(const std::string& path, pixel_buffer& buffer) {
    const auto picture = tool::load_picture(path, "cpu-code");
    if (!picture) return false;
    const int depth = picture->bit_depth;
    // The colour coder is given only 3 or 4 channels of 8, 16 or 32 bits, and those depths map one
    // to one to u8, u16 and f32 below.
    if (picture->format == kwel::image::ImageFileFormat::yuv ||
        (picture->channels != 3 && picture->channels != 4) || (depth != 8 && depth != 16 && depth != 32)) {
        std::fprintf(stderr,
                     "tintara-tool: cpu-code: cannot colour-code a %s picture of %d channels and %d bits\n",
                     kwel::image::format_name(picture->format), picture->channels, depth);
        return false;
    }
    buffer.width = picture->get_width();
    buffer.height = picture->get_height();
    buffer.channels = picture->channels;
    buffer.format = depth == 8 ? tintara::u8 : depth == 16 ? tintara::u16 : tintara::f32;
    buffer.bytes.assign(reinterpret_cast<const char*>(picture->get_pixels()), picture->byte_size());
    if (tool::blue_first(*picture)) {
        const std::size_t sample = element_size(buffer.format), pixel = sample * buffer.channels;
        // Swaps the first and third sample of each pixel and leaves green and alpha alone. For
        // 16-bit RGBA, sample is 2 and pixel is 8, so bytes 0-1 change places with bytes 4-5.
        for (std::size_t p = 0; p < buffer.bytes.size(); p += pixel)
            std::swap_ranges(&buffer.bytes[p], &buffer.bytes[p + sample], &buffer.bytes[p + 2 * sample]);
    }
    return true;
}

// A PNG of 8-bit samples through the image library's writer; false with the reason printed.
bool write_png(const std::string& path, const pixel_buffer& buffer) {
    // This counts samples, not bytes. The two are equal only for u8, which is why that case can be
    // copied straight across while the others are converted.
    const std::size_t samples = std::size_t(buffer.width) * buffer.height * buffer.channels;
    std::vector<unsigned char> bytes(samples);
    if (buffer.format == tintara::u8)
        std::copy(buffer.bytes.begin(), buffer.bytes.end(), bytes.begin());
    else
        tool::to_8bit_samples(buffer.bytes.data(), buffer.format == tintara::u16 ? 16 : 32, samples,
                              bytes.data());
    // The image library reports a failure by throwing; it is turned into a message and false here
    // so that the command ends with status 1.
    try {
        kwel::image::image picture(static_cast<std::uint16_t>(buffer.width),
                                   static_cast<std::uint16_t>(buffer.height),
                                   static_cast<std::uint8_t>(buffer.channels), bytes.data(), true);
        picture.save_png(path, false, false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tintara-tool: cpu-code: cannot write \"%s\": %s\n", path.c_str(), e.what());
        return false;
    }
    return true;
}

int run_cpu_code(const tool::arguments& args) {
    std::string in, out, preset_file, size_text, format_text, channels_text;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& opt = args[i];
        // Every option takes a value, so an option in last place is an error whatever its name. A
        // repeated option keeps its last value.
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
            channels_text = value;
        } else {
            return tool::usage_error("unknown option \"" + opt + "\"");
        }
    }
    if (in.empty() || out.empty()) return tool::usage_error("cpu-code needs --in and --out");
    const bool raw_in = !size_text.empty();
    const bool png_out = names_png(out);
    pixel_buffer source;
    if (raw_in) {
        if (!parse_size(size_text, source.width, source.height))
            return tool::bad_value("--size", "WxH with W and H 1..65536", size_text);
        // The PNG writer is given 16-bit dimensions, in which 65536 would become 0. A raw output
        // has no such limit and may use the full range.
        if (png_out && (source.width > 65535 || source.height > 65535))
            return tool::bad_value("--size", "W and H 1..65535 for a PNG", size_text);
        const auto c = tool::parse_integer(channels_text);
        // A missing --channels gets its own message before the parsed number is looked at.
        if (channels_text.empty()) return tool::usage_error("cpu-code needs --channels 3|4 with --size");
        if (!c || (*c != 3 && *c != 4)) return tool::bad_value("--channels", "3 or 4", channels_text);
        source.channels = static_cast<int>(*c);
        const auto format = parse_format(format_text);
        if (!format) return tool::bad_value("--format", "u8, u16 or f32", format_text);
        // Without a size, a channel count or format would have nothing to describe, so the next
        // branch refuses them rather than ignore them.
        source.format = *format;
    } else if (!channels_text.empty() || !format_text.empty()) {
        return tool::usage_error(std::string(channels_text.empty() ? "--format" : "--channels") +
                                 " describes a raw --in and needs --size; a picture brings its own layout");
    }

    std::string preset, error;
    if (preset_file.empty()) {
        // process_buffer takes its preset as text, so the default settings are serialized to the
        // same form that a preset file supplies.
        tintara engine;
        preset = engine.serialize(qel::tintara_settings{});
    } else if (!kwel::fs::read_regular_file(preset_file, preset, {}, &error)) {
        return tool::runtime_error("cannot read " + preset_file + ": " + error);
    }
    // Both readers print their own reason, so only the status is returned here.
    if (!(raw_in ? read_raw(in, source) : read_picture(in, source))) return 1;

    // Copying the source gives the output the same size and layout, which process_buffer needs as
    // it receives one set of dimensions for both buffers.
    pixel_buffer coded = source;
    // Set up before the engine runs, so that its last error can be used in the message if the
    // coding is refused; the text passed to last is the fallback.
    tool::engine_errors errors;
    if (!tintara::process_buffer(preset, source.bytes.data(), coded.bytes.data(), source.width, source.height,
                                 source.channels, source.format))
        return tool::runtime_error(errors.last("colour coding refused"));
    if (png_out) return write_png(out, coded) ? 0 : 1;
    if (!kwel::fs::write_file_atomic(out, coded.bytes, 0644, false, &error))
        return tool::runtime_error(error);  // names the file and the reason
    return 0;
}

std::string details() {
    return "Colour-codes a picture on the CPU with the legend burnt in (the default preset unless "
           "--preset).\n"
           "  --in RAW|PICTURE      with --size, packed pixels, rows top to bottom; without, any picture\n"
           "                        file the image library reads (8-bit, 16-bit or float, RGB or RGBA)\n"
           "  --out RAW|PNG         a name ending in .png gets a PNG of 8-bit samples; any other gets the\n"
           "                        coded samples in the input's layout\n"
           "  --size WxH            W and H 1..65536 (1..65535 for a PNG): the raw input's size\n"
           "  --channels 3|4        the raw input's RGB or RGBA (required with --size)\n"
           "  --format u8|u16|f32   the raw input's sample type (default u8)\n"
           "  --preset FILE         a preset file\n";
}

}  // namespace

TINTARA_TOOL_COMMAND(cpu_code, "cpu-code", k_usage, run_cpu_code, details);
