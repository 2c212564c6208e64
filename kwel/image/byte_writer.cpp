// Byte-order aware writes of the image writers' byte buffer.
#include "kwel/image/byte_writer.h"

#include <cstring>

namespace kwel::image {

// Appends integers one byte at a time, the shift choosing which goes first: write_ushort(0x1234)
// adds 34 12 when little_endian is set, else 12 34. Text goes in unchanged by that flag.
void ByteWriter::write_uint(uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (little_endian ? 8 * i : 24 - 8 * i)));
}

void ByteWriter::write_ushort(uint16_t value) {
    for (int i = 0; i < 2; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (little_endian ? 8 * i : 8 - 8 * i)));
}

void ByteWriter::write_string(const char* text) {
    bytes.insert(bytes.end(), text, text + std::strlen(text) + 1);
}

}  // namespace kwel::image
