// Picks the format handed to OpenImageIO from a file's signature and reads the picture its header declares.
#include "kwel/image/declared_picture.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "kwel/image/decode_budget.h"
#include "kwel/image/exr_header_check.h"
#include "kwel/image/jpeg_frame.h"
#include "kwel/image/picture_headers.h"
#include "kwel/image/tiff_memory.h"

namespace kwel::image {

namespace {

// Matches a file's bytes, or its name as a last resort for TGA, to one known_format, whose read
// function fills header_fields. read_declared_picture() turns these fields into the picture's size
// and a byte count, the larger of the output samples and the decoder's own need. A failed match or
// header read returns false before the picture is written.
bool starts_with(const uint8_t* data, size_t size, std::string_view prefix) {
    return size >= prefix.size() && std::memcmp(data, prefix.data(), prefix.size()) == 0;
}

bool read_jpeg_header(const uint8_t* data, size_t size, header_fields& fields, std::string& why) {
    jpeg_frame frame;
    if (!read_jpeg_frame(data, size, frame)) {
        why = "JPEG header incomplete or without a frame";
        return false;
    }
    fields.width = frame.width;
    fields.height = frame.height;
    fields.decoder_bytes = jpeg_coefficient_bytes(frame);
    return true;
}

bool read_tiff_header(const uint8_t* data, size_t size, header_fields& fields, std::string& why) {
    tiff_picture picture;
    if (!read_tiff_picture(data, size, picture)) {
        why = "TIFF directory unreadable";
        return false;
    }
    // A width or height of 0 would bring both byte counts down to 0.
    if (picture.width == 0 || picture.height == 0 || picture.depth == 0) {
        why = "TIFF declares no pixels";
        return false;
    }
    // The byte counts have no factor for depth, so only a single slice goes on.
    if (picture.depth > 1) {
        why = "TIFF of " + std::to_string(picture.depth) + " slices";
        return false;
    }
    fields.width = picture.width;
    fields.height = picture.height;
    fields.float_samples = picture.sample_format == SAMPLEFORMAT_IEEEFP;
    // Bits are rounded up to whole bytes per sample: 1 bit counts as 1 byte, 12 bits as 2.
    fields.decoder_bytes =
        saturating_product({fields.width, fields.height, picture.samples, (picture.bits + 7u) / 8u});
    return true;
}

bool read_exr_header(const uint8_t* data, size_t size, header_fields& fields, std::string& why) {
    exr_layout layout;
    if (!read_exr_layout(data, size, layout)) {
        why = "OpenEXR header without a data window";
        return false;
    }
    // Both ends belong to the window, so -10 to 9 is 20 columns. The subtraction is done in 64
    // bits so that ends far apart do not overflow.
    fields.width = static_cast<uint64_t>(int64_t{layout.window.max_x} - layout.window.min_x + 1);
    fields.height = static_cast<uint64_t>(int64_t{layout.window.max_y} - layout.window.min_y + 1);
    fields.float_samples = true;
    fields.decoder_bytes = exr_decoded_bytes(layout);
    return true;
}

bool is_pnm(const uint8_t* data, size_t size) {
    // strchr also finds the zero that ends its set, so the separate test of data[1] is what turns
    // away a 'P' followed by a zero byte.
    return size >= 3 && data[0] == 'P' && std::strchr("123456Ff", data[1]) && data[1] &&
           std::isspace(data[2]);
}

bool has_tga_name(const std::string& name) {
    // Five characters are enough for the longest suffix, ".tpic"; a shorter name is kept whole.
    std::string lower = name.substr(name.size() < 5 ? 0 : name.size() - 5);
    // The unsigned char parameter matters: std::tolower is undefined for the negative values that
    // bytes above 127 can have as plain char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const auto ends = [&](std::string_view suffix) {
        return lower.size() >= suffix.size() &&
               lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return ends(".tga") || ends(".tpic");
}

bool has_tga_footer(const uint8_t* data, size_t size) {
    static constexpr char signature[] = "TRUEVISION-XFILE.";  // with its zero byte: 18 bytes
    // The length test comes first and keeps the start of the comparison inside the data: at 26
    // bytes it begins at byte 8.
    return size >= 26 && std::memcmp(data + size - sizeof signature, signature, sizeof signature) == 0;
}

using header_reader = bool (*)(const uint8_t*, size_t, header_fields&, std::string&);

struct known_format {
    const char* name;  // OpenImageIO's
    header_reader read;
};

// The format of the bytes by their signature; the formats whose decoders OpenImageIO runs over bytes in
// memory and whose headers are read here.
const known_format* format_of(const uint8_t* data, size_t size, const std::string& name) {
    // Static, because the function returns pointers to these entries.
    static constexpr known_format bmp{"bmp", read_bmp_header}, gif{"gif", read_gif_header},
        jpeg{"jpeg", read_jpeg_header}, png{"png", read_png_header}, tiff{"tiff", read_tiff_header},
        exr{"openexr", read_exr_header}, webp{"webp", read_webp_header}, hdr{"hdr", read_hdr_header},
        dpx{"dpx", read_dpx_header}, pnm{"pnm", read_pnm_header}, tga{"targa", read_tga_header};
    if (starts_with(data, size, "BM")) return &bmp;
    if (starts_with(data, size, "GIF87a") || starts_with(data, size, "GIF89a")) return &gif;
    if (starts_with(data, size, "\xFF\xD8\xFF")) return &jpeg;
    if (starts_with(data, size, "\x89PNG\r\n\x1A\n")) return &png;
    // The explicit length 4 keeps the zero bytes in the prefix; without it "MM\0*" would end at
    // "MM" and match far more files. '*' marks classic TIFF and '+' BigTIFF, each in both byte
    // orders.
    if (starts_with(data, size, std::string_view("II*\0", 4)) ||
        starts_with(data, size, std::string_view("MM\0*", 4)) ||
        starts_with(data, size, std::string_view("II+\0", 4)) ||
        starts_with(data, size, std::string_view("MM\0+", 4)))
        return &tiff;
    if (is_exr(data, size)) return &exr;
    // Bytes 4 to 7 hold the RIFF length, which varies, so they are skipped.
    if (starts_with(data, size, "RIFF") && size >= 12 && std::memcmp(data + 8, "WEBP", 4) == 0) return &webp;
    if (starts_with(data, size, "#?")) return &hdr;
    if (starts_with(data, size, "SDPX") || starts_with(data, size, "XPDS")) return &dpx;
    if (is_pnm(data, size)) return &pnm;
    // Last, since the name alone can decide here: a PNG named "a.tga" has already been matched by
    // its signature.
    if (has_tga_footer(data, size) || has_tga_name(name)) return &tga;
    return nullptr;
}

}  // namespace

bool read_declared_picture(const uint8_t* data, size_t size, const std::string& name,
                           declared_picture& picture, std::string& why) {
    const known_format* format = format_of(data, size, name);
    if (!format) {
        why = "not a BMP, DPX, GIF, JPEG, OpenEXR, PNG, PNM, Radiance, TGA, TIFF or WebP file";
        return false;
    }
    header_fields fields;
    if (!format->read(data, size, fields, why)) return false;
    picture.format = format->name;
    picture.width = fields.width;
    picture.height = fields.height;
    // Four samples per pixel, of one byte or one float: 100 x 50 gives 20000 bytes, or 80000 as
    // float. A TIFF of that size with 3 samples of 16 bits has decoder_bytes of 30000, which then
    // wins over 20000.
    const uint64_t samples =
        saturating_product({fields.width, fields.height, 4, fields.float_samples ? sizeof(float) : 1});
    picture.decoded_bytes = std::max(samples, fields.decoder_bytes);
    return true;
}

}  // namespace kwel::image
