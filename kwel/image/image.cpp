// The image record: construction, pixel access and the load operations that pick a reader.
#include "kwel/image/image.h"

#include <tinyexr.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "kwel/core/logger.h"
#include "kwel/fs/safe_file.h"

namespace kwel::image {

const char* FileException::what() const noexcept {
    return "File could not be opened!";
}

const char* format_name(ImageFileFormat::image_file_format_t format) {
    switch (format) {
        case ImageFileFormat::bmp:
            return "bmp";
        case ImageFileFormat::tga:
            return "tga";
        case ImageFileFormat::jpeg:
            return "jpeg";
        case ImageFileFormat::png:
            return "png";
        case ImageFileFormat::exr:
            return "exr";
        case ImageFileFormat::tiff:
            return "tiff";
        case ImageFileFormat::yuv:
            return "yuv";
        case ImageFileFormat::oiio:
            return "oiio";
    }
    // Reached by a value with no enumerator, such as 7. Because the switch has no default case, a
    // compiler can warn when a new enumerator is not handled.
    return "unknown";
}

namespace {

// A colour value 0..255 as a byte, truncated (values outside the range are clamped first).
unsigned char to_byte(float value) {
    // The comparison with 0 is false for NaN, which therefore gives 0 instead of an undefined
    // conversion. The fraction is dropped: 254.9 gives 254, and 300 is clamped to 255.
    return static_cast<unsigned char>(value > 0.0f ? std::min(value, 255.0f) : 0.0f);
}

}  // namespace

// `format` is still bmp and the depth is 8 here, so byte_size() is plainly w x h x c.
image::image(uint16_t w, uint16_t h, uint8_t c, const glm::vec3& color)
    : width(w), height(h), channels(c), bit_depth(8) {
    const unsigned char pixel[4] = {to_byte(color.r), to_byte(color.g), to_byte(color.b), 255};
    adopt_pixels(new unsigned char[byte_size()]);
    // The index i % c is the channel within the pixel: with c = 3, byte 4 is channel 1 of the
    // second pixel and takes green. The mask keeps the index inside the four-byte pattern, so a
    // fifth channel would take red again.
    for (size_t i = 0; i < byte_size(); ++i) pixels[i] = pixel[(i % c) & 3];
}

image::image(uint16_t w, uint16_t h, uint8_t c, const unsigned char* source)
    : width(w), height(h), channels(c), bit_depth(8) {
    adopt_pixels(new unsigned char[byte_size()]);
    std::memcpy(pixels, source, byte_size());
}

image::image(uint16_t w, uint16_t h, uint8_t c, unsigned char* source, bool wrap)
    : width(w), height(h), channels(c), bit_depth(8) {
    if (wrap) {
        // `owns_pixels` keeps its default of false, so the destructor leaves the buffer alone. The
        // caller must keep it alive for as long as the image uses it.
        pixels = source;
        return;
    }
    adopt_pixels(new unsigned char[byte_size()]);
    std::memcpy(pixels, source, byte_size());
}

image::image(const unsigned char* data, uint32_t size, uint8_t c) : channels(c), bit_depth(8) {
    // The result is dropped, so a caller recognises a failed decode by null pixels and a zero
    // size.
    load(data, size, c);
}

image::image(const std::string& path) {
    load(path);
}

image::~image() {
    release_pixels();
}

// Deletes the buffer only when the image owns it; a wrapped one is merely forgotten. The channel
// count, bit depth and format stay as they were, but with a zero width and height byte_size()
// gives 0.
void image::release_pixels() {
    if (owns_pixels) delete[] pixels;
    pixels = nullptr;
    owns_pixels = false;
    width = height = 0;
}

void image::begin_load() {
    release_pixels();
    icc_profile.clear();
    icc_profile_name.clear();
}

// Frees the previous buffer if it was owned, so it must never be handed the buffer the image
// already owns. Width, height and the other layout fields are not touched; the caller has to make
// them match the new buffer.
void image::adopt_pixels(unsigned char* buffer) {
    if (owns_pixels) delete[] pixels;
    pixels = buffer;
    owns_pixels = true;
}

size_t image::byte_size() const {
    // The pixel test matters after a release: `format` may still say yuv, and the product below
    // then gives 0 instead of a frame's size.
    if (format == ImageFileFormat::yuv && pixels) return yuv_frame_bytes;
    // Starting from size_t keeps the product out of int, which 65535 x 65535 would overflow.
    // Depths under 8 bits count as one byte per sample; 100 x 50 pixels of 3 channels at 16 bits
    // take 30000 bytes.
    return size_t{width} * height * channels * std::max(1, bit_depth / 8);
}

bool image::is_rgb8() const {
    return pixels && bit_depth == 8 && (channels == 3 || channels == 4) && format != ImageFileFormat::yuv;
}

glm::vec3 image::get_pixel(uint32_t x, uint32_t y) const {
    if (x >= width || y >= height || !is_rgb8()) return glm::vec3(0.0f);
    // Rows are packed without padding: in a 10 pixel wide, 3 channel image, pixel (2, 1) starts at
    // byte 3 x (1 x 10 + 2) = 36.
    const unsigned char* p = pixels + size_t{channels} * (size_t{y} * width + x);
    return glm::vec3(p[0], p[1], p[2]);
}

void image::set_pixel(uint32_t x, uint32_t y, const glm::vec3& color) {
    if (x >= width || y >= height || !is_rgb8()) return;
    unsigned char* p = pixels + size_t{channels} * (size_t{y} * width + x);
    // The fourth channel of a 4 channel image keeps its value.
    for (int c = 0; c < 3; ++c) p[c] = to_byte(color[c]);
}

namespace {

bool has_tga_footer(const ByteReader& reader) {
    static constexpr char signature[] = "TRUEVISION-XFILE.";  // with its zero byte: 18 bytes
    // The length is tested first, so the subtraction cannot wrap on a file shorter than the
    // signature.
    return reader.size >= 19 &&
           std::memcmp(reader.data() + reader.size - sizeof signature, signature, sizeof signature) == 0;
}

bool has_exr_magic(const ByteReader& reader) {
    return reader.size >= 4 && reader.peek_byte(0) == 0x76 && reader.peek_byte(1) == 0x2F &&
           reader.peek_byte(2) == 0x31 && reader.peek_byte(3) == 0x01;
}

// tinyexr's version-header check, made on the bytes already read rather than on the path again.
bool has_exr_version_header(const ByteReader& reader) {
    EXRVersion version;
    return ParseEXRVersionFromMemory(&version, reader.data(), reader.size) == TINYEXR_SUCCESS;
}

bool has_png_magic(const ByteReader& reader) {
    return reader.size >= 4 && reader.peek_byte(0) == 0x89 && reader.peek_byte(1) == 'P' &&
           reader.peek_byte(2) == 'N' && reader.peek_byte(3) == 'G';
}

bool starts_with_pair(const ByteReader& reader, uint8_t a, uint8_t b) {
    return reader.peek_byte(0) == a && reader.peek_byte(1) == b;
}

// Files of 4 GiB or more do not fit the readers' 32-bit sizes: they are refused, never wrapped.
bool read_encoded_file(const std::string& path, ByteReader& reader) {
    std::string bytes;
    fs::read_limits limits;
    limits.max_bytes = UINT32_MAX;
    std::string error;
    if (!fs::read_regular_file(path, bytes, limits, &error)) {
        core::log()->debug("load: {}", error);
        return false;
    }
    if (bytes.empty()) return false;
    reader.replace(std::move(bytes));
    return true;
}

}  // namespace

bool image::load_by_signature(ByteReader& reader, bool from_file) {
    if (starts_with_pair(reader, 'B', 'M')) return load_bmp(reader);
    // This looks at the end of the file, so it has to come before the tests below: a TGA whose
    // first bytes happen to match another signature still reaches its own reader. Only the BMP
    // pair takes precedence.
    if (has_tga_footer(reader)) return load_tga(reader);
    if (starts_with_pair(reader, 0xFF, 0xD8)) return load_jpeg(reader);
    if (has_png_magic(reader)) return load_png(reader);
    if (from_file) {
        if (has_exr_version_header(reader)) return load_exr(reader);
        if (starts_with_pair(reader, 'I', 'I') || starts_with_pair(reader, 'M', 'M'))
            return load_tiff(reader);
        return false;
    }
    if (starts_with_pair(reader, 'M', 'M') || starts_with_pair(reader, 'I', 'I')) return load_tiff(reader);
    if (has_exr_magic(reader)) return load_exr(reader);
    // Raw YUV has no signature test here, so only a load with an explicit format reaches its
    // reader.
    return false;
}

bool image::load_with_format(ByteReader& reader, ImageFileFormat::image_file_format_t fmt) {
    switch (fmt) {
        case ImageFileFormat::bmp:
            return load_bmp(reader);
        case ImageFileFormat::tga:
            return load_tga(reader);
        case ImageFileFormat::jpeg:
            return load_jpeg(reader);
        case ImageFileFormat::png:
            return load_png(reader);
        case ImageFileFormat::exr:
            return load_exr(reader);
        case ImageFileFormat::tiff:
            return load_tiff(reader);
        case ImageFileFormat::yuv:
            return load_yuv(reader);
        // Covers oiio, which has no reader working on a ByteReader, and values outside the
        // enumeration.
        default:
            return false;
    }
}

bool image::load(const unsigned char* data, uint32_t size, uint8_t /*channels*/) {
    // The old pixels are freed before `data` is copied, so `data` must not point into this image's
    // own buffer.
    begin_load();
    bool ok = false;
    try {
        // The bytes are copied, so the readers do not depend on the caller's buffer. With a size
        // of 0 `data` is not touched and may be null.
        ByteReader reader(size ? std::string(reinterpret_cast<const char*>(data), size) : std::string());
        ok = load_by_signature(reader, false);
    } catch (const std::exception& e) {
        core::log()->error("load(memory): error loading image from memory: {}", e.what());
    } catch (...) {
        core::log()->error("load(memory): unknown error loading image from memory");
    }
    // A reader can fail or throw after it has set a size or adopted a buffer; releasing here keeps
    // a half-decoded picture from being seen.
    if (!ok) release_pixels();
    return ok;
}

bool image::load(const std::string& path) {
    begin_load();
    if (load_oiio(path)) return true;
    core::log()->warn("load: OpenImageIO failed for {}, trying legacy loaders", path);
    bool ok = false;
    try {
        ByteReader reader;
        // The file is read only when OpenImageIO has failed, and the signature is tested only once
        // bytes have arrived.
        ok = read_encoded_file(path, reader) && load_by_signature(reader, true);
    } catch (const std::exception& e) {
        core::log()->error("load: error loading file {}: {}", path, e.what());
    } catch (...) {
        core::log()->error("load: unknown error loading file {}", path);
    }
    if (!ok) release_pixels();
    return ok;
}

bool image::load(const std::string& path, ImageFileFormat::image_file_format_t fmt) {
    begin_load();
    bool ok = false;
    try {
        ByteReader reader;
        // No signature is tested and no other reader is tried: `fmt` alone decides how the bytes
        // are read.
        ok = read_encoded_file(path, reader) && load_with_format(reader, fmt);
    } catch (const std::exception& e) {
        core::log()->error("load: error loading file {} with explicit format: {}", path, e.what());
    } catch (...) {
        core::log()->error("load: unknown error loading file {} with explicit format", path);
    }
    if (!ok) release_pixels();
    return ok;
}

}  // namespace kwel::image
