// Header readers of PNM and Radiance HDR: sizes written as decimal text.
#include <cstring>
#include <string>

#include "kwel/image/picture_headers.h"

namespace kwel::image {

namespace {

bool is_space(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// A decimal number of at most 10 digits at `pos`, advancing past it.
bool read_number(const uint8_t* data, size_t size, size_t& pos, uint64_t& value) {
    const size_t start = pos;
    value = 0;
    while (pos < size && is_digit(data[pos]) && pos - start < 10) value = value * 10 + (data[pos++] - '0');
    return pos > start && (pos == size || !is_digit(data[pos]));
}

// Steps over white space and "#" comments up to the next token.
void skip_space_and_comments(const uint8_t* data, size_t size, size_t& pos) {
    while (pos < size) {
        if (data[pos] == '#') {
            while (pos < size && data[pos] != '\n') ++pos;
        } else if (is_space(data[pos])) {
            ++pos;
        } else {
            return;
        }
    }
}

bool refuse(std::string& why, const char* reason) {
    why = reason;
    return false;
}

}  // namespace

bool read_pnm_header(const uint8_t* data, size_t size, header_fields& fields, std::string& why) {
    // "P1" to "P6" (bitmaps, grey maps, pixmaps) or "PF"/"Pf" (float), then width and height.
    size_t pos = 2;
    skip_space_and_comments(data, size, pos);
    if (!read_number(data, size, pos, fields.width)) return refuse(why, "PNM header without its width");
    skip_space_and_comments(data, size, pos);
    if (!read_number(data, size, pos, fields.height)) return refuse(why, "PNM header without its height");
    if (fields.width == 0 || fields.height == 0) return refuse(why, "PNM declares no pixels");
    fields.float_samples = data[1] == 'F' || data[1] == 'f';
    return true;
}

bool read_hdr_header(const uint8_t* data, size_t size, header_fields& fields, std::string& why) {
    // Lines of text up to an empty one, then the resolution line, e.g. "-Y 480 +X 640".
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    while (end && end + 1 < data + size && end[1] != '\n')
        end = static_cast<const uint8_t*>(
            std::memchr(end + 1, '\n', static_cast<size_t>(data + size - end - 1)));
    if (!end || end + 1 >= data + size) return refuse(why, "Radiance header without its end");
    size_t pos = static_cast<size_t>(end - data) + 2;
    bool have_x = false, have_y = false;
    for (int axis = 0; axis < 2; ++axis) {
        if (pos + 2 >= size || (data[pos] != '+' && data[pos] != '-') || data[pos + 2] != ' ')
            return refuse(why, "Radiance resolution line unreadable");
        const uint8_t name = data[pos + 1];
        pos += 3;
        uint64_t value = 0;
        if (!read_number(data, size, pos, value)) return refuse(why, "Radiance resolution line unreadable");
        if (name == 'X' && !have_x) {
            fields.width = value;
            have_x = true;
        } else if (name == 'Y' && !have_y) {
            fields.height = value;
            have_y = true;
        } else {
            return refuse(why, "Radiance resolution line unreadable");
        }
        if (axis == 0 && (pos >= size || data[pos++] != ' '))
            return refuse(why, "Radiance resolution line unreadable");
    }
    if (fields.width == 0 || fields.height == 0) return refuse(why, "Radiance picture declares no pixels");
    fields.float_samples = true;
    return true;
}

}  // namespace kwel::image
