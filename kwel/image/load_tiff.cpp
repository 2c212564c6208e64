// TIFF reader: libtiff reads straight from the bytes in memory (no temporary file); 16-bit files keep their
// samples as B, G, R, A, other depths go through libtiff's RGBA reader.
#include <memory>

#include "kwel/image/decode_budget.h"
#include "kwel/image/image.h"
#include "kwel/image/tiff_memory.h"

namespace kwel::image {

bool image::load_tiff(ByteReader& reader) {
    tiff_memory memory{reader.data() + reader.position, reader.remaining(), 0};
    const tiff_handle tif = open_memory_tiff(memory, decode_budget(memory.size));
    if (!tif) return false;

    uint32_t w = 0, h = 0;
    uint16_t bits = 8;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    if (w < 1 || w > 65535 || h < 1 || h > 65535) return false;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);

    const size_t pixel_count = size_t{w} * h;
    if (!within_decode_budget("load_tiff", w, h, uint64_t{pixel_count} * (bits == 16 ? 8 : 4), memory.size) ||
        !blocks_within(tif.get(), memory.size, "load_tiff"))
        return false;
    if (bits == 16) {
        uint16_t samples = 3, planar = PLANARCONFIG_CONTIG;
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
        // Three colour samples per pixel, interleaved, are what this path reads.
        if (samples < 3 || planar != PLANARCONFIG_CONTIG) return false;
        const tmsize_t scanline = TIFFScanlineSize(tif.get());
        if (scanline < static_cast<tmsize_t>(size_t{w} * samples * 2)) return false;
        std::unique_ptr<uint16_t[]> row(new uint16_t[static_cast<size_t>(scanline) / 2 + 1]);
        std::unique_ptr<unsigned char[]> out(new unsigned char[pixel_count * 4 * sizeof(uint16_t)]);
        for (uint32_t y = 0; y < h; ++y) {
            if (TIFFReadScanline(tif.get(), row.get(), y, 0) < 0) return false;
            auto* d = reinterpret_cast<uint16_t*>(out.get()) + size_t{4} * w * y;
            for (uint32_t x = 0; x < w; ++x, d += 4) {
                const uint16_t* s = row.get() + size_t{samples} * x;
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                d[3] = 65535;
            }
        }
        adopt_pixels(out.release());
        bit_depth = 16;
    } else {
        std::unique_ptr<unsigned char[]> bytes(new unsigned char[pixel_count * sizeof(uint32_t)]);
        auto* raster = reinterpret_cast<uint32_t*>(bytes.get());
        // Stops at the first error: a damaged file is refused rather than returned partly blank.
        if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster, ORIENTATION_TOPLEFT, 1)) return false;
        for (size_t i = 0; i < pixel_count; ++i) {  // each word as R, G, B, A bytes, whatever the byte order
            const uint32_t word = raster[i];
            bytes[4 * i] = static_cast<unsigned char>(word);
            bytes[4 * i + 1] = static_cast<unsigned char>(word >> 8);
            bytes[4 * i + 2] = static_cast<unsigned char>(word >> 16);
            bytes[4 * i + 3] = static_cast<unsigned char>(word >> 24);
        }
        adopt_pixels(bytes.release());
        bit_depth = 8;
    }
    width = static_cast<uint16_t>(w);
    height = static_cast<uint16_t>(h);
    channels = 4;
    format = ImageFileFormat::tiff;
    return true;
}

}  // namespace kwel::image
