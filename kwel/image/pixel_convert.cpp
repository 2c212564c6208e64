// Pixel conversion between interleaved 3- and 4-channel buffers, in eight slices on threads of their own.
#include <algorithm>
#include <cstring>
#include <future>
#include <type_traits>

#include "kwel/image/image.h"
#include "platform/vimage/vimage.h"

namespace kwel::image {

// Converts tightly packed pixel buffers from 3 or 4 channels to 3 or 4, optionally flipping rows
// and reversing sample order. convert is the entry point: it checks the channel counts, sends the
// plain 8-bit RGB to RGBA case to vImage, and otherwise cuts the pixel range into slices. Each
// slice runs convert_image_parallel, which splits it at row ends and passes every run to a
// convert_run with fixed channel counts. Slices write separate parts of dst and only read src, so
// they need no lock, but the two buffers must not overlap.
void apple_convert_rgb_to_rgba_8(const unsigned char* src, unsigned char* dst, uint32_t width,
                                 uint32_t height) {
    const vImage_Buffer source{const_cast<unsigned char*>(src), height, width, size_t{3} * width};
    const vImage_Buffer dest{dst, height, width, size_t{4} * width};
    vImageConvert_RGB888toRGBA8888(&source, nullptr, 255, &dest, false, kvImageNoFlags);
}

namespace {

// Converts `count` pixels of one row; the channel counts are constants here so the loop body stays small.
template <typename Out, typename In, int SC, int DC, bool Reverse>
void convert_run(const In* s, Out* d, uint32_t count) {
    Out opaque;
    image::copy_pixel<Out, unsigned char>(opaque, 255);
    for (uint32_t n = 0; n < count; ++n, s += SC, d += DC) {
        // Reversal counts back from the last source sample: three channels are read as 2, 1, 0 and
        // four as 3, 2, 1, with sample 0 then going to the fourth place if there is one.
        for (int c = 0; c < 3; ++c) image::copy_pixel<Out, In>(d[c], s[Reverse ? SC - 1 - c : c]);
        if constexpr (DC == 4) {
            if constexpr (SC == 4)
                image::copy_pixel<Out, In>(d[3], s[Reverse ? 0 : 3]);
            else
                d[3] = opaque;
        }
    }
}

// Turns the run-time flag into a template argument, so the choice is made once per run and not per
// sample. The reverse test comes first because the row copy is right only when the order is kept.
template <typename Out, typename In, int SC, int DC>
void convert_run(const In* s, Out* d, uint32_t count, bool reverse) {
    if (reverse)
        convert_run<Out, In, SC, DC, true>(s, d, count);
    else if constexpr (SC == DC && std::is_same_v<Out, In>)
        std::memcpy(d, s, size_t{count} * SC * sizeof(Out));  // plain copy of the row
    else
        convert_run<Out, In, SC, DC, false>(s, d, count);
}

}  // namespace

template <typename Out, typename In>
void image::convert_image_parallel(uint32_t width, uint32_t height, const In* src, uint8_t src_channels,
                                   Out* dst, uint8_t dst_channels, uint32_t first, uint32_t last, bool flip_y,
                                   bool reverse_order) {
    // Walk the slice row by row: x = i mod width, y = i div width, source row height - 1 - y when flipped.
    for (uint32_t i = first; i < last;) {
        const uint32_t x = i % width, y = i / width;
        // A slice can start or end inside a row. With width 10, first 25 and last 40, the runs are
        // 5 pixels from x = 5 in row 2, then 10 pixels of row 3.
        const uint32_t count = std::min(last - i, width - x);
        const uint32_t row = flip_y ? height - 1 - y : y;
        const In* s = src + size_t{src_channels} * (size_t{row} * width + x);
        // The destination follows i directly, so a flip changes only which source row is read and
        // slices never write the same pixel.
        Out* d = dst + size_t{dst_channels} * i;
        // The last branch takes whatever is left as 3 to 3, so the channel counts must already
        // have been checked, as convert does.
        if (src_channels == 4 && dst_channels == 4)
            convert_run<Out, In, 4, 4>(s, d, count, reverse_order);
        else if (src_channels == 4)
            convert_run<Out, In, 4, 3>(s, d, count, reverse_order);
        else if (dst_channels == 4)
            convert_run<Out, In, 3, 4>(s, d, count, reverse_order);
        else
            convert_run<Out, In, 3, 3>(s, d, count, reverse_order);
        i += count;
    }
}

template <typename Out, typename In>
bool image::convert(uint32_t width, uint32_t height, const In* src, uint8_t src_channels, Out* dst,
                    uint8_t dst_channels, bool flip_y, bool reverse_order) {
    const auto supported = [](uint8_t c) { return c == 3 || c == 4; };
    if (!supported(src_channels) || !supported(dst_channels)) return false;
    // The vectorised widening keeps rows and channels in order, so it serves only when no flag is set.
    if constexpr (std::is_same_v<Out, unsigned char> && std::is_same_v<In, unsigned char>) {
        if (src_channels == 3 && dst_channels == 4 && !flip_y && !reverse_order) {
            apple_convert_rgb_to_rgba_8(src, dst, width, height);
            return true;
        }
    }
    constexpr uint64_t slices = 8;
    const uint64_t n = uint64_t{width} * height;
    if (n > UINT32_MAX) return false;  // pixel indices are 32-bit
    std::future<void> tasks[slices];
    for (uint64_t k = 0; k < slices; ++k) {
        // Neighbouring slices share a boundary, so none overlap and no pixel is missed. For n = 10
        // the bounds are 0, 1, 2, 3, 5, 6, 7, 8, 10; with n = 0 every slice is empty and the
        // division by width is never reached.
        const auto first = static_cast<uint32_t>(k * n / slices);
        const auto last = static_cast<uint32_t>((k + 1) * n / slices);
        tasks[k] = std::async(std::launch::async, [=] {
            convert_image_parallel<Out, In>(width, height, src, src_channels, dst, dst_channels, first, last,
                                            flip_y, reverse_order);
        });
    }
    // Waits for every slice before the caller may touch or free the buffers; get also rethrows an
    // exception raised in a slice.
    for (auto& task : tasks) task.get();
    return true;
}

// The template bodies live in this source file, so other files can link only against the type
// pairs instantiated here.
template bool image::convert<unsigned char, unsigned char>(uint32_t, uint32_t, const unsigned char*, uint8_t,
                                                           unsigned char*, uint8_t, bool, bool);
template void image::convert_image_parallel<unsigned char, unsigned char>(uint32_t, uint32_t,
                                                                          const unsigned char*, uint8_t,
                                                                          unsigned char*, uint8_t, uint32_t,
                                                                          uint32_t, bool, bool);

}  // namespace kwel::image
