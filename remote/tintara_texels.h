// The colour-coding program's texel form: RGBA8 pixels coded straight to 8-bit texels, eight at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel::shaders {

// The float table as the program samples it: entry i's red, green, blue and alpha at rgba + i * pitch.
struct float_table {
    const float* rgba = nullptr;
    std::size_t pitch = 4;  // floats from one entry to the next
    int entries = 0;        // at least 2
};

// Texel-record marks. Every coded texel has alpha 255, so these (alpha 0) cannot be mistaken for one.
constexpr std::uint32_t k_texel_unchanged = 0;  // the pixel keeps its colour, with alpha 255
constexpr std::uint32_t k_texel_computed = 1;   // the float arithmetic decides
constexpr std::uint32_t k_texel_finer = 2;      // the eighth's pieces have records of their own

// What a pixel codes to where that needs no float arithmetic, for each eighth of the table position
// between two neighbouring entries: record e * k_texel_record_columns + s covers the positions x (the
// level times the entry count, less a half) from e + s / 8 up to the next eighth. At opacity 1 with both
// alphas 1 the coded colour is the table's sample itself; where each channel byte changes by at most one
// across the eighth, `base` is the texel with each channel at its lesser byte, and the channel is one more
// where the position's float bits p satisfy (p ^ (above >> 31)) > above: `above` is t - 1 for a byte that
// rises at position bits t, ~t for one that falls there, and INT32_MAX for one that stays. An eighth where
// a byte changes by more (a steep ramp or a jump) is split into k_texel_pieces pieces, whose records
// follow the eighths' from index above[0] on (base k_texel_finer). Both alphas 0 (or opacity 0) leave the
// pixel unchanged (base k_texel_unchanged); anything else is k_texel_computed.
constexpr int k_texel_record_columns = 8;
constexpr int k_texel_pieces = 64;  // a multiple of k_texel_record_columns
struct alignas(16) texel_record {
    std::uint32_t base;
    std::int32_t above[3];  // red, green, blue
};
static_assert(sizeof(texel_record) == 16);

// The records of a table of `entries` (at least 2) entries at an opacity: (entries - 1) rows of
// k_texel_record_columns, then the pieces of the split eighths, a whole number of rows.
std::vector<texel_record> make_texel_records(const float* rgba, int entries, float opacity);

// Codes count RGBA8 pixels into count texels (RGBA byte order, or BGRA when bgra is set): exactly the
// bytes that the program's float results would be stored as. records (record_count of them) is
// make_texel_records's result for this table and opacity.
void code_texels(const std::uint8_t* pixels, int count, const float_table& table, const texel_record* records,
                 std::size_t record_count, std::int32_t processing_mode, float opacity, bool bgra,
                 std::uint8_t* out);

// A float colour channel stored as an 8-bit unorm: clamped to 0..1 (NaN gives 0), rounded half up.
inline std::uint8_t unorm8_of(float v) {
    const float clamped = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    return static_cast<std::uint8_t>(static_cast<int>(static_cast<double>(clamped * 255.0f) + 0.5));
}

}  // namespace qel::shaders
