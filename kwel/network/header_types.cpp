// Names, descriptions and validity of the frame header's enumerations, and the timecode texts.
#include "kwel/network/header_types.h"

#include <cstring>
#include <string>

#include "kwel/core/conv.h"
#include "kwel/core/string_utils.h"

namespace kwel::network {

// Turns the frame header's enumerations into names and display texts, checks and parses them, and
// converts timecodes to and from text. Every enumeration has one constant table whose rows pair a
// value with its name and an optional description, and four small helpers scan that table. Two
// macros then generate the public functions on top of the helpers, so the tables alone decide
// which values are valid and which names parse. The names and descriptions returned are string
// literals that live as long as the program, unlike the text from timecode::to_string.
const signal_info signal_info::rec709_full{color_space::rec709, signal_range::full};
const signal_info signal_info::rec709_video{color_space::rec709, signal_range::video};
const signal_info signal_info::ccir601_full{color_space::ccir601, signal_range::full};
const signal_info signal_info::ccir601_video{color_space::ccir601, signal_range::video};
const signal_info signal_info::rec2020_full{color_space::rec2020, signal_range::full};
const signal_info signal_info::rec2020_video{color_space::rec2020, signal_range::video};

namespace {

template <typename E>
struct entry {
    E value;
    // Must be non-null and distinct within its table: parse passes it to strcmp and takes the
    // first match.
    const char* name;
    // Null where an enumeration has no display text; desc_of then falls back to k_unknown.
    const char* desc;
};

// Fallback for descriptions only. A failed name lookup gives "" instead, which keeps it distinct
// from a listed enumerator that is itself named "Unknown".
constexpr const char* k_unknown = "Unknown";

// Linear scan that compares whole values, so row order and gaps in the numbering don't matter. The
// result points into the static table, or is null when no row matches; N is deduced, so a table
// can grow without other edits.
template <typename E, std::size_t N>
const entry<E>* find(const entry<E> (&table)[N], E value) {
    for (const auto& item : table)
        if (item.value == value) return &item;
    return nullptr;
}

template <typename E, std::size_t N>
const char* name_of(const entry<E> (&table)[N], E value) {
    const auto* item = find(table, value);
    return item ? item->name : "";
}

template <typename E, std::size_t N>
const char* desc_of(const entry<E> (&table)[N], E value) {
    const auto* item = find(table, value);
    // Two misses end in the same text: a value with no row, and a row whose desc is null.
    return item && item->desc ? item->desc : k_unknown;
}

// Matches the name column, never the description: "V210" parses, "YCbCr 4:2:2 10bit V210" does
// not. The output is written only on a match, so a caller may preload it with a default.
template <typename E, std::size_t N>
bool parse(const entry<E> (&table)[N], const char* text, E& value) {
    if (text == nullptr) return false;
    for (const auto& item : table) {
        if (std::strcmp(item.name, text) == 0) {
            value = item.value;
            return true;
        }
    }
    return false;
}

using pf = pixel_format;
// A new enumerator needs a row here, or pixel_format_is_valid rejects it. Descriptions repeat
// (RGB8U and BGR8U share one), so they can't identify a format. Unknown has a row and therefore
// counts as valid, although image_header finds no surface size for it.
constexpr entry<pf> k_pixel_formats[] = {
    {pf::Unknown, "Unknown", "Unknown"},
    {pf::RGB8U, "RGB8U", "RGB 8bit"},
    {pf::BGR8U, "BGR8U", "RGB 8bit"},
    {pf::BGRA_2_10_10_10, "BGRA_2_10_10_10", "RGB 4:4:4 10bit"},
    {pf::RGBA_10_10_10_2, "RGBA_10_10_10_2", "RGB 4:4:4 10bit"},
    {pf::V210, "V210", "YCbCr 4:2:2 10bit V210"},
    {pf::UYVY, "UYVY", "YCbCr 4:2:2 8bit UYVY"},
    {pf::BGRA_32F, "BGRA_32F", "RGB 4:4:4 32bit"},
    {pf::R12B, "R12B", "RGB 4:4:4 12bit"},
    {pf::NV12, "NV12", "YCbCr 4:2:0 8bit NV12"},
    {pf::P216, "P216", "YCbCr 4:2:2 16bit P216"},
    {pf::YUV444P, "YUV444P", "YCbCr 4:4:4 8bit Planar"},
    {pf::YUV420P, "YUV420P", "YCbCr 4:2:0 8bit Planar"},
    {pf::YUV420P10LE, "YUV420P10LE", "YCbCr 4:2:0 10bit Planar LE"},
    {pf::YUV422P, "YUV422P", "YCbCr 4:2:2 8bit Planar"},
    {pf::YUV422P10LE, "YUV422P10LE", "YCbCr 4:2:2 10bit Planar LE"},
    {pf::YUY2, "YUY2", "YCbCr 4:2:2 8bit YUY2"},
    {pf::RGBA16, "RGBA16", "RGBA 4:4:4 16bit"},
    {pf::RGBA32, "RGBA32", "RGBA 4:4:4 32bit float"},
    {pf::P010, "P010", "YCbCr 4:2:0 10bit P010"},
    {pf::YUV444, "YUV444", "YCbCr 4:4:4 Interleaved"},
    {pf::AJA_RGB12P, "AJA_RGB12P", "AJA RGB 4:4:4 12bit Packed"},
};

using ff = frame_flags;
// Rows exist for zero and single bits only. A combination such as flip_y | flip_rgb (1 | 4 = 5)
// matches none, so it is not valid by this table and its name is "". Test combined flags with
// has_flag instead.
constexpr entry<ff> k_frame_flags[] = {
    {ff::none, "none", nullptr},
    {ff::flip_y, "flip_y", nullptr},
    {ff::do_not_sync, "do_not_sync", nullptr},
    {ff::flip_rgb, "flip_rgb", nullptr},
    {ff::flip_rgba, "flip_rgba", nullptr},
    {ff::downsampled, "downsampled", nullptr},
    {ff::sdi_signal, "sdi_signal", nullptr},
    {ff::interlaced_tt, "interlaced_tt", nullptr},
    {ff::interlaced_bt, "interlaced_bt", nullptr},
    {ff::watchdog, "watchdog", nullptr},
    {ff::rotate_90_cw, "rotate_90_cw", nullptr},
    {ff::rotate_90_ccw, "rotate_90_ccw", nullptr},
    {ff::stereo_sbs, "stereo_sbs", nullptr},
    {ff::stereo_left, "stereo_left", nullptr},
    {ff::stereo_right, "stereo_right", nullptr},
    {ff::recording_triggered, "recording_triggered", nullptr},
};

constexpr entry<color_space> k_color_spaces[] = {
    {color_space::unknown, "unknown", "Unknown"},
    {color_space::ccir601, "ccir601", "CCIR.601"},
    {color_space::rec709, "rec709", "REC.709"},
    {color_space::rec2020, "rec2020", "REC.2020"},
};

// Without descriptions, and accordingly no _desc function is generated for this enumeration.
constexpr entry<signal_range> k_signal_ranges[] = {
    {signal_range::full, "full", nullptr},
    {signal_range::video, "video", nullptr},
};

using eotf = signal_eotf;
constexpr entry<eotf> k_eotfs[] = {
    {eotf::Bt709, "Bt709", "BT709"},
    {eotf::Gamma22, "Gamma22", "Gamma 2.2"},
    {eotf::Gamma28, "Gamma28", "Gamma 2.8"},
    {eotf::Linear, "Linear", "Linear"},
    {eotf::Log, "Log", "Log"},
    {eotf::sRgb, "sRgb", "sRGB"},
    {eotf::Bt2020, "Bt2020", "BT2020"},
    {eotf::St2084, "St2084", "PQ (ST2084)"},
    {eotf::Hlg, "Hlg", "HLG"},
    {eotf::Unknown, "Unknown", "Unknown"},
};

using prim = primaries;
// The value 3 has no row, so primaries_is_valid rejects it, while unknown (-1) is accepted.
constexpr entry<prim> k_primaries[] = {
    {prim::unknown, "unknown", "Unknown"},   {prim::ccir601, "ccir601", "CCIR.601"},
    {prim::rec709, "rec709", "REC.709"},     {prim::rec2020, "rec2020", "REC.2020"},
    {prim::p3_dci, "p3_dci", "P3 DCI"},      {prim::p3_d60, "p3_d60", "P3 D60"},
    {prim::p3_d65, "p3_d65", "P3 D65"},      {prim::aces_cc, "aces_cc", "ACEScc"},
    {prim::aces_cct, "aces_cct", "ACEScct"}, {prim::davinci_wg, "davinci_wg", "DaVinci WG"},
};

// The descriptions are display text for the rate; fps_none reads "0". The last two rows are not
// rates but are still valid values.
constexpr entry<fps> k_fps[] = {
    {fps::fps_none, "fps_none", "0"},       {fps::fps_23_98, "fps_23_98", "23.98"},
    {fps::fps_24, "fps_24", "24"},          {fps::fps_25, "fps_25", "25"},
    {fps::fps_29_97, "fps_29_97", "29.97"}, {fps::fps_30, "fps_30", "30"},
    {fps::fps_50, "fps_50", "50"},          {fps::fps_59_94, "fps_59_94", "59.94"},
    {fps::fps_60, "fps_60", "60"},          {fps::fps_override, "fps_override", "override"},
    {fps::fps_max, "fps_max", "max"},
};

constexpr entry<bit_depth> k_bit_depths[] = {
    {bit_depth::depth_none, "depth_none", "none"},    {bit_depth::depth_8bit, "depth_8bit", "8bit"},
    {bit_depth::depth_10bit, "depth_10bit", "10bit"}, {bit_depth::depth_12bit, "depth_12bit", "12bit"},
    {bit_depth::depth_16bit, "depth_16bit", "16bit"}, {bit_depth::depth_32bit, "depth_32bit", "32bit"},
};

}  // namespace

// Generates the three functions that every enumeration gets. The type name is pasted into the
// function names, so it must be the plain enumerator type name that the header declares, without a
// namespace.
#define KWEL_NETWORK_ENUM_TEXT(type, table)               \
    bool type##_is_valid(type value) {                    \
        return find(table, value) != nullptr;             \
    }                                                     \
    const char* type##_to_str(type value) {               \
        return name_of(table, value);                     \
    }                                                     \
    bool type##_from_str(const char* text, type& value) { \
        return parse(table, text, value);                 \
    }
// Kept apart from the macro above because a table whose desc column is all null would answer
// "Unknown" for every value.
#define KWEL_NETWORK_ENUM_DESC(type, table) \
    const char* type##_desc(type value) {   \
        return desc_of(table, value);       \
    }

KWEL_NETWORK_ENUM_TEXT(pixel_format, k_pixel_formats)
KWEL_NETWORK_ENUM_DESC(pixel_format, k_pixel_formats)
KWEL_NETWORK_ENUM_TEXT(frame_flags, k_frame_flags)
KWEL_NETWORK_ENUM_TEXT(color_space, k_color_spaces)
KWEL_NETWORK_ENUM_DESC(color_space, k_color_spaces)
KWEL_NETWORK_ENUM_TEXT(signal_range, k_signal_ranges)
KWEL_NETWORK_ENUM_TEXT(signal_eotf, k_eotfs)
KWEL_NETWORK_ENUM_DESC(signal_eotf, k_eotfs)
KWEL_NETWORK_ENUM_TEXT(primaries, k_primaries)
KWEL_NETWORK_ENUM_DESC(primaries, k_primaries)
KWEL_NETWORK_ENUM_TEXT(fps, k_fps)
KWEL_NETWORK_ENUM_DESC(fps, k_fps)
KWEL_NETWORK_ENUM_TEXT(bit_depth, k_bit_depths)
KWEL_NETWORK_ENUM_DESC(bit_depth, k_bit_depths)

#undef KWEL_NETWORK_ENUM_TEXT
#undef KWEL_NETWORK_ENUM_DESC

const char* timecode::to_string() const {
    // The uint8_t fields promote to int, as %02d expects. Two digits is a minimum width: hours = 5
    // prints "05", hours = 200 prints "200".
    return kwel::core::string_utils::string_fmt("%02d:%02d:%02d:%02d", hours, minutes, seconds, frame);
}

// Malformed shapes give the same all-zero result as a real "0:0:0:0", so callers can't tell the
// two apart from the return value.
timecode timecode::from_string(const char* text) {
    using kwel::core::string_utils::split;
    // Null is treated as empty text.
    std::vector<std::string> pieces = split(text ? text : "", ":");
    // Three pieces mean the frame may follow a dot: "1:2:3.4" splits into 1, 2 and "3.4", and the
    // last becomes 3 and 4. "1:2:3" has no dot part and gives zero.
    if (pieces.size() == 3) {
        const auto last = split(pieces[2], ".");
        if (last.size() != 2) return {};
        // The braced list copies the strings before the assignment replaces the vector's contents,
        // so reading pieces on the right is well defined.
        pieces = {pieces[0], pieces[1], last[0], last[1]};
    }
    if (pieces.size() != 4) return {};
    const auto byte = [](const std::string& piece) {
        // Wraps instead of clamping: 300 becomes 44 and -1 becomes 255. Clock ranges are not
        // checked, so 75 minutes stays 75.
        return static_cast<uint8_t>(kwel::core::to<int>(piece) & 0xFF);
    };
    return {byte(pieces[0]), byte(pieces[1]), byte(pieces[2]), byte(pieces[3])};
}

}  // namespace kwel::network
