// Bounded cursor over encoded image bytes: every read past the end throws instead of reading outside.
#pragma once

#include <cstdint>
#include <string>

namespace kwel::image {

class ByteReader {
public:
    ByteReader() = default;
    // Takes the encoded bytes; they must be smaller than 4 GiB (the size is 32-bit).
    explicit ByteReader(std::string data);

    // The byte at position + offset; the position stays.
    uint8_t peek_byte(uint32_t offset) const;
    uint8_t read_byte();
    uint32_t read_uint();
    uint16_t read_ushort();
    // The next n bytes (advancing past them).
    const uint8_t* read_bytes(uint32_t n);
    // Throws unless n bytes are left after the position.
    void require(uint64_t n) const;
    void skip(uint32_t n) { read_bytes(n); }
    // Replaces the bytes; the position returns to 0.
    void replace(std::string data);

    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(bytes.data()); }
    uint32_t remaining() const { return size - position; }

    std::string bytes;
    uint32_t size = 0;
    uint32_t position = 0;
    bool little_endian = true;
};

// Throws the reader's out-of-range error, "ByteReader read past end of buffer".
[[noreturn]] void throw_past_end();

}  // namespace kwel::image
