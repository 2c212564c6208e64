// Image writing: the format dispatch, the layout check and the BMP writer.
#include <stdexcept>
#include <string>

#include "kwel/fs/safe_file.h"
#include "kwel/image/byte_writer.h"
#include "kwel/image/image.h"
#include "kwel/image/image_writing.h"

namespace kwel::image {

// save picks a writer by format and does nothing for an empty picture or a format it has no case
// for. The BMP writer first calls check_writable, which throws unless the pixels are 8-bit RGB or
// RGBA, then builds the whole file in memory. write_image_file stores the finished bytes in one
// call and turns a failed write into a FileException.
void write_image_file(const std::string& path, const void* data, size_t size) {
    if (!fs::write_file_atomic(path, data, size)) throw FileException();
}

void image::check_writable() const {
    if (!is_rgb8())
        throw std::invalid_argument("image: " + std::to_string(channels) + " channels of " +
                                    std::to_string(bit_depth) + " bits (" + format_name(format) +
                                    ") cannot be written; 8-bit RGB or RGBA only");
}

void image::save(const std::string& path, ImageFileFormat::image_file_format_t fmt, bool bgr,
                 bool best_compression) {
    if (!pixels || width == 0 || height == 0) return;
    switch (fmt) {
        case ImageFileFormat::bmp:
            return save_bmp(path, bgr);
        case ImageFileFormat::tga:
            return save_tga(path, bgr);
        case ImageFileFormat::jpeg:
            return save_jpeg(path, bgr);
        case ImageFileFormat::png:
            return save_png(path, bgr, best_compression);
        default:
            return;
    }
}

void image::save_bmp(const std::string& path, bool bgr) const {
    check_writable();
    // BMP rows are padded to a multiple of 4 bytes: width 5 has 15 bytes and needs 1 more, width 4
    // has 12 and needs none.
    const uint32_t pad = (4 - (3u * width) % 4) % 4;
    const uint64_t data_size64 = (3ull * width + pad) * height;
    // The total is tested in 64 bits before narrowing, because the file size field holds only 32.
    if (54 + data_size64 > UINT32_MAX)
        throw std::invalid_argument("save_bmp: picture too large for a BMP file");
    const auto data_size = static_cast<uint32_t>(data_size64);
    ByteWriter out;
    out.little_endian = true;
    out.bytes.reserve(54 + size_t{data_size});
    out.write_byte('B');
    out.write_byte('M');
    out.write_uint(54 + data_size);
    out.write_uint(0);
    // Pixels start after the 14-byte file header and the 40-byte information header.
    out.write_uint(54);
    out.write_uint(40);
    out.write_uint(width);
    out.write_uint(height);
    out.write_ushort(1);
    out.write_ushort(24);
    out.write_uint(0);
    out.write_uint(data_size);
    for (int i = 0; i < 4; ++i) out.write_uint(0);
    const int blue = bgr ? 0 : 2, red = bgr ? 2 : 0;
    // The positive height written above declares rows stored bottom to top, so the last row goes
    // first.
    for (int y = height - 1; y >= 0; --y) {
        const unsigned char* p = pixels + size_t{channels} * width * y;
        for (uint32_t x = 0; x < width; ++x, p += channels) {
            out.write_byte(p[blue]);
            out.write_byte(p[1]);
            out.write_byte(p[red]);
        }
        for (uint32_t i = 0; i < pad; ++i) out.write_byte(0);
    }
    write_image_file(path, out.bytes.data(), out.bytes.size());
}

}  // namespace kwel::image
