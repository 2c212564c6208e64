// Output size, pixel codes, frame-rate table and 10-bit code helpers of the transmitter.
#include "transmitter/video_formats.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

// Holds the stateless rules that turn frame sizes, format flags and frame rates into what the host
// is told and what the wire header carries. The video query uses the size and announced-format
// rules; wire_format_for repeats the same flag choices for the header, so the two must change
// together.
int32_t GetBytesPerPixel(PrPixelFormat format) {
    switch (format) {
        case PrPixelFormat_V210_422_10u:
            return -1;
        case PrPixelFormat_RGB_444_12u_PQ:
            return 6;
        case PrPixelFormat_BGRA_4444_32f:
        case PrPixelFormat_BGRA_4444_32f_Linear:
            return 16;
        default:
            return 4;
    }
}

uint16_t convert_12bit_to_10bit(unsigned short value) {
    // Drops the two low bits without rounding, so 4095 gives 1023; the mask discards anything
    // above bit 11 of the input.
    return static_cast<uint16_t>((value >> 2) & 0x3FF);
}

uint16_t convert_32bit_to_10bit(float value) {
    if (!(value >= 0.0f)) return 0;  // negative and NaN
    // Adding 0.5 before the truncating cast rounds to nearest: 0.5 becomes 511.5, then 512.
    return static_cast<uint16_t>(std::min(value, 1.0f) * 1023.0f + 0.5f);
}

namespace SDK {

output_size negotiated_output_size(uint32_t width, uint32_t height) {
    output_size size{width, height};
    if (std::max(width, height) > k_max_output_side) {
        if (width >= height) {
            // Multiplying before dividing keeps the ratio in integers, and the result is
            // truncated: 3840x2160 gives 1920x1080, 4096x2160 gives 1920x1012.
            size = {k_max_output_side, height * k_max_output_side / width};
        } else {
            size = {width * k_max_output_side / height, k_max_output_side};
        }
    }
    // The minimum is applied after scaling and may change the aspect ratio: 3840x100 scales to
    // 1920x50 and ends as 1920x64.
    size.width = std::max(size.width, k_min_output_side);
    size.height = std::max(size.height, k_min_output_side);
    return size;
}

PrPixelFormat announced_pixel_format(bool use_hdr, bool use_10_bit, bool use_ycbcr) {
    if (use_hdr) return PrPixelFormat_RGB_444_12u_PQ;
    if (use_10_bit) return use_ycbcr ? PrPixelFormat_V210_422_10u : PrPixelFormat_RGB_444_10u;
    return use_ycbcr ? PrPixelFormat_VUYA_4444_8u : PrPixelFormat_BGRA_4444_8u;
}

kwel::network::fps nearest_fps(int64_t whole_rate) {
    // The position in this table is the returned fps value, so entries must keep their order. The
    // second 0.0 can never win, since index 0 is equally near.
    static constexpr std::array<double, 11> nominal = {
        0.0,  24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 30.0,
        50.0, 60000.0 / 1001.0, 60.0, 0.0,  DBL_MAX};
    const double rate = static_cast<double>(whole_rate);
    std::size_t best = 0;
    for (std::size_t i = 1; i < nominal.size(); ++i) {
        // The strict comparison keeps the earlier index: 40 is 10 away from both 30 and 50 and
        // yields index 5, while 59 yields index 7.
        if (std::fabs(nominal[i] - rate) < std::fabs(nominal[best] - rate)) best = i;
    }
    return static_cast<kwel::network::fps>(best);
}

wire_format wire_format_for(bool use_hdr, bool use_10_bit, bool use_ycbcr) {
    using kwel::network::color_space;
    using kwel::network::frame_flags;
    using kwel::network::pixel_format;
    using kwel::network::signal_range;
    // HDR is tested first and outranks both other flags; it alone selects rec2020.
    const color_space space = use_hdr ? color_space::rec2020 : color_space::rec709;
    if (use_hdr) {
        return {PrPixelFormat_RGB_444_12u_PQ, pixel_format::RGBA_10_10_10_2, frame_flags::do_not_sync, space,
                signal_range::full};
    }
    if (use_10_bit && use_ycbcr) {
        return {PrPixelFormat_V210_422_10u, pixel_format::V210, frame_flags::do_not_sync, space,
                signal_range::video};
    }
    if (use_10_bit) {
        return {PrPixelFormat_RGB_444_10u, pixel_format::RGBA_10_10_10_2, frame_flags::do_not_sync, space,
                signal_range::full};
    }
    if (use_ycbcr) {
        return {PrPixelFormat_VUYA_4444_8u, pixel_format::UYVY, frame_flags::do_not_sync, space,
                signal_range::video};
    }
    // Of the five formats only 8-bit RGB also carries flip_y. The RGB formats use full range, the
    // YCbCr ones video range.
    return {PrPixelFormat_BGRA_4444_8u, pixel_format::RGB8U, frame_flags::flip_y | frame_flags::do_not_sync,
            space, signal_range::full};
}

}  // namespace SDK
