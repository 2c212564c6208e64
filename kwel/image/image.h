// The image record of the image library: pixels and layout, conversions, file readers, writers and resizing.
#pragma once

#include <glm/vec3.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "kwel/image/byte_reader.h"

namespace kwel::image {

namespace ImageFileFormat {
// Which reader filled an image; 0 to 6 also name the format of an explicit load and of `save`.
enum image_file_format_t : int32_t {
    bmp = 0,
    tga = 1,
    jpeg = 2,
    png = 3,
    exr = 4,
    tiff = 5,
    yuv = 6,
    oiio = 15
};
}  // namespace ImageFileFormat

// Short lower-case name of a format ("bmp", ..., "oiio"); "unknown" for other values.
const char* format_name(ImageFileFormat::image_file_format_t format);

// Thrown by the writers when the file cannot be written.
class FileException : public std::exception {
public:
    const char* what() const noexcept override;
};

// Bytes of a raw YUV frame (1920 x 1080, fewer bytes than three per pixel).
constexpr uint32_t yuv_frame_bytes = 5'529'600;

class image {
public:
    // width x height pixels of `channels` bytes, each pixel the first `channels` of (R, G, B, 255).
    image(uint16_t width, uint16_t height, uint8_t channels, const glm::vec3& color);
    // Copies width x height x channels bytes.
    image(uint16_t width, uint16_t height, uint8_t channels, const unsigned char* pixels);
    // With `wrap` the image uses the caller's buffer without owning it; otherwise it copies it.
    image(uint16_t width, uint16_t height, uint8_t channels, unsigned char* pixels, bool wrap);
    // Decodes encoded bytes (see load from memory); a failed load keeps `channels`.
    image(const unsigned char* data, uint32_t size, uint8_t channels);
    explicit image(const std::string& path);
    ~image();
    image(const image&) = delete;
    image& operator=(const image&) = delete;

    uint16_t get_width() const { return width; }
    uint16_t get_height() const { return height; }
    unsigned char* get_pixels() const { return pixels; }
    // Bytes of the pixel buffer: width x height x channels x bytes per sample, or the YUV frame size.
    size_t byte_size() const;
    // True for the layout that pixel access, the writers and resizing handle: 8-bit samples, 3 or 4 channels.
    bool is_rgb8() const;

    // Channels 0..2 of pixel (x, y) as floats 0..255; (0, 0, 0) outside the image or for other layouts.
    glm::vec3 get_pixel(uint32_t x, uint32_t y) const;
    // Writes channels 0..2 of pixel (x, y), truncating; nothing outside the image or for other layouts.
    void set_pixel(uint32_t x, uint32_t y, const glm::vec3& color);

    // Loads encoded bytes, choosing the reader by signature. `channels` is not used.
    bool load(const unsigned char* data, uint32_t size, uint8_t channels);
    // Loads a file: OpenImageIO first, then the own readers chosen by signature.
    bool load(const std::string& path);
    // Loads a file with the reader that `format` names (0..6).
    bool load(const std::string& path, ImageFileFormat::image_file_format_t format);
    bool load_oiio(const std::string& path);

    // The own readers: each decodes the bytes of `reader` from its position. They throw std::out_of_range
    // ("ByteReader read past end of buffer") on truncated input; the load operations catch it.
    bool load_bmp(ByteReader& reader);
    bool load_tga(ByteReader& reader);
    bool load_jpeg(ByteReader& reader);
    bool load_png(ByteReader& reader);
    bool load_tiff(ByteReader& reader);
    bool load_exr(ByteReader& reader);
    bool load_yuv(ByteReader& reader);
    // TGA run-length decoding: replaces the reader's bytes with the first `size` decoded bytes.
    static void decode_rle(ByteReader& reader, uint32_t size, uint8_t bytes_per_pixel);

    // Writes the image (8-bit, 3 or 4 channels) as BMP, TGA, JPEG or PNG. Nothing happens for an empty image
    // or another format. Throws FileException when the file cannot be written, std::invalid_argument for
    // another pixel layout and std::runtime_error when the encoder fails.
    void save(const std::string& path, ImageFileFormat::image_file_format_t format, bool bgr,
              bool best_compression);
    void save_bmp(const std::string& path, bool bgr) const;
    void save_tga(const std::string& path, bool bgr) const;
    void save_jpeg(const std::string& path, bool bgr) const;
    void save_png(const std::string& path, bool bgr, bool best_compression) const;

    // Bilinear resize in place; a side of 1 on either end takes the nearest samples instead of dividing by 0.
    void resize(int32_t new_width, int32_t new_height);
    // Nearest-neighbour resize in place; a new height of 0 keeps the aspect ratio.
    void resize_old(uint32_t new_width, uint32_t new_height);

    // Converts interleaved pixels of 3 or 4 channels, reversing the row order (`flip_y`) and the channel
    // order (`reverse_order`) on request; false only for other channel counts.
    template <typename Out, typename In>
    static bool convert(uint32_t width, uint32_t height, const In* src, uint8_t src_channels, Out* dst,
                        uint8_t dst_channels, bool flip_y, bool reverse_order);
    // One slice of `convert`: destination pixels first .. last - 1.
    template <typename Out, typename In>
    static void convert_image_parallel(uint32_t width, uint32_t height, const In* src, uint8_t src_channels,
                                       Out* dst, uint8_t dst_channels, uint32_t first, uint32_t last,
                                       bool flip_y, bool reverse_order);
    // The sample conversion rule of `convert`.
    template <typename Out, typename In>
    static void copy_pixel(Out& out, In in);

    std::vector<uint8_t> icc_profile;
    std::string icc_profile_name;
    unsigned char* pixels = nullptr;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t channels = 0;
    uint8_t bit_depth = 0;
    bool owns_pixels = false;
    ImageFileFormat::image_file_format_t format = ImageFileFormat::bmp;

private:
    void release_pixels();
    // Every load starts empty: no pixels, no size, no profile.
    void begin_load();
    // Takes a buffer that a reader or resize allocated (new[]) as the image's own pixels.
    void adopt_pixels(unsigned char* buffer);
    bool load_by_signature(ByteReader& reader, bool from_file);
    bool load_with_format(ByteReader& reader, ImageFileFormat::image_file_format_t format);
    void check_writable() const;
};

template <>
inline void image::copy_pixel<unsigned char, unsigned char>(unsigned char& out, unsigned char in) {
    out = in;
}
template <>
inline void image::copy_pixel<float, unsigned char>(float& out, unsigned char in) {
    out = in / 255.0f;
}
template <>
inline void image::copy_pixel<unsigned char, float>(unsigned char& out, float in) {
    const float clamped = in > 0.0f ? (in < 1.0f ? in : 1.0f) : 0.0f;  // NaN gives 0
    out = static_cast<unsigned char>(std::lround(clamped * 255.0f));
}
template <>
inline void image::copy_pixel<float, float>(float& out, float in) {
    out = in;
}

// RGB888 to RGBA8888 with alpha 255, rows in order, through the platform's vectorised conversion.
void apple_convert_rgb_to_rgba_8(const unsigned char* src, unsigned char* dst, uint32_t width,
                                 uint32_t height);

}  // namespace kwel::image
