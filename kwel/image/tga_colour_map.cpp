// TGA colour maps against the file that carries them, and pixel indexes against the map.
#include "kwel/image/tga_colour_map.h"

#include <algorithm>

namespace kwel::image {

namespace {

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool refuse(std::string& why, std::string reason) {
    why = std::move(reason);
    return false;
}

// The first pixel index from `at` that is `entries` or more, walking `pixels` pixels of `index_bytes` each,
// plain or in run-length packets; -1 when there is none among the indexes the bytes hold (a file that ends
// early fails in the decoder, which reads no further either).
int64_t first_index_past(const uint8_t* at, const uint8_t* end, uint64_t pixels, unsigned index_bytes,
                         bool run_length, uint32_t entries) {
    for (uint64_t done = 0; done < pixels;) {
        uint64_t count = pixels - done, stored = count;
        if (run_length) {
            if (at == end) return -1;
            const uint8_t packet = *at++;
            count = std::min<uint64_t>((packet & 0x7Fu) + 1, count);
            stored = packet & 0x80u ? 1 : count;
        }
        for (uint64_t i = 0; i < stored; ++i, at += index_bytes) {
            if (static_cast<size_t>(end - at) < index_bytes) return -1;
            uint32_t index = 0;
            for (unsigned b = 0; b < index_bytes; ++b) index |= uint32_t{at[b]} << (8 * b);
            if (index >= entries) return index;
        }
        done += count;
    }
    return -1;
}

}  // namespace

bool tga_colour_map_fits(const uint8_t* data, size_t size, std::string& why) {
    const uint8_t id_length = data[0], map_type = data[1], type = data[2], depth = data[16];
    const uint16_t first = le16(data + 3), entries = le16(data + 5);
    const uint8_t entry_bits = data[7];
    const bool colour_mapped = type == 1 || type == 9;
    if (map_type == 0) return colour_mapped ? refuse(why, "colour-mapped TGA without a colour map") : true;

    if (entry_bits != 15 && entry_bits != 16 && entry_bits != 24 && entry_bits != 32)
        return refuse(why, "TGA colour map entries of " + std::to_string(entry_bits) + " bits");
    const uint64_t map_at = 18u + id_length, map_end = map_at + uint64_t{entries} * ((entry_bits + 7u) / 8u);
    if (map_end > size)
        return refuse(
            why, "TGA colour map of " + std::to_string(entries) + " entries runs past the end of the file");
    if (!colour_mapped) return true;  // a true-colour picture carries a map it does not use

    if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
        return refuse(why, "colour-mapped TGA of " + std::to_string(depth) + "-bit pixels");
    if (entries == 0) return refuse(why, "TGA colour map of no entries");
    if (uint64_t{first} + entries > uint64_t{1} << depth)
        return refuse(why, "TGA colour map of entries " + std::to_string(first) + " to " +
                               std::to_string(first + entries - 1) + " beyond the indexes of " +
                               std::to_string(depth) + "-bit pixels");
    // The format numbers the stored entries from the first one; the decoder takes an index as the stored
    // entry at that position plus the first's number. The two agree only for maps from entry 0.
    if (first != 0)
        return refuse(why, "TGA colour map starting at entry " + std::to_string(first) + ", not 0");

    const uint64_t pixels = uint64_t{le16(data + 12)} * le16(data + 14);
    const int64_t past =
        first_index_past(data + map_end, data + size, pixels, (depth + 7u) / 8u, type == 9, entries);
    if (past >= 0)
        return refuse(why, "TGA pixel index " + std::to_string(past) + " past its colour map of " +
                               std::to_string(entries) + " entries");
    return true;
}

}  // namespace kwel::image
