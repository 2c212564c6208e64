// The frame grab's pixel conversion: any supported host layout to packed RGBA8, reading only inside rows.
#include "ofx/frame_grab.h"

#include <cmath>
#include <cstring>

namespace qel {

namespace {

// Copies a host image into a tightly packed RGBA8 vector, one byte a channel. grab_rgba8 first
// checks pointer, sides, component count, total size and row stride, in that order, and a refusal
// sets `why` and returns null before anything is allocated. It then steps through the rows by the
// host's stride and hands each to the convert_row instance for the element type, which calls one
// of the small converters for every channel. No state is kept between calls.
std::uint8_t from_float(float v) {
    if (!(v >= 0.0f)) return 0;  // below 0, and NaN
    if (v > 1.0f) return 255;
    return static_cast<std::uint8_t>(std::lroundf(v * 255.0f));
}

// Rounds in integers by adding about half the divisor: 32768 gives (8355840 + 32767) / 65535 =
// 128. The largest sum, 16744192 for 65535, still fits 32 bits and gives 255.
std::uint8_t from_u16(std::uint16_t v) {
    return static_cast<std::uint8_t>((std::uint32_t{v} * 255u + 32767u) / 65535u);
}

std::uint8_t from_u8(std::uint8_t v) {
    return v;
}

template <class T, std::uint8_t (*to_byte)(T)>
void convert_row(const std::uint8_t* row, std::uint8_t* out, int width, int components) {
    for (int x = 0; x < width; ++x) {
        T element[4];
        // Takes only the components the pixel has, so the last pixel of a three-component row is
        // not read past its end. memcpy also puts no alignment demand on the host's row address.
        std::memcpy(element, row + static_cast<std::size_t>(x) * components * sizeof(T),
                    components * sizeof(T));
        for (int c = 0; c < 3; ++c) out[c] = to_byte(element[c]);
        // With three components element[3] was never filled, so it may be read only in the
        // four-component case.
        out[3] = components == 4 ? to_byte(element[3]) : 255;
        out += 4;
    }
}

std::size_t element_bytes(grab_depth depth) {
    switch (depth) {
        case grab_depth::u8:
            return 1;
        case grab_depth::u16:
            return 2;
        case grab_depth::f32:
            return 4;
    }
    return 0;
}

}  // namespace

frame_bytes grab_rgba8(const void* first_row, std::int64_t row_bytes, int width, int height, int components,
                       grab_depth depth, std::string& why) {
    if (!first_row) {
        why = "the image has no pixels";
        return nullptr;
    }
    if (width < 1 || height < 1 || width > grab_max_side || height > grab_max_side) {
        why = "the image bounds give " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
        return nullptr;
    }
    if (components != 3 && components != 4) {
        why = "the image has " + std::to_string(components) + " components a pixel";
        return nullptr;
    }
    // Multiplied in 64 bits because the largest sides allowed, 32768 x 32768, need 4294967296
    // bytes, one more than 32 bits can hold. That size is refused just below, while 16384 x 16384
    // comes to exactly grab_max_bytes and passes.
    const std::uint64_t bytes = std::uint64_t(width) * std::uint64_t(height) * 4u;
    if (bytes > grab_max_bytes) {
        why = "an RGBA copy would need " + std::to_string(bytes) + " bytes";
        return nullptr;
    }
    const std::uint64_t packed_row = std::uint64_t(width) * std::uint64_t(components) * element_bytes(depth);
    // The sign only gives the direction of the rows, so the length test uses the magnitude. For
    // 100 pixels of three u16 elements packed_row is 600, and strides of 600, 608 and -608 all
    // pass.
    const std::uint64_t stride = static_cast<std::uint64_t>(row_bytes < 0 ? -row_bytes : row_bytes);
    if (stride < packed_row) {
        why = "rows of " + std::to_string(row_bytes) + " bytes cannot hold " + std::to_string(packed_row);
        return nullptr;
    }
    auto out = std::make_shared<std::vector<std::uint8_t>>(bytes, std::uint8_t{0});
    const auto* base = static_cast<const std::uint8_t*>(first_row);
    for (int y = 0; y < height; ++y) {
        // Signed arithmetic, so a negative stride walks to lower addresses: with -608, row 2
        // starts 1216 bytes before first_row.
        const std::uint8_t* row =
            base + static_cast<std::ptrdiff_t>(y) * static_cast<std::ptrdiff_t>(row_bytes);
        std::uint8_t* dst = out->data() + static_cast<std::size_t>(y) * width * 4u;
        switch (depth) {
            case grab_depth::u8:
                convert_row<std::uint8_t, from_u8>(row, dst, width, components);
                break;
            case grab_depth::u16:
                convert_row<std::uint16_t, from_u16>(row, dst, width, components);
                break;
            case grab_depth::f32:
                convert_row<float, from_float>(row, dst, width, components);
                break;
        }
    }
    return out;
}

}  // namespace qel
