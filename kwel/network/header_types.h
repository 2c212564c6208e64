// Vocabulary of the frame header: wire enumerations, their names and descriptions, and the timecode.
#pragma once

#include <cstdint>

#include "kwel/core/color_space.h"

namespace kwel::network {

// Values travel in the frame header: they must never change.
enum class pixel_format : int32_t {
    Unknown = 0,
    RGB8U = 1,
    BGR8U = 2,
    BGRA_2_10_10_10 = 3,
    RGBA_10_10_10_2 = 4,
    V210 = 5,
    UYVY = 6,
    BGRA_32F = 7,
    R12B = 8,
    NV12 = 9,
    P216 = 10,
    YUV444P = 11,
    YUV420P = 12,
    YUV420P10LE = 13,
    YUV422P = 14,
    YUV422P10LE = 15,
    YUY2 = 16,
    RGBA16 = 17,
    RGBA32 = 18,
    P010 = 19,
    YUV444 = 20,
    AJA_RGB12P = 21,
};

// Bit set; only 0 and the single flags have names.
enum class frame_flags : uint32_t {
    none = 0,
    flip_y = 1,
    do_not_sync = 2,
    flip_rgb = 4,
    flip_rgba = 8,
    downsampled = 16,
    sdi_signal = 32,
    interlaced_tt = 64,
    interlaced_bt = 128,
    watchdog = 256,
    rotate_90_cw = 512,
    rotate_90_ccw = 1024,
    stereo_sbs = 2048,
    stereo_left = 4096,
    stereo_right = 8192,
    recording_triggered = 16384,
};

constexpr frame_flags operator|(frame_flags a, frame_flags b) {
    return static_cast<frame_flags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr frame_flags operator&(frame_flags a, frame_flags b) {
    return static_cast<frame_flags>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}
constexpr frame_flags& operator|=(frame_flags& a, frame_flags b) {
    return a = a | b;
}
// True when any bit of `flag` is set in `flags`.
constexpr bool has_flag(frame_flags flags, frame_flags flag) {
    return (flags & flag) != frame_flags::none;
}

enum class signal_range : int32_t { full = 0, video = 1 };

enum class signal_eotf : int32_t {
    Bt709 = 0,
    Gamma22 = 1,
    Gamma28 = 2,
    Linear = 3,
    Log = 4,
    sRgb = 5,
    Bt2020 = 6,
    St2084 = 7,
    Hlg = 8,
    Unknown = 9,
};

// 3 is not a value.
enum class primaries : int32_t {
    unknown = -1,
    ccir601 = 0,
    rec709 = 1,
    rec2020 = 2,
    p3_dci = 4,
    p3_d60 = 5,
    p3_d65 = 6,
    aces_cc = 7,
    aces_cct = 8,
    davinci_wg = 9,
};

enum class fps : int32_t {
    fps_none = 0,
    fps_23_98 = 1,
    fps_24 = 2,
    fps_25 = 3,
    fps_29_97 = 4,
    fps_30 = 5,
    fps_50 = 6,
    fps_59_94 = 7,
    fps_60 = 8,
    fps_override = 9,
    fps_max = 10,
};

// The value is the number of bits.
enum class bit_depth : int32_t {
    depth_none = 0,
    depth_8bit = 8,
    depth_10bit = 10,
    depth_12bit = 12,
    depth_16bit = 16,
    depth_32bit = 32,
};

// Colour space then signal range, eight bytes on the wire.
struct signal_info {
    kwel::network::color_space color_space;
    signal_range range;

    static const signal_info rec709_full;
    static const signal_info rec709_video;
    static const signal_info ccir601_full;
    static const signal_info ccir601_video;
    static const signal_info rec2020_full;
    static const signal_info rec2020_video;
};
static_assert(sizeof(signal_info) == 8);

// Hours, minutes, seconds, frame: four bytes on the wire.
struct timecode {
    uint8_t hours;
    uint8_t minutes;
    uint8_t seconds;
    uint8_t frame;

    // "hh:mm:ss:ff" in the formatting ring: valid until the ring wraps.
    const char* to_string() const;
    // Parses "h:m:s:f" or "h:m:s.f"; any other shape gives all zero. A piece that is not a whole integer
    // raises kwel::core::conversion_error; each value keeps its low 8 bits.
    static timecode from_string(const char* text);
};
static_assert(sizeof(timecode) == 4);

// Per enumeration: _is_valid (a listed value), _to_str (enumerator name, "" otherwise), _from_str (exact,
// case-sensitive name; the reference is left alone on failure) and _desc (display text, "Unknown" otherwise).
bool pixel_format_is_valid(pixel_format value);
const char* pixel_format_to_str(pixel_format value);
bool pixel_format_from_str(const char* text, pixel_format& value);
const char* pixel_format_desc(pixel_format value);

bool frame_flags_is_valid(frame_flags value);
const char* frame_flags_to_str(frame_flags value);
bool frame_flags_from_str(const char* text, frame_flags& value);

bool color_space_is_valid(color_space value);
const char* color_space_to_str(color_space value);
bool color_space_from_str(const char* text, color_space& value);
const char* color_space_desc(color_space value);

bool signal_range_is_valid(signal_range value);
const char* signal_range_to_str(signal_range value);
bool signal_range_from_str(const char* text, signal_range& value);

bool signal_eotf_is_valid(signal_eotf value);
const char* signal_eotf_to_str(signal_eotf value);
bool signal_eotf_from_str(const char* text, signal_eotf& value);
const char* signal_eotf_desc(signal_eotf value);

bool primaries_is_valid(primaries value);
const char* primaries_to_str(primaries value);
bool primaries_from_str(const char* text, primaries& value);
const char* primaries_desc(primaries value);

bool fps_is_valid(fps value);
const char* fps_to_str(fps value);
bool fps_from_str(const char* text, fps& value);
const char* fps_desc(fps value);

bool bit_depth_is_valid(bit_depth value);
const char* bit_depth_to_str(bit_depth value);
bool bit_depth_from_str(const char* text, bit_depth& value);
const char* bit_depth_desc(bit_depth value);

}  // namespace kwel::network
