// Bounded reads of encoded image bytes in either byte order.
#include "kwel/image/byte_reader.h"

#include <stdexcept>
#include <utility>

namespace kwel::image {

// Serves integers and runs of bytes from a buffer the reader owns. Each read is checked against
// size before position moves, so one that throws leaves the cursor where it was. The integer reads
// get their bytes from read_bytes() and order them by little_endian.
void throw_past_end() {
    throw std::out_of_range("ByteReader read past end of buffer");
}

ByteReader::ByteReader(std::string data) {
    replace(std::move(data));
}

void ByteReader::replace(std::string data) {
    if (data.size() > UINT32_MAX) throw std::length_error("ByteReader input of 4 GiB or more");
    bytes = std::move(data);
    size = static_cast<uint32_t>(bytes.size());
    position = 0;
}

void ByteReader::require(uint64_t n) const {
    // Added in 64 bits: position 8 plus n 0xFFFFFFFF would wrap to 7 in 32 bits and pass.
    if (uint64_t{position} + n > size) throw_past_end();
}

uint8_t ByteReader::peek_byte(uint32_t offset) const {
    if (uint64_t{position} + offset >= size) throw_past_end();
    return data()[position + offset];
}

uint8_t ByteReader::read_byte() {
    const uint8_t b = peek_byte(0);
    ++position;
    return b;
}

// The pointer leads into bytes, so it is good only until replace() or another change of that
// string.
const uint8_t* ByteReader::read_bytes(uint32_t n) {
    require(n);
    const uint8_t* p = data() + position;
    position += n;
    return p;
}

uint32_t ByteReader::read_uint() {
    const uint8_t* b = read_bytes(4);
    return little_endian ? uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24
                         : uint32_t{b[3]} | uint32_t{b[2]} << 8 | uint32_t{b[1]} << 16 | uint32_t{b[0]} << 24;
}

uint16_t ByteReader::read_ushort() {
    const uint8_t* b = read_bytes(2);
    return static_cast<uint16_t>(little_endian ? b[0] | b[1] << 8 : b[1] | b[0] << 8);
}

}  // namespace kwel::image
