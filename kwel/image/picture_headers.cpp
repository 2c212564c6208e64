// Header readers of BMP, GIF, PNG, TGA, WebP and DPX: fixed fields at fixed offsets.
#include "kwel/image/picture_headers.h"

#include <cstring>
#include <string>

#include "kwel/image/decode_budget.h"
#include "kwel/image/tga_colour_map.h"

namespace kwel::image {

namespace {

// Each reader takes the raw bytes of one format, checks that they are long enough for every fixed
// field it will touch, and fills a header_fields from known offsets without decoding any pixels.
// The endian helpers at the top do no bounds checks, so the size test that opens each reader must
// run first and must grow with any field added further on. Refusals go through refuse or
// incomplete, which set the reason and give the false that the reader returns. Some fields may
// already be written by then, so their contents count only after a true result.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t le24(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
}
uint32_t le32(const uint8_t* p) {
    return le24(p) | uint32_t{p[3]} << 24;
}
// Bytes are widened to uint32_t before the shift, because p[0] << 24 on a promoted int would reach
// the sign bit for bytes of 0x80 and above.
uint32_t be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The result is false in every case, so a reader can record the reason and leave in a single
// return statement.
bool refuse(std::string& why, std::string reason) {
    why = std::move(reason);
    return false;
}

bool incomplete(std::string& why, const char* format) {
    return refuse(why, std::string(format) + " header incomplete");
}

}  // namespace

bool read_bmp_header(const uint8_t* data, size_t size, header_fields& fields, std::string& why) {
    if (size < 18) return incomplete(why, "BMP");
    // The information header follows the 14-byte file header and starts with its own size, which
    // selects the field layout below; 14 + 4 gives the minimum of 18 bytes tested above.
    const uint32_t header = le32(data + 14);
    int64_t width = 0, height = 0;
    uint32_t bits = 0, colours = 0;
    if (header == 12) {  // the oldest header: 16-bit sizes, no palette count
        if (size < 26) return incomplete(why, "BMP");
        width = le16(data + 18);
        height = le16(data + 20);
        bits = le16(data + 24);
    } else if (header == 40 || header == 52 || header == 56 || header == 64 || header == 108 ||
               header == 124) {
        // 54 is 14 + 40: the longer headers keep these fields at the same offsets, so nothing past
        // the first 40 bytes of the information header is needed.
        if (size < 54) return incomplete(why, "BMP");
        width = static_cast<int32_t>(le32(data + 18));
        height = static_cast<int32_t>(le32(data + 22));
        bits = le16(data + 28);
        // Stays 0 for the 12-byte header, which passes the palette limit below. With 4 bits per
        // pixel that limit is 1 << 4 = 16 colours.
        colours = le32(data + 46);
    } else {
        return refuse(why, "BMP information header of " + std::to_string(header) + " bytes");
    }
    // A negative height is legal and means rows stored top to bottom, so only zero is refused,
    // whereas a width has to be positive.
    if (width < 1 || height == 0) return refuse(why, "BMP declares no pixels");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return refuse(why, "BMP of " + std::to_string(bits) + " bits per pixel");
    // The palette is sized from this count before it is read.
    if (bits <= 8 && colours > (uint32_t{1} << bits))
        return refuse(why, "BMP palette of " + std::to_string(colours) + " colours for " +
                               std::to_string(bits) + " bits per pixel");
    fields.width = static_cast<uint64_t>(width);
    // Negating in 64 bits keeps the lowest value valid: -2147483648 becomes 2147483648, which an
    // int32_t could not hold.
    fields.height = static_cast<uint64_t>(height < 0 ? -height : height);
    return true;
}

bool read_gif_header(const uint8_t* data, size_t size, header_fields& fields, std::string& why) {
    if (size < 13) return incomplete(why, "GIF");
    // The logical screen: the canvas every frame is drawn on.
    fields.width = le16(data + 6);
    fields.height = le16(data + 8);
    if (fields.width == 0 || fields.height == 0) return refuse(why, "GIF declares no pixels");
    // Four bytes for each canvas pixel: 65535 x 65535 comes to 17,179,344,900 bytes, more than 32
    // bits can hold.
    fields.decoder_bytes = saturating_product({fields.width, fields.height, 4});
    return true;
}

bool read_png_header(const uint8_t* data, size_t size, header_fields& fields, std::string& why) {
    // 33 is the 8-byte signature plus the whole first chunk: 4 bytes of length, 4 of type, 13 of
    // data and 4 of checksum.
    if (size < 33) return incomplete(why, "PNG");
    if (be32(data + 8) != 13 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return refuse(why, "PNG does not start with its header chunk");
    fields.width = be32(data + 16);
    fields.height = be32(data + 20);
    if (fields.width == 0 || fields.height == 0) return refuse(why, "PNG declares no pixels");
    const uint8_t depth = data[24], colour_type = data[25];
    // Channels as decoded: grey 1, grey and alpha 2, RGB 3, palette up to 4 (with transparency), RGBA 4.
    const uint64_t channels = colour_type == 0 ? 1 : colour_type == 4 ? 2 : colour_type == 2 ? 3 : 4;
    // Depths below 8 count as a full byte per sample. A 100 x 50 RGBA picture of 16 bits gives 100
    // * 50 * 4 * 2 = 40,000 bytes.
    fields.decoder_bytes = saturating_product({fields.width, fields.height, channels, depth == 16 ? 2u : 1u});
    return true;
}

bool read_tga_header(const uint8_t* data, size_t size, header_fields& fields, std::string& why) {
    if (size < 18) return incomplete(why, "TGA");
    const uint8_t map_type = data[1], type = data[2];
    // Types 1, 2 and 3 are colour-mapped, true-colour and grey; 9, 10 and 11 are the same three
    // with run-length coding.
    if (map_type > 1 || !(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11))
        return refuse(why, "TGA of image type " + std::to_string(type));
    fields.width = le16(data + 12);
    fields.height = le16(data + 14);
    if (fields.width == 0 || fields.height == 0) return refuse(why, "TGA declares no pixels");
    return tga_colour_map_fits(data, size, why);
}

bool read_webp_header(const uint8_t* data, size_t size, header_fields& fields, std::string& why) {
    // 30 bytes reach the end of the furthest field read below, the height at offsets 27 to 29 of
    // the extended form.
    if (size < 30) return incomplete(why, "WebP");
    // The first chunk follows the 12-byte RIFF header; its type and length take 8 bytes, so its
    // payload starts at offset 20.
    const uint8_t* chunk = data + 12;
    if (std::memcmp(chunk, "VP8 ", 4) == 0) {  // lossy: a key frame's 14-bit sizes
        if (data[23] != 0x9D || data[24] != 0x01 || data[25] != 0x2A)
            return refuse(why, "WebP lossy frame without its start code");
        // The two bits above the 14-bit size hold a scaling hint and must be masked off, or they
        // would inflate the size.
        fields.width = le16(data + 26) & 0x3FFF;
        fields.height = le16(data + 28) & 0x3FFF;
    } else if (std::memcmp(chunk, "VP8L", 4) == 0) {  // lossless: 14-bit sizes minus one
        if (data[20] != 0x2F) return refuse(why, "WebP lossless stream without its signature");
        // Width minus one sits in bits 0 to 13 and height minus one in bits 14 to 27: 640 x 480 is
        // stored as 639 | 479 << 14.
        const uint32_t bits = le32(data + 21);
        fields.width = (bits & 0x3FFF) + 1;
        fields.height = ((bits >> 14) & 0x3FFF) + 1;
    } else if (std::memcmp(chunk, "VP8X", 4) == 0) {  // extended: the canvas, 24-bit sizes minus one
        fields.width = uint64_t{le24(data + 24)} + 1;
        fields.height = uint64_t{le24(data + 27)} + 1;
        // An animation is composed on two canvases.
        if (data[20] & 0x02) fields.decoder_bytes = saturating_product({fields.width, fields.height, 8});
    } else {
        return refuse(why, "WebP without a picture chunk first");
    }
    // Only the lossy form can get here with a zero, since the other two add one to what they read.
    if (fields.width == 0 || fields.height == 0) return refuse(why, "WebP declares no pixels");
    return true;
}

bool read_dpx_header(const uint8_t* data, size_t size, header_fields& fields, std::string& why) {
    constexpr size_t k_headers = 2048;  // file, image, orientation, film and television headers
    if (size < k_headers) return incomplete(why, "DPX");
    // The signature also tells the byte order: "SDPX" as written means big-endian, and anything
    // else is read as little-endian.
    const bool big_endian = std::memcmp(data, "SDPX", 4) == 0;
    const auto u32 = [&](size_t at) { return big_endian ? be32(data + at) : le32(data + at); };
    const uint16_t elements =
        big_endian ? static_cast<uint16_t>(data[770] << 8 | data[771]) : le16(data + 770);
    if (elements < 1 || elements > 8)
        return refuse(why, "DPX of " + std::to_string(elements) + " image elements");
    // The user data after the headers is read into a buffer of the size this field gives.
    const uint32_t user = u32(32);
    // The subtraction cannot wrap, because size is at least k_headers here. A 10,000-byte file may
    // declare up to 7,952 bytes of user data; 0 and 0xFFFFFFFF skip the comparison.
    if (user != 0 && user != 0xFFFFFFFF && user > size - k_headers)
        return refuse(why, "DPX user data of " + std::to_string(user) + " bytes is larger than the file");
    fields.width = u32(772);
    fields.height = u32(776);
    if (fields.width == 0 || fields.height == 0) return refuse(why, "DPX declares no pixels");
    const uint8_t bits = data[803];  // the first element's bit size
    fields.float_samples = bits == 32 || bits == 64;
    return true;
}

}  // namespace kwel::image
