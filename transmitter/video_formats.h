// Pure rules of the transmitter's video negotiation and wire format: output size, pixel codes, frame rates.
#pragma once

#include <cstdint>

#include "kwel/network/header_types.h"
#include "platform/transmit/pixel_formats.h"

// Bytes per host pixel: -1 for 'v211' (rows sized by their own rule), 6 for '@PQ2', 16 for the float
// formats, 4 for every other code.
int32_t GetBytesPerPixel(PrPixelFormat format);

// The top 10 of 12 bits.
uint16_t convert_12bit_to_10bit(unsigned short value);
// A 0..1 value as a 10-bit code, rounded; negative values give 0, values above 1 give 1023.
uint16_t convert_32bit_to_10bit(float value);

namespace SDK {

inline constexpr uint32_t k_max_output_side = 1920;
inline constexpr uint32_t k_min_output_side = 64;

struct output_size {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The size frames go out at: the longer side at most 1920 (a square counts as wide), each side at least 64.
// Both sides must be positive.
output_size negotiated_output_size(uint32_t width, uint32_t height);

// The pixel code the video query announces for the transmit format flags.
PrPixelFormat announced_pixel_format(bool use_hdr, bool use_10_bit, bool use_ycbcr);

// The frame-rate index whose nominal rate is nearest to a whole rate; the lower index wins a tie.
kwel::network::fps nearest_fps(int64_t whole_rate);

// Header fields that follow from the transmit format flags.
struct wire_format {
    PrPixelFormat host_code;  // what the host is expected to deliver
    kwel::network::pixel_format pixel_format;
    kwel::network::frame_flags flags;
    kwel::network::color_space color_space;
    kwel::network::signal_range range;
};
wire_format wire_format_for(bool use_hdr, bool use_10_bit, bool use_ycbcr);

}  // namespace SDK
