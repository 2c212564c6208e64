// Test pattern and checksum of the transport tools.
#include "frame_pattern.h"

namespace tool {

void fill_pattern(unsigned char* data, std::size_t size, uint64_t frame_number) {
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>((i + frame_number) & 0xFF);
}

bool matches_pattern(const unsigned char* data, std::size_t size, uint64_t frame_number) {
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] != static_cast<unsigned char>((i + frame_number) & 0xFF)) return false;
    return true;
}

uint64_t fnv1a64(const unsigned char* data, std::size_t size) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace tool
