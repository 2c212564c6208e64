// The transport's test pattern (byte i of frame n is (i + n) mod 256) and the 64-bit FNV-1a checksum.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tool {

void fill_pattern(unsigned char* data, std::size_t size, uint64_t frame_number);
// True when data holds the pattern of frame_number.
bool matches_pattern(const unsigned char* data, std::size_t size, uint64_t frame_number);
uint64_t fnv1a64(const unsigned char* data, std::size_t size);

}  // namespace tool
