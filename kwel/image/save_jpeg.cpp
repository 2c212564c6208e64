// JPEG writer: baseline quality 90 through libjpeg, encoded in memory and written in one piece.
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "kwel/image/image.h"
#include "kwel/image/image_writing.h"
#include "kwel/image/jpeg_error.h"

namespace kwel::image {

namespace {

struct jpeg_encoded {
    unsigned char* data = nullptr;  // allocated by libjpeg's memory destination
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {};
    ~jpeg_encoded() { std::free(data); }
};

// Only plain C objects live in this frame, so a jump from the library's error exit skips no destructor.
bool encode(const unsigned char* rgb, uint32_t width, uint32_t height, jpeg_encoded& out) {
    jpeg_compress_struct info;
    jpeg_error err;
    info.err = jpeg_error_init(err);
    if (setjmp(err.recovery)) {
        std::snprintf(out.message, sizeof out.message, "%s", err.message);
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out.data, &out.size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(rgb) + size_t{3} * width * info.next_scanline;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

void image::save_jpeg(const std::string& path, bool bgr) const {
    check_writable();
    const size_t count = size_t{width} * height;
    std::vector<unsigned char> rgb(count * 3);
    const int red = bgr ? 2 : 0, blue = bgr ? 0 : 2;
    const unsigned char* p = pixels;
    for (size_t i = 0; i < count; ++i, p += channels) {
        rgb[3 * i] = p[red];
        rgb[3 * i + 1] = p[1];
        rgb[3 * i + 2] = p[blue];
    }
    jpeg_encoded encoded;
    if (!encode(rgb.data(), width, height, encoded))
        throw std::runtime_error(std::string("save_jpeg: ") + encoded.message);
    write_image_file(path, encoded.data, encoded.size);
}

}  // namespace kwel::image
