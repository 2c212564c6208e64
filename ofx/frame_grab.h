// Turns one host image into packed 8-bit RGBA rows for the preset editor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qel {

using frame_bytes = std::shared_ptr<std::vector<std::uint8_t>>;

// The element type of a host image.
enum class grab_depth { u8, u16, f32 };

// Largest side and largest RGBA buffer the grab accepts; anything bigger is not a picture.
constexpr int grab_max_side = 32768;
constexpr std::uint64_t grab_max_bytes = std::uint64_t{1} << 30;

// Reads width x height pixels of `components` elements (3 or 4) from `first_row`, the row at the lowest
// address order the host gives (row_bytes apart, which may be padded or negative), into packed RGBA8 rows
// in the same row order. Floats: below 0 gives 0, above 1 gives 255, otherwise round(v * 255), NaN 0;
// 16-bit: round(v * 255 / 65535); a missing alpha is 255. Null, with the reason in `why`, for sizes that
// are not positive or not sane, rows shorter than a pixel row, or an unsupported layout.
frame_bytes grab_rgba8(const void* first_row, std::int64_t row_bytes, int width, int height, int components,
                       grab_depth depth, std::string& why);

}  // namespace qel
