// TGA reader: true-colour files of 24 or 32 bits, plain or run-length coded, origin at the bottom left.
#include "kwel/image/decode_budget.h"
#include "kwel/image/image.h"

namespace kwel::image {

// Turns stored B, G, R(, A) rows, bottom row first, into R, G, B(, A) rows from the top down.
// load_tga checks the header and the decode budget, then has decode_rle expand a coded file and
// put the result in place of the reader's bytes. Plain and coded files thus share the same read
// and copy steps, and the expansion has to come before that read.
void image::decode_rle(ByteReader& reader, uint32_t size, uint8_t bytes_per_pixel) {
    // A packet of 1 + bytes_per_pixel bytes yields at most 128 pixels: refuse a size the input cannot reach
    // before reserving memory for it.
    const uint64_t reachable =
        (uint64_t{reader.remaining()} + bytes_per_pixel) / (1u + bytes_per_pixel) * 128u * bytes_per_pixel;
    // The division rounds up to count a partial packet: 8 bytes left at 3 bytes per pixel make 2
    // packets, so at most 768 bytes.
    if (size > reachable) throw_past_end();
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        const uint8_t header = reader.read_byte();
        // The low seven bits hold the count less one, and the top bit marks a run: 0x02 is three
        // literal pixels, 0x82 one pixel repeated three times.
        const uint32_t count = (header & 0x7Fu) + 1;
        if (header < 0x80) {
            const uint8_t* raw = reader.read_bytes(count * bytes_per_pixel);
            out.append(reinterpret_cast<const char*>(raw), count * bytes_per_pixel);
        } else {
            const uint8_t* pixel = reader.read_bytes(bytes_per_pixel);
            for (uint32_t i = 0; i < count; ++i)
                out.append(reinterpret_cast<const char*>(pixel), bytes_per_pixel);
        }
    }
    out.resize(size);  // a last packet running past the picture is dropped
    reader.replace(std::move(out));
}

bool image::load_tga(ByteReader& reader) {
    const uint8_t* header = reader.read_bytes(18);
    const uint8_t id_length = header[0], color_map_type = header[1], image_type = header[2];
    const uint16_t w = static_cast<uint16_t>(header[12] | header[13] << 8);
    const uint16_t h = static_cast<uint16_t>(header[14] | header[15] << 8);
    const uint8_t depth = header[16], descriptor = header[17];
    if (color_map_type != 0 || (image_type != 2 && image_type != 10)) return false;
    // The descriptor must match exactly: 8 stands for eight alpha bits, and other origins would
    // set further bits.
    if (!(depth == 24 && descriptor == 0) && !(depth == 32 && descriptor == 8)) return false;
    // The optional identification field lies between the header and the pixels.
    reader.skip(id_length);

    const uint8_t bytes_per_pixel = depth / 8;
    const auto filled = [&] {
        channels = bytes_per_pixel;
        bit_depth = 8;
        format = ImageFileFormat::tga;
        return true;
    };
    if (w == 0 || h == 0) {  // an empty picture
        release_pixels();
        return filled();
    }

    const uint64_t wanted = uint64_t{w} * h * bytes_per_pixel;
    if (!within_decode_budget("load_tga", w, h, wanted, reader.size)) return false;
    const auto size = static_cast<uint32_t>(wanted);
    if (image_type == 10) decode_rle(reader, size, bytes_per_pixel);
    const uint8_t* stored = reader.read_bytes(size);

    const size_t row_bytes = size_t{w} * bytes_per_pixel;
    auto* buffer = new unsigned char[wanted];
    // The image takes the buffer over before it is filled; the raw pointer is only used for
    // writing.
    adopt_pixels(buffer);
    for (uint32_t k = 0; k < h; ++k) {
        const uint8_t* s = stored + row_bytes * k;
        // Stored row 0 is the bottom one: with h = 4 it goes to row 3, and stored row 3 goes to
        // row 0.
        unsigned char* d = buffer + row_bytes * (h - 1 - k);
        for (uint32_t x = 0; x < w; ++x, s += bytes_per_pixel, d += bytes_per_pixel) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            if (bytes_per_pixel == 4) d[3] = s[3];
        }
    }
    width = w;
    height = h;
    return filled();
}

}  // namespace kwel::image
