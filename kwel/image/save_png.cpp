// PNG writer: 8-bit RGB or RGBA through libpng, encoded in memory and written in one piece.
#include <png.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "kwel/image/image.h"
#include "kwel/image/image_writing.h"

namespace kwel::image {

namespace {

// Turns an image's pixels into a complete PNG in memory and hands the bytes to the file writer in
// one call. save_png copies the pixels, swapping the first and third channel on request, and
// encode feeds that copy to libpng row by row. One png_encoded serves both callbacks: output is
// appended to its bytes, and an error leaves its text in message before control jumps back into
// encode.
struct png_encoded {
    std::vector<unsigned char> bytes;
    char message[256] = {};
};

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<png_encoded*>(png_get_io_ptr(png));
    out->bytes.insert(out->bytes.end(), data, data + length);
}

// Passing null instead would make libpng install its stdio flush, which takes the I/O pointer for
// a FILE*.
void flush_nothing(png_structp) {}

// libpng requires that an error function never returns, hence the jump. The text is copied first,
// cut to 255 characters plus the terminator.
void keep_message(png_structp png, png_const_charp message) {
    auto* out = static_cast<png_encoded*>(png_get_error_ptr(png));
    std::snprintf(out->message, sizeof out->message, "%s", message);
    png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

// Only plain C objects live in this frame, so a jump from libpng's error function skips no destructor.
bool encode(const unsigned char* buffer, uint32_t width, uint32_t height, uint8_t channels, bool best,
            png_encoded& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, keep_message, ignore_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // The jump target must be set before any libpng call below can fail; each such failure resumes
    // here with a nonzero setjmp result.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append_bytes, flush_nothing);
    png_set_compression_level(png, best ? 9 : 6);
    if (best) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<unsigned char*>(buffer) + size_t{channels} * width * y);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void image::save_png(const std::string& path, bool bgr, bool best_compression) const {
    check_writable();
    std::vector<unsigned char> buffer(byte_size());
    if (bgr) {
        for (size_t i = 0; i < buffer.size(); i += channels) {
            buffer[i] = pixels[i + 2];
            buffer[i + 1] = pixels[i + 1];
            buffer[i + 2] = pixels[i];
            if (channels == 4) buffer[i + 3] = pixels[i + 3];
        }
    } else {
        std::memcpy(buffer.data(), pixels, buffer.size());
    }
    png_encoded encoded;
    if (!encode(buffer.data(), width, height, channels, best_compression, encoded))
        throw std::runtime_error(std::string("save_png: ") + encoded.message);
    // Reached only after a successful encode, so an encoding error throws before the path is
    // touched.
    write_image_file(path, encoded.bytes.data(), encoded.bytes.size());
}

}  // namespace kwel::image
