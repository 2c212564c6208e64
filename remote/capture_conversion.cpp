// Captured blue-green-red pixels to RGBA, one row at a time.
#include "remote/capture_conversion.h"

#include <emmintrin.h>

#include <cstring>

namespace qel {

namespace {

// Four-byte pixels as little-endian words: 0xXXRRGGBB in, 0xAABBGGRR out; four pixels at a time with SSE2.
void convert_row_4(const uint8_t* src, uint8_t* dst, int width, bool keep_alpha) {
    // One of the two masks is zero, so (v & alpha_mask) | alpha_fill yields either the source's
    // alpha or 255 without a branch per pixel.
    const uint32_t alpha_mask = keep_alpha ? 0xff000000u : 0u;
    const uint32_t alpha_fill = keep_alpha ? 0u : 0xff000000u;
    const __m128i green = _mm_set1_epi32(0x0000ff00);
    const __m128i low = _mm_set1_epi32(0x000000ff);
    const __m128i third = _mm_set1_epi32(0x00ff0000);
    const __m128i keep = _mm_set1_epi32(static_cast<int>(alpha_mask));
    const __m128i fill = _mm_set1_epi32(static_cast<int>(alpha_fill));
    int j = 0;
    // The bound keeps each 16-byte load and store inside the row: at width 10 this loop converts
    // pixels 0 to 7 and the scalar loop the last two.
    for (; j + 4 <= width; j += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * j));
        // Green stays in place while red and blue swap by shifts of 16, and the masks drop what
        // else was shifted in: 0xFF336699 becomes 0xFF996633 when alpha is kept.
        __m128i out = _mm_and_si128(v, green);
        out = _mm_or_si128(out, _mm_and_si128(_mm_srli_epi32(v, 16), low));
        out = _mm_or_si128(out, _mm_and_si128(_mm_slli_epi32(v, 16), third));
        out = _mm_or_si128(out, _mm_or_si128(_mm_and_si128(v, keep), fill));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * j), out);
    }
    for (; j < width; ++j) {
        uint32_t v;
        std::memcpy(&v, src + 4 * j, 4);
        const uint32_t out =
            ((v >> 16) & 0xffu) | (v & 0xff00u) | ((v & 0xffu) << 16) | (v & alpha_mask) | alpha_fill;
        std::memcpy(dst + 4 * j, &out, 4);
    }
}

// Needs at least three bytes per pixel; s[3] is read only with keep_alpha, which the caller sets
// only for four bytes or more.
void convert_row_n(const uint8_t* src, uint8_t* dst, int width, int bytes_per_pixel, bool keep_alpha) {
    for (int j = 0; j < width; ++j) {
        const uint8_t* s = src + static_cast<std::size_t>(j) * bytes_per_pixel;
        uint8_t* d = dst + static_cast<std::size_t>(j) * 4;
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = keep_alpha ? s[3] : 255;
    }
}

}  // namespace

void convert_capture_to_rgba(const kwel::platform::screencapture::image_view& image, uint8_t* rgba) {
    const bool keep_alpha = image.has_alpha && image.bytes_per_pixel >= 4;
    const std::size_t row_out = static_cast<std::size_t>(image.width) * 4;
    for (int r = 0; r < image.height; ++r) {
        // Source rows advance by bytes_per_row, which may include padding, while output rows are
        // exactly width * 4 bytes. The casts make the offsets size_t products, so a large image
        // does not overflow int.
        const uint8_t* src = image.bytes + static_cast<std::size_t>(r) * image.bytes_per_row;
        uint8_t* dst = rgba + static_cast<std::size_t>(r) * row_out;
        if (image.bytes_per_pixel == 4) {
            convert_row_4(src, dst, image.width, keep_alpha);
        } else {
            convert_row_n(src, dst, image.width, image.bytes_per_pixel, keep_alpha);
        }
    }
}

}  // namespace qel
