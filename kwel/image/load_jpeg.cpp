// JPEG reader: decodes through libjpeg to 8-bit RGB; CMYK files are refused.
#include <algorithm>
#include <memory>

#include "kwel/image/decode_budget.h"
#include "kwel/image/image.h"
#include "kwel/image/jpeg_error.h"
#include "kwel/image/jpeg_frame.h"

namespace kwel::image {

namespace {

struct jpeg_decoded {
    std::unique_ptr<unsigned char[]> pixels;
    uint32_t width = 0, height = 0;
};

// The most the decoder holds for the picture: its RGB rows, or the coefficients of a multi-scan picture.
uint64_t decoded_bytes(jpeg_decompress_struct& info) {
    jpeg_frame frame;
    frame.width = info.image_width;
    frame.height = info.image_height;
    frame.components = info.num_components;
    for (int c = 0; c < info.num_components && c < jpeg_frame::k_max_components; ++c) {
        frame.h_sampling[c] = static_cast<uint8_t>(info.comp_info[c].h_samp_factor);
        frame.v_sampling[c] = static_cast<uint8_t>(info.comp_info[c].v_samp_factor);
    }
    frame.multi_scan = jpeg_has_multiple_scans(&info);
    return std::max(uint64_t{info.image_width} * info.image_height * 3, jpeg_coefficient_bytes(frame));
}

// Only plain C objects live in this frame, so a jump from the library's error exit skips no destructor.
bool decode(const uint8_t* data, uint32_t size, jpeg_decoded& out) {
    jpeg_decompress_struct info;
    jpeg_error err;
    info.err = jpeg_error_init(err);
    if (setjmp(err.recovery)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    if (info.image_width > 65535 || info.image_height > 65535 || info.jpeg_color_space == JCS_CMYK ||
        info.jpeg_color_space == JCS_YCCK ||
        !within_decode_budget("load_jpeg", info.image_width, info.image_height, decoded_bytes(info), size)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_RGB;  // grey pictures are widened to RGB by the library
    jpeg_start_decompress(&info);
    const size_t row_bytes = size_t{info.output_width} * 3;
    out.pixels.reset(new unsigned char[row_bytes * info.output_height]);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.pixels.get() + row_bytes * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    out.width = info.output_width;
    out.height = info.output_height;
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

bool image::load_jpeg(ByteReader& reader) {
    jpeg_decoded decoded;
    if (!decode(reader.data() + reader.position, reader.remaining(), decoded)) return false;
    adopt_pixels(decoded.pixels.release());
    width = static_cast<uint16_t>(decoded.width);
    height = static_cast<uint16_t>(decoded.height);
    channels = 3;
    bit_depth = 8;
    format = ImageFileFormat::jpeg;
    return true;
}

}  // namespace kwel::image
