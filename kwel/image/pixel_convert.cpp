// Pixel conversion between interleaved 3- and 4-channel buffers, in eight slices on threads of their own.
#include <vimage.h>

#include <future>
#include <type_traits>

#include "kwel/image/image.h"

namespace kwel::image {

void apple_convert_rgb_to_rgba_8(const unsigned char* src, unsigned char* dst, uint32_t width,
                                 uint32_t height) {
    const vImage_Buffer source{const_cast<unsigned char*>(src), height, width, size_t{3} * width};
    const vImage_Buffer dest{dst, height, width, size_t{4} * width};
    vImageConvert_RGB888toRGBA8888(&source, nullptr, 255, &dest, false, kvImageNoFlags);
}

template <typename Out, typename In>
void image::convert_image_parallel(uint32_t width, uint32_t height, const In* src, uint8_t src_channels,
                                   Out* dst, uint8_t dst_channels, uint32_t first, uint32_t last, bool flip_y,
                                   bool reverse_order) {
    Out opaque;
    copy_pixel<Out, unsigned char>(opaque, 255);
    for (uint32_t i = first; i < last; ++i) {
        const uint32_t x = i % width, y = i / width;
        const uint32_t row = flip_y ? height - 1 - y : y;
        const In* s = src + size_t{src_channels} * (size_t{row} * width + x);
        Out* d = dst + size_t{dst_channels} * i;
        if (reverse_order) {
            for (int c = 0; c < 3; ++c) copy_pixel<Out, In>(d[c], s[src_channels - 1 - c]);
            if (dst_channels == 4) {
                if (src_channels == 4)
                    copy_pixel<Out, In>(d[3], s[0]);
                else
                    d[3] = opaque;
            }
        } else {
            for (int c = 0; c < 3; ++c) copy_pixel<Out, In>(d[c], s[c]);
            if (dst_channels == 4) {
                if (src_channels == 4)
                    copy_pixel<Out, In>(d[3], s[3]);
                else
                    d[3] = opaque;
            }
        }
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
        const auto first = static_cast<uint32_t>(k * n / slices);
        const auto last = static_cast<uint32_t>((k + 1) * n / slices);
        tasks[k] = std::async(std::launch::async, [=] {
            convert_image_parallel<Out, In>(width, height, src, src_channels, dst, dst_channels, first, last,
                                            flip_y, reverse_order);
        });
    }
    for (auto& task : tasks) task.get();
    return true;
}

template bool image::convert<unsigned char, unsigned char>(uint32_t, uint32_t, const unsigned char*, uint8_t,
                                                           unsigned char*, uint8_t, bool, bool);
template void image::convert_image_parallel<unsigned char, unsigned char>(uint32_t, uint32_t,
                                                                          const unsigned char*, uint8_t,
                                                                          unsigned char*, uint8_t, uint32_t,
                                                                          uint32_t, bool, bool);

}  // namespace kwel::image
