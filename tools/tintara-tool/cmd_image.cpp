// tintara-tool image: information, conversion, resizing and a hex dump of picture files through kwel::image.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command.h"
#include "kwel/image/image.h"
#include "picture_file.h"

namespace {

namespace Fmt = kwel::image::ImageFileFormat;
using kwel::image::image;

// Dispatches the picture subcommands. The info and dump paths load a picture and print from it as
// loaded. The convert and resize paths settle the output format first, then load the picture, pass
// it through to_writable for 8-bit samples and a bgr flag, and hand both to save. A wrong command
// line ends in tool::usage_error, while a picture that cannot be loaded, converted or written ends
// with 1.
constexpr const char* usage_text =
    "image info FILE | image convert IN OUT [--format bmp|tga|jpg|png] | image resize IN OUT --size WxH "
    "[--nearest] | image dump FILE";

std::string details() {
    return "  info     prints format=NAME width=W height=H channels=C depth=D\n"
           "  convert  writes IN as OUT (format from OUT's extension unless --format is given)\n"
           "  resize   resizes IN to W x H, W 1..65535, H 0..65535 (bilinear, or nearest neighbour with\n"
           "           --nearest; H 0 keeps the aspect ratio there) and writes OUT\n"
           "  dump     prints the pixel bytes in hex, one row a line\n"
           "Written formats: bmp, tga, jpg (or jpeg), png.\n";
}

// Matches without regard to case. An unknown name gives nullopt, which the callers turn into a
// usage error.
std::optional<Fmt::image_file_format_t> format_from_name(std::string name) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a plain char can hold for non-ASCII bytes.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "bmp") return Fmt::bmp;
    if (name == "tga") return Fmt::tga;
    if (name == "jpg" || name == "jpeg") return Fmt::jpeg;
    if (name == "png") return Fmt::png;
    return std::nullopt;
}

std::optional<Fmt::image_file_format_t> format_from_extension(const std::string& path) {
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    // A dot in front of the last slash belongs to a folder: "out.d/pic" has no extension, while
    // "out.d/pic.PNG" gives png. A path that ends in a dot yields an empty name, which
    // format_from_name rejects.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    return format_from_name(path.substr(dot + 1));
}

// The writers take 8-bit samples: float and 16-bit pictures are converted sample by sample, and the B, G, R
// order of the own OpenEXR and 16-bit TIFF readers is passed on as the `bgr` flag. Null (with the reason
// printed) for layouts that cannot be written.
std::unique_ptr<image> to_writable(std::unique_ptr<image> img, bool& bgr) {
    if (img->format == Fmt::yuv || (img->channels != 3 && img->channels != 4)) {
        std::fprintf(stderr, "tintara-tool: image: a %s picture of %d channels cannot be written\n",
                     kwel::image::format_name(img->format), img->channels);
        return nullptr;
    }
    // The flag is read from the loaded picture, before it may be replaced by the 8-bit copy below.
    // That copy keeps the sample order, so the flag holds for it as well.
    bgr = tool::blue_first(*img);
    if (img->bit_depth == 8) return img;
    // The size_t factor comes first so that the whole product is computed in that type: 65535 x
    // 65535 x 4 is about 17 billion and does not fit in 32 bits.
    const size_t samples = size_t{img->get_width()} * img->get_height() * img->channels;
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[samples]);
    tool::to_8bit_samples(img->get_pixels(), img->bit_depth, samples, bytes.get());
    return std::make_unique<image>(img->get_width(), img->get_height(), img->channels,
                                   static_cast<const unsigned char*>(bytes.get()));
}

// Turns an exception from the writer into a message and the exit code 1, so callers can return the
// result directly.
int save(image& img, const std::string& path, Fmt::image_file_format_t format, bool bgr) {
    try {
        img.save(path, format, bgr, false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tintara-tool: image: cannot write \"%s\": %s\n", path.c_str(), e.what());
        return 1;
    }
    return 0;
}

int run_info(const tool::arguments& args) {
    if (args.size() != 1) return tool::usage_error("image info: give one FILE");
    const auto img = tool::load_picture(args[0], "image");
    if (!img) return 1;
    std::printf("format=%s width=%u height=%u channels=%u depth=%u\n", kwel::image::format_name(img->format),
                img->get_width(), img->get_height(), img->channels, img->bit_depth);
    return 0;
}

int run_dump(const tool::arguments& args) {
    if (args.size() != 1) return tool::usage_error("image dump: give one FILE");
    const auto img = tool::load_picture(args[0], "image");
    if (!img) return 1;
    // Dividing the byte count by the height covers every depth and channel count: 12 bytes in 2
    // rows give 6 bytes a row. The test avoids a division by zero for a picture without rows,
    // which then prints nothing.
    const size_t row_bytes = img->get_height() ? img->byte_size() / img->get_height() : 0;
    std::string line;
    for (uint32_t y = 0; y < img->get_height(); ++y) {
        line.clear();
        const unsigned char* row = img->get_pixels() + row_bytes * y;
        for (size_t i = 0; i < row_bytes; ++i) {
            // Holds a space, two digits and the terminating null. The first byte of a row is
            // printed without the space, so no line starts with a blank.
            char hex[4];
            std::snprintf(hex, sizeof hex, i ? " %02x" : "%02x", row[i]);
            line += hex;
        }
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

// Files and options may come in any order, and the last --format counts.
int run_convert(const tool::arguments& args) {
    std::vector<std::string> files;
    std::optional<Fmt::image_file_format_t> format;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--format") {
            if (i + 1 >= args.size())
                return tool::usage_error("image convert: --format needs bmp, tga, jpg or png");
            format = format_from_name(args[++i]);
            // The index was already advanced to the value, so args[i] names the rejected format
            // and not the option.
            if (!format) return tool::usage_error("image convert: unknown format \"" + args[i] + "\"");
        } else if (args[i].rfind("--", 0) == 0) {
            return tool::usage_error("image convert: unknown option \"" + args[i] + "\"");
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2) return tool::usage_error("image convert: give IN and OUT");
    // The extension is consulted only without --format, so with that option OUT may have any name.
    if (!format) format = format_from_extension(files[1]);
    if (!format)
        return tool::usage_error("image convert: cannot tell the format of \"" + files[1] +
                                 "\" (use --format)");
    bool bgr = false;
    auto img = tool::load_picture(files[0], "image");
    // Ownership moves into to_writable, which returns the same picture, a new one or null. On null
    // it has already printed the reason, so only the exit code is left to give.
    if (img) img = to_writable(std::move(img), bgr);
    return img ? save(*img, files[1], *format, bgr) : 1;
}

// Splits at the first lower-case x: "640x480" gives 640 and 480, while "640X480" is refused. A
// height of 0 passes here; run_resize decides whether it is allowed.
std::optional<std::pair<long long, long long>> parse_size(const std::string& text) {
    const auto x = text.find('x');
    if (x == std::string::npos) return std::nullopt;
    const auto w = tool::parse_integer(text.substr(0, x)), h = tool::parse_integer(text.substr(x + 1));
    if (!w || !h || *w < 1 || *w > 65535 || *h < 0 || *h > 65535) return std::nullopt;
    return std::pair{*w, *h};
}

int run_resize(const tool::arguments& args) {
    std::vector<std::string> files;
    std::optional<std::pair<long long, long long>> size;
    bool nearest = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--size") {
            if (i + 1 >= args.size()) return tool::usage_error("image resize: --size needs WxH");
            size = parse_size(args[++i]);
            if (!size)
                return tool::usage_error("image resize: bad --size \"" + args[i] +
                                         "\" (W 1..65535, H 0..65535)");
        } else if (args[i] == "--nearest") {
            nearest = true;
        } else if (args[i].rfind("--", 0) == 0) {
            return tool::usage_error("image resize: unknown option \"" + args[i] + "\"");
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2) return tool::usage_error("image resize: give IN and OUT");
    if (!size) return tool::usage_error("image resize: --size WxH is required");
    // Only the nearest-neighbour path takes a height of 0, so the bilinear call below must not be
    // reached with it.
    if (size->second == 0 && !nearest)
        return tool::usage_error("image resize: a height of 0 (kept aspect ratio) needs --nearest");
    // There is no --format here, so the extension of OUT has to name a written format.
    const auto format = format_from_extension(files[1]);
    if (!format) return tool::usage_error("image resize: cannot tell the format of \"" + files[1] + "\"");
    bool bgr = false;
    auto img = tool::load_picture(files[0], "image");
    if (img) img = to_writable(std::move(img), bgr);
    if (!img) return 1;
    // Either call resizes the picture in place. The casts lose nothing, because parse_size limits
    // both numbers to 65535.
    if (nearest)
        img->resize_old(static_cast<uint32_t>(size->first), static_cast<uint32_t>(size->second));
    else
        img->resize(static_cast<int32_t>(size->first), static_cast<int32_t>(size->second));
    return save(*img, files[1], *format, bgr);
}

int run_image(const tool::arguments& args) {
    if (args.empty()) return tool::usage_error("image: give info, convert, resize or dump");
    // The subcommand word is dropped, so each run function sees its own arguments from index 0.
    // The test for an empty list has to come first, since begin() + 1 would otherwise lie past the
    // end.
    const tool::arguments rest(args.begin() + 1, args.end());
    if (args[0] == "info") return run_info(rest);
    if (args[0] == "convert") return run_convert(rest);
    if (args[0] == "resize") return run_resize(rest);
    if (args[0] == "dump") return run_dump(rest);
    return tool::usage_error("image: unknown subcommand \"" + args[0] + "\" (info, convert, resize or dump)");
}

}  // namespace

TINTARA_TOOL_COMMAND(image, "image", usage_text, run_image, details);
