// Growing byte buffer with 16- and 32-bit writes in either byte order, for the BMP and TGA writers.
#pragma once

#include <cstdint>
#include <vector>

namespace kwel::image {

struct ByteWriter {
    std::vector<uint8_t> bytes;
    bool little_endian = true;

    void write_byte(uint8_t value) { bytes.push_back(value); }
    void write_uint(uint32_t value);
    void write_ushort(uint16_t value);
    // The characters of a zero-terminated text and its zero byte.
    void write_string(const char* text);
};

}  // namespace kwel::image
