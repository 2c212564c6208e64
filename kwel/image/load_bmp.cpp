// BMP reader: uncompressed 24-bit files with a 40-byte header, rows bottom-up or (negative height) top-down.
#include <cstdlib>

#include "kwel/image/decode_budget.h"
#include "kwel/image/image.h"

namespace kwel::image {

// Checks the header fields, the decode budget and the presence of the rows, in that order, before
// it allocates the picture. The copy then turns the stored B, G, R rows into R, G, B rows running
// from the top down. Offsets count from the reader's position on entry, so the picture need not
// start at byte 0.
bool image::load_bmp(ByteReader& reader) {
    const uint32_t start = reader.position;
    const auto field = [&](uint32_t offset) { reader.position = start + offset; };
    field(10);
    const uint32_t data_offset = reader.read_uint();
    if (reader.read_uint() != 40) return false;
    const uint32_t w = reader.read_uint();
    const auto h = static_cast<int32_t>(reader.read_uint());
    // The range check also keeps the most negative 32-bit value away from std::abs, which could
    // not represent its result.
    if (w < 1 || w > 65535 || h == 0 || h < -65535 || h > 65535) return false;
    if (reader.read_ushort() != 1 || reader.read_ushort() != 24 || reader.read_uint() != 0) return false;
    field(46);
    if (reader.read_uint() != 0 || reader.read_uint() != 0) return false;

    const uint32_t rows = static_cast<uint32_t>(std::abs(h));
    if (!within_decode_budget("load_bmp", w, rows, uint64_t{w} * rows * 3, reader.size)) return false;
    // Stored rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes of pixels
    // and a stride of 16.
    const uint64_t stride = (uint64_t{3} * w + 3) / 4 * 4;
    // Every row must be there before anything is allocated; the last row may lack its padding.
    field(0);
    reader.require(uint64_t{data_offset} + stride * (rows - 1) + uint64_t{3} * w);

    auto* buffer = new unsigned char[size_t{w} * rows * 3];
    adopt_pixels(buffer);
    for (uint32_t k = 0; k < rows; ++k) {
        const uint8_t* s = reader.data() + start + data_offset + stride * k;
        unsigned char* d = buffer + size_t{3} * w * (h > 0 ? rows - 1 - k : k);
        for (uint32_t x = 0; x < w; ++x, s += 3, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
    width = static_cast<uint16_t>(w);
    height = static_cast<uint16_t>(rows);
    channels = 3;
    bit_depth = 8;
    format = ImageFileFormat::bmp;
    return true;
}

}  // namespace kwel::image
