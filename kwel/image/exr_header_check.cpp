// Walks OpenEXR headers: magic, version, then per header "name\0type\0<int32 size><value>" up to a zero byte.
#include "kwel/image/exr_header_check.h"

#include <algorithm>
#include <cstring>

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

// Steps over one header up to its terminating zero byte; `empty` when that byte came first (the end of a
// multi-part file's header list).
bool skip_header(const uint8_t* data, size_t size, size_t& pos, bool& empty) {
    for (bool first = true;; first = false) {
        bool no_name = false, no_type = false;
        if (pos >= size || !skip_name(data, size, pos, no_name)) return false;
        if (no_name) {
            empty = first;
            return true;
        }
        if (pos >= size || !skip_name(data, size, pos, no_type) || no_type || size - pos < 4) return false;
        const int32_t value_size = static_cast<int32_t>(read_le32(data + pos));
        pos += 4;
        if (value_size < 0 || static_cast<size_t>(value_size) > size - pos) return false;
        pos += static_cast<size_t>(value_size);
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

}  // namespace kwel::image
