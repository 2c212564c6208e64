// Raw YUV frame reader: the first 5,529,600 bytes of a 1920 x 1080 frame, kept as they are.
#include <cstring>

#include "kwel/image/image.h"

namespace kwel::image {

bool image::load_yuv(ByteReader& reader) {
    if (reader.remaining() < yuv_frame_bytes) return false;
    auto* buffer = new unsigned char[yuv_frame_bytes];
    std::memcpy(buffer, reader.read_bytes(yuv_frame_bytes), yuv_frame_bytes);
    adopt_pixels(buffer);
    width = 1920;
    height = 1080;
    channels = 3;
    bit_depth = 8;
    format = ImageFileFormat::yuv;
    return true;
}

}  // namespace kwel::image
