// OpenEXR reader: RGBA through OpenEXR over a stream on the bytes in memory, stored as float B, G, R, A.
#include <ImfArray.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>

#include <algorithm>
#include <memory>

#include "kwel/core/logger.h"
#include "kwel/image/decode_budget.h"
#include "kwel/image/exr_header_check.h"
#include "kwel/image/image.h"

namespace kwel::image {

// OpenEXR input stream over a ByteReader: reads are bounded by its bytes.
class my_exr_stream : public Imf::IStream {
public:
    explicit my_exr_stream(ByteReader& r) : Imf::IStream(""), reader(r) {}

    bool read(char c[], int n) override {
        if (n < 0) throw_past_end();
        std::copy_n(reinterpret_cast<const char*>(reader.read_bytes(static_cast<uint32_t>(n))), n, c);
        return true;
    }
    uint64_t tellg() override { return reader.position; }
    void seekg(uint64_t p) override {
        reader.position = p >= 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(p);
    }
    void clear() override {}

    ByteReader& reader;
};

bool image::load_exr(ByteReader& reader) {
    // OpenEXR refuses a data window larger than the record can hold while it reads the header, before it
    // sizes its tables from it.
    static const bool limits_set = [] {
        Imf::Header::setMaxImageSize(65535, 65535);
        Imf::Header::setMaxTileSize(65535, 65535);
        return true;
    }();
    (void)limits_set;
    const auto* data = reinterpret_cast<const uint8_t*>(reader.bytes.data());
    if (!exr_attributes_fit(data, reader.size)) {
        core::log()->error("load_exr: a header attribute is incomplete or larger than the file");
        return false;
    }
    // The library sizes its block buffers from the header as it opens the file: the budget is checked first.
    exr_layout layout;
    if (!read_exr_layout(data, reader.size, layout)) return false;
    {
        const int64_t w = int64_t{layout.window.max_x} - layout.window.min_x + 1;
        const int64_t h = int64_t{layout.window.max_y} - layout.window.min_y + 1;
        if (w > 65535 || h > 65535 ||
            !within_decode_budget("load_exr", w, h, exr_decoded_bytes(layout), reader.size))
            return false;
    }
    try {
        my_exr_stream stream(reader);
        Imf::RgbaInputFile file(stream, Imf::globalThreadCount());
        const Imath::Box2i window = file.dataWindow();
        const int64_t w = int64_t{window.max.x} - window.min.x + 1;
        const int64_t h = int64_t{window.max.y} - window.min.y + 1;
        if (w < 1 || w > 65535 || h < 1 || h > 65535) return false;

        // Rows are decoded a band at a time, so memory is only touched as far as the file really holds rows.
        const int64_t band = std::max<int64_t>(1, (int64_t{1} << 20) / w);
        std::unique_ptr<Imf::Rgba[]> halves(new Imf::Rgba[static_cast<size_t>(w * std::min(band, h))]);
        std::unique_ptr<unsigned char[]> bytes(
            new unsigned char[static_cast<size_t>(w * h) * 4 * sizeof(float)]);
        auto* out = reinterpret_cast<float*>(bytes.get());
        for (int64_t y0 = window.min.y; y0 <= window.max.y; y0 += band) {
            const int64_t y1 = std::min<int64_t>(y0 + band - 1, window.max.y);
            // The frame buffer's origin is shifted so that pixel (min x, y0) lands at index 0.
            const auto origin = reinterpret_cast<intptr_t>(halves.get()) -
                                (int64_t{window.min.x} + y0 * w) * int64_t{sizeof(Imf::Rgba)};
            file.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(origin), 1, static_cast<size_t>(w));
            file.readPixels(static_cast<int>(y0), static_cast<int>(y1));
            const size_t count = static_cast<size_t>((y1 - y0 + 1) * w);
            for (size_t i = 0; i < count; ++i, out += 4) {
                const Imf::Rgba& p = halves[i];
                out[0] = p.b;
                out[1] = p.g;
                out[2] = p.r;
                out[3] = p.a;
            }
        }
        adopt_pixels(bytes.release());
        width = static_cast<uint16_t>(w);
        height = static_cast<uint16_t>(h);
        channels = 4;
        bit_depth = 32;
        format = ImageFileFormat::exr;
        return true;
    } catch (const std::exception& e) {
        core::log()->error("load_exr: error: {}", e.what());
        return false;
    }
}

}  // namespace kwel::image
