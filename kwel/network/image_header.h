// The fixed 1296-byte frame header that starts every frame message, with its copy and payload-size rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kwel/network/header_types.h"

namespace kwel::network {

// One reserved metadata entry of the header (264 bytes).
struct metadata_entry {
    uint8_t reserved_a;
    uint8_t reserved_b;
    uint16_t reserved_c;
    uint8_t reserved_d;
    uint16_t size;  // valid bytes in data, at most 256
    uint8_t data[256];
};
static_assert(sizeof(metadata_entry) == 264);
static_assert(offsetof(metadata_entry, size) == 6 && offsetof(metadata_entry, data) == 8);

// Sent as it lies in memory (little-endian); every byte, padding included, is defined.
struct image_header {
    static constexpr std::size_t k_size = 1296;
    static constexpr char current_id[16] = "ImageHeader035";
    static constexpr uint32_t k_max_side = 32768;
    static constexpr uint64_t k_max_payload = 1073741824;  // 1 GiB
    static constexpr uint64_t k_max_audio = 67108864;      // 64 MiB
    static constexpr int k_max_metadata = 4;
    static constexpr uint16_t k_max_metadata_size = 256;

    // YCbCr offsets and scales for 10-bit codes normalised to 0..1 (Y to 0..1, Cb and Cr centred on 0).
    static const float ycbcr_offset_full[3];
    static const float ycbcr_scale_full[3];
    static const float ycbcr_offset_video[3];
    static const float ycbcr_scale_video[3];

    char magic[16];
    uint32_t width;
    uint32_t height;
    uint32_t bytes_per_pixel;  // of the two 8-bit RGB formats; only the low 3 bits count
    int32_t reserved_28;
    kwel::network::timecode timecode;
    frame_flags flags;
    kwel::network::pixel_format pixel_format;
    kwel::network::pixel_format source_pixel_format;
    signal_info signal;
    signal_eotf eotf;
    kwel::network::primaries primaries;
    kwel::network::fps fps;
    uint8_t reserved_68[12];  // never copied
    double frame_time;        // in frames; the smallest positive normal double means "not set"
    int64_t receive_time;     // microseconds since 1970 UTC, set by the TCP client on arrival
    int64_t reserved_96;
    int32_t reserved_104;
    int32_t reserved_108;
    int64_t buf_size;  // bytes of the audio part; 0 = no audio part
    int64_t frames;    // audio sample frames
    int32_t freq;
    int32_t depth;
    int32_t channels;
    int32_t audio_reserved;
    int64_t reserved_144[2];
    int64_t reserved_160[2];
    metadata_entry metadata[4];
    uint8_t metadata_count;
    uint8_t reserved_1233;
    alignas(8) uint8_t reserved_1240[52];

    // Zeroes the whole record, padding included, then sets the defaults.
    image_header();

    // True when bytes 0 to 14 of magic are "ImageHeader035" and one NUL; byte 15 is not compared.
    bool is_valid_id() const;
    // Copies every field but reserved_68 and the padding, clamping the metadata count and entry sizes.
    void copy_from(const image_header& other);
    // The payload surface of pixel_format 1 to 20; false (outputs untouched) for any other format.
    bool get_surface_size(int& surface_width, int& surface_height, int& element_size) const;
    // Payload bytes when width, height, pixel format and payload size pass the receive limits, else 0.
    uint64_t payload_size() const;
    // All receive limits: the magic, then the payload size above, then the audio size (at most 64 MiB).
    bool passes_receive_limits() const;
};

static_assert(sizeof(image_header) == 1296);
static_assert(alignof(image_header) == 8);
static_assert(offsetof(image_header, magic) == 0);
static_assert(offsetof(image_header, width) == 16);
static_assert(offsetof(image_header, height) == 20);
static_assert(offsetof(image_header, bytes_per_pixel) == 24);
static_assert(offsetof(image_header, reserved_28) == 28);
static_assert(offsetof(image_header, timecode) == 32);
static_assert(offsetof(image_header, flags) == 36);
static_assert(offsetof(image_header, pixel_format) == 40);
static_assert(offsetof(image_header, source_pixel_format) == 44);
static_assert(offsetof(image_header, signal) == 48);
static_assert(offsetof(image_header, eotf) == 56);
static_assert(offsetof(image_header, primaries) == 60);
static_assert(offsetof(image_header, fps) == 64);
static_assert(offsetof(image_header, reserved_68) == 68);
static_assert(offsetof(image_header, frame_time) == 80);
static_assert(offsetof(image_header, receive_time) == 88);
static_assert(offsetof(image_header, reserved_96) == 96);
static_assert(offsetof(image_header, reserved_104) == 104);
static_assert(offsetof(image_header, reserved_108) == 108);
static_assert(offsetof(image_header, buf_size) == 112);
static_assert(offsetof(image_header, frames) == 120);
static_assert(offsetof(image_header, freq) == 128);
static_assert(offsetof(image_header, depth) == 132);
static_assert(offsetof(image_header, channels) == 136);
static_assert(offsetof(image_header, audio_reserved) == 140);
static_assert(offsetof(image_header, reserved_144) == 144);
static_assert(offsetof(image_header, reserved_160) == 160);
static_assert(offsetof(image_header, metadata) == 176);
static_assert(offsetof(image_header, metadata_count) == 1232);
static_assert(offsetof(image_header, reserved_1233) == 1233);
static_assert(offsetof(image_header, reserved_1240) == 1240);

}  // namespace kwel::network
