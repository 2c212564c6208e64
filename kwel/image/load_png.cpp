// PNG reader: 8- or 16-bit RGB and RGBA through libpng; transparency chunks become alpha.
#include <png.h>

#include <cstring>
#include <memory>

#include "kwel/image/decode_budget.h"
#include "kwel/image/image.h"

namespace kwel::image {

// libpng's error function: jumps back to the reader's recovery point; the message is not logged.
void png_error_handler(png_structp png, png_const_charp /*message*/) {
    // Control lands in the setjmp branch of decode, which frees the libpng structures and returns
    // false; png_error never returns to the line that called it.
    png_longjmp(png, 1);
}

// libpng's read function over the ByteReader.
void readPNG(png_structp png, png_bytep destination, png_size_t length) {
    auto* reader = static_cast<ByteReader*>(png_get_io_ptr(png));
    if (!reader) png_error(png, "PNG reader state is missing");
    // Keeps the 32-bit cast of the length below from dropping high bits.
    if (length >= (png_size_t{1} << 32)) png_error(png, "PNG read request is too large");
    // Checked before the copy, so a short file ends the decode instead of reading past the
    // reader's bytes.
    if (reader->remaining() < length) png_error(png, "Truncated PNG data");
    std::memcpy(destination, reader->data() + reader->position, length);
    reader->position += static_cast<uint32_t>(length);
}

// A big-endian 16-bit sample v becomes the integer part of v x 0.0039; alpha becomes opaque.
void read_pixel16(unsigned char* destination, const unsigned char* row, uint32_t x, uint32_t y,
                  uint32_t width, uint8_t channels) {
    // Rows are packed without padding on both sides; a source sample takes two bytes and a stored
    // one takes one.
    unsigned char* d = destination + size_t{channels} * (size_t{y} * width + x);
    const unsigned char* s = row + size_t{2} * channels * x;
    // 65535 gives 255.59 and is stored as 255, 32768 gives 127, and 256 falls just short of 1 and
    // becomes 0.
    for (int c = 0; c < 3; ++c)
        d[c] = static_cast<unsigned char>(static_cast<float>(s[2 * c] << 8 | s[2 * c + 1]) * 0.0039f);
    if (channels == 4) d[3] = 255;
}

namespace {

// Warnings are dropped and decoding goes on.
void png_warning_handler(png_structp, png_const_charp) {}

// Holds everything decode allocates in C++. It lives in load_png's frame, outside the reach of the
// jump, so its buffers are freed normally when a decode fails halfway.
struct png_decoded {
    std::unique_ptr<unsigned char[]> pixels;
    std::unique_ptr<unsigned char[]> rows16;  // 16-bit rows as libpng delivers them, big-endian
    std::unique_ptr<png_bytep[]> row_pointers;
    uint32_t width = 0, height = 0;
    uint8_t channels = 0;
    std::string icc_name;
    std::vector<uint8_t> icc;
};

// Only plain C objects live in this frame, so a jump from libpng's error function skips no destructor.
bool decode(ByteReader& reader, png_decoded& out) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_handler, png_warning_handler);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // Every libpng call that can fail comes after this point. A failed info allocation shares the
    // same cleanup, which accepts a null info.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, readPNG);
    png_read_info(png, info);
    // A palette picture with a transparency chunk comes out as RGBA here; one without it stays at
    // a single channel and is refused below.
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    png_set_interlace_handling(png);
    // Must follow the transformations and precede the queries: channel count, depth and row size
    // then describe the rows as delivered, not as stored in the file.
    png_read_update_info(png, info);

    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const int channels = png_get_channels(png, info), depth = png_get_bit_depth(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    if (w == 0 || h == 0) png_error(png, "PNG image has invalid dimensions");
    if (w > 65535 || h > 65535) png_error(png, "PNG dimensions exceed loader limits");
    if (channels != 3 && channels != 4) png_error(png, "Unsupported PNG channel count");
    if (row_bytes == 0) png_error(png, "PNG row size is invalid");
    if (depth != 8 && depth != 16) png_error(png, "Unsupported PNG bit depth");
    // Checked before the pixel buffers are allocated. The row size already includes two-byte
    // samples, so a 16-bit picture counts double.
    if (!within_decode_budget("load_png", w, h, uint64_t{row_bytes} * h, reader.size))
        png_error(png, "PNG image too large for its data");

    png_charp icc_name = nullptr;
    int compression = 0;
    png_bytep icc = nullptr;
    png_uint_32 icc_size = 0;
    if (png_get_iCCP(png, info, &icc_name, &compression, &icc, &icc_size)) {
        // The name and profile belong to the info structure, so they are copied before it is
        // destroyed.
        out.icc_name = icc_name ? icc_name : "";
        out.icc.assign(icc, icc + icc_size);
    }

    out.pixels.reset(new unsigned char[size_t{w} * h * channels]);
    // 8-bit rows are written straight into the final buffer. 16-bit rows need twice the space, so
    // they go to rows16 and are narrowed afterwards.
    if (depth == 8) {
        out.row_pointers.reset(new png_bytep[h]);
        for (png_uint_32 y = 0; y < h; ++y) out.row_pointers[y] = out.pixels.get() + size_t{w} * channels * y;
    } else {
        out.rows16.reset(new unsigned char[row_bytes * h]);
        out.row_pointers.reset(new png_bytep[h]);
        for (png_uint_32 y = 0; y < h; ++y) out.row_pointers[y] = out.rows16.get() + row_bytes * y;
    }
    // Takes pointers to all the rows at once because an interlaced picture fills them over several
    // passes.
    png_read_image(png, out.row_pointers.get());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    out.width = w;
    out.height = h;
    out.channels = static_cast<uint8_t>(channels);
    // Uses only the buffers in out, so it can run after the libpng structures are gone.
    if (depth == 16) {
        for (png_uint_32 y = 0; y < h; ++y)
            for (png_uint_32 x = 0; x < w; ++x)
                read_pixel16(out.pixels.get(), out.row_pointers[y], x, y, w, out.channels);
    }
    return true;
}

}  // namespace

bool image::load_png(ByteReader& reader) {
    png_decoded decoded;
    if (!decode(reader, decoded)) return false;
    adopt_pixels(decoded.pixels.release());
    width = static_cast<uint16_t>(decoded.width);
    height = static_cast<uint16_t>(decoded.height);
    channels = decoded.channels;
    // 16-bit files have been narrowed by now, so the record says 8 for both depths.
    bit_depth = 8;
    format = ImageFileFormat::png;
    // Both stay empty when the file has no profile, which clears whatever the image held before.
    icc_profile_name = std::move(decoded.icc_name);
    icc_profile = std::move(decoded.icc);
    return true;
}

}  // namespace kwel::image
