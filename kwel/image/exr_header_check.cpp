// Walks OpenEXR headers the way the library reads them: "name\0type\0<int32 size><value>" up to a zero byte.
#include "kwel/image/exr_header_check.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

#include "kwel/image/decode_budget.h"

namespace kwel::image {

namespace {

constexpr uint8_t k_magic[4] = {0x76, 0x2f, 0x31, 0x01};
constexpr uint32_t k_multipart_flag = 0x1000;
// Attribute and type names are at most 31 bytes, or 255 in files with long names.
constexpr size_t k_max_name = 255;

uint32_t read_le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Steps over a zero-terminated name; false when it is too long or runs past the end.
bool skip_name(const uint8_t* data, size_t size, size_t& pos, bool& empty) {
    const void* end = std::memchr(data + pos, 0, std::min(size - pos, k_max_name + 1));
    if (!end) return false;
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(end) - (data + pos));
    empty = length == 0;
    pos += length + 1;
    return true;
}

// Bytes the library reads for a value of a fixed-size type whatever its size field says; 0 for the others.
size_t fixed_value_length(std::string_view type) {
    static constexpr struct {
        std::string_view type;
        size_t length;
    } k_fixed[] = {{"box2i", 16},      {"box2f", 16},   {"chromaticities", 32},
                   {"compression", 1}, {"double", 8},   {"envmap", 1},
                   {"float", 4},       {"int", 4},      {"keycode", 28},
                   {"lineOrder", 1},   {"m33f", 36},    {"m33d", 72},
                   {"m44f", 64},       {"m44d", 128},   {"rational", 8},
                   {"tiledesc", 9},    {"timecode", 8}, {"v2i", 8},
                   {"v2f", 8},         {"v2d", 16},     {"v3i", 12},
                   {"v3f", 12},        {"v3d", 24},     {"deepImageState", 1}};
    for (const auto& f : k_fixed)
        if (f.type == type) return f.length;
    return 0;
}

// The bytes the library reads for one attribute value starting at `value` (`available` bytes left in the
// file), in `length`; false when a length it reads from the value exceeds the bytes left. Channel lists,
// previews and string vectors are read by their contents, fixed-size types by their type, the rest by the
// size field.
bool value_length(std::string_view type, const uint8_t* value, size_t available, size_t declared,
                  size_t& length) {
    if (const size_t fixed = fixed_value_length(type)) {
        length = fixed;
    } else if (type == "chlist") {
        // Channels "name\0" + type, linear flag, 3 reserved bytes and two samplings, up to an empty name.
        length = 0;
        for (bool empty = false; !empty; length += empty ? 0 : 16) {
            if (length >= available || !skip_name(value, available, length, empty)) return false;
        }
    } else if (type == "preview") {
        if (available < 8) return false;
        const uint64_t pixels = uint64_t{read_le32(value)} * read_le32(value + 4);
        if (pixels > (available - 8) / 4) return false;
        length = 8 + pixels * 4;
    } else if (type == "stringvector") {
        // Strings each "<int32 length><bytes>" while fewer than the size field's bytes were read.
        for (length = 0; length < declared;) {
            if (available - length < 4) return false;
            const int32_t string_size = static_cast<int32_t>(read_le32(value + length));
            length += 4;
            if (string_size < 0 || static_cast<size_t>(string_size) > available - length) return false;
            length += static_cast<size_t>(string_size);
        }
    } else {
        length = declared;
    }
    return length <= available;
}

// Bytes per pixel of a channel list's samples ("name\0", int32 type, 12 more bytes each; types 0 unsigned int
// and 2 float take 4 bytes, 1 half 2), up to its empty name. The value was checked by value_length.
uint64_t channel_bytes(const uint8_t* value) {
    uint64_t bytes = 0;
    for (size_t pos = 0; value[pos] != 0;) {
        pos += std::strlen(reinterpret_cast<const char*>(value + pos)) + 1;
        bytes += read_le32(value + pos) == 1 ? 2 : 4;
        pos += 16;
    }
    return bytes;
}

// Notes the attributes that the decoder sizes its buffers from.
void note_layout(std::string_view name, std::string_view type, const uint8_t* value, exr_layout& layout) {
    const auto i32 = [&](size_t at) { return static_cast<int32_t>(read_le32(value + at)); };
    if (name == "dataWindow" && type == "box2i") {
        layout.window = {i32(0), i32(4), i32(8), i32(12)};
    } else if (name == "channels" && type == "chlist") {
        layout.bytes_per_pixel = channel_bytes(value);
    } else if (name == "compression" && type == "compression") {
        layout.compression = value[0];
    } else if (name == "tiles" && type == "tiledesc") {
        layout.tiled = true;
        layout.tile_width = read_le32(value);
        layout.tile_height = read_le32(value + 4);
    }
}

// Steps over one header up to its terminating zero byte; `empty` when that byte came first (the end of a
// multi-part file's header list). The attributes the decoder sizes its buffers from go into `layout` when
// one is given.
bool skip_header(const uint8_t* data, size_t size, size_t& pos, bool& empty, exr_layout* layout = nullptr) {
    for (bool first = true;; first = false) {
        bool no_name = false, no_type = false;
        const size_t name_start = pos;
        if (pos >= size || !skip_name(data, size, pos, no_name)) return false;
        if (no_name) {
            empty = first;
            return true;
        }
        const size_t type_start = pos;
        if (pos >= size || !skip_name(data, size, pos, no_type) || no_type || size - pos < 4) return false;
        const std::string_view name(reinterpret_cast<const char*>(data + name_start),
                                    type_start - name_start - 1);
        const std::string_view type(reinterpret_cast<const char*>(data + type_start), pos - type_start - 1);
        const int32_t value_size = static_cast<int32_t>(read_le32(data + pos));
        pos += 4;
        size_t length = 0;
        if (value_size < 0 || static_cast<size_t>(value_size) > size - pos ||
            !value_length(type, data + pos, size - pos, static_cast<size_t>(value_size), length)) {
            return false;
        }
        if (layout) note_layout(name, type, data + pos, *layout);
        pos += length;
    }
}

}  // namespace

bool is_exr(const uint8_t* data, size_t size) {
    return size >= sizeof k_magic && std::memcmp(data, k_magic, sizeof k_magic) == 0;
}

bool exr_attributes_fit(const uint8_t* data, size_t size) {
    if (!is_exr(data, size) || size < 8) return false;
    const bool multipart = (read_le32(data + 4) & k_multipart_flag) != 0;
    size_t pos = 8;
    bool empty = false;
    if (!multipart) return skip_header(data, size, pos, empty) && !empty;
    for (int parts = 0;; ++parts) {
        if (!skip_header(data, size, pos, empty)) return false;
        if (empty) return parts > 0;
    }
}

bool read_exr_layout(const uint8_t* data, size_t size, exr_layout& layout) {
    if (!is_exr(data, size) || size < 8) return false;
    size_t pos = 8;
    bool empty = false;
    layout = exr_layout();
    return skip_header(data, size, pos, empty, &layout) && !empty &&
           layout.window.max_x >= layout.window.min_x && layout.window.max_y >= layout.window.min_y;
}

uint64_t exr_decoded_bytes(const exr_layout& layout) {
    const uint64_t width = static_cast<uint64_t>(int64_t{layout.window.max_x} - layout.window.min_x + 1);
    const uint64_t height = static_cast<uint64_t>(int64_t{layout.window.max_y} - layout.window.min_y + 1);
    // Scan lines compressed together: 1 uncompressed, RLE and single-line zip; 16 zip and PXR24; 32 PIZ,
    // B44 and DWAA; 256 DWAB and anything newer.
    static constexpr uint64_t k_lines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    const uint64_t lines = layout.compression < std::size(k_lines) ? k_lines[layout.compression] : 256;
    const uint64_t block_pixels =
        layout.tiled ? uint64_t{layout.tile_width} * layout.tile_height : width * std::min(lines, height);
    // A block is held twice, compressed and uncompressed.
    return std::max(saturating_product({width, height, 16}),
                    saturating_product({block_pixels, layout.bytes_per_pixel, 2}));
}

}  // namespace kwel::image
