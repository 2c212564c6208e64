// Walks a JPEG stream's markers up to its first scan: segments are "FF xx <big-endian length> <bytes>".
#include "kwel/image/jpeg_frame.h"

#include <algorithm>

namespace kwel::image {

namespace {

// Gathers what is needed to size a JPEG decode without running a decoder. read_jpeg_frame steps
// from marker to marker, has read_frame_segment fill the frame from the start-of-frame segment,
// and finishes at the first scan header, which settles multi_scan. jpeg_coefficient_bytes then
// works from the frame's fields alone, so it serves equally for a frame filled in by a caller.
uint16_t read_be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Start-of-frame markers: C0 to CF except DHT (C4), JPG (C8) and DAC (CC).
bool is_frame_marker(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool is_progressive(uint8_t marker) {
    return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

// Fills the frame from an SOF segment's bytes (after its length field).
bool read_frame_segment(const uint8_t* p, size_t length, uint8_t marker, jpeg_frame& frame) {
    // Six fixed bytes come first, the last being the component count, and each component adds
    // three: a frame of 3 components needs 15 bytes.
    if (length < 6) return false;
    frame.height = read_be16(p + 1);
    frame.width = read_be16(p + 3);
    frame.components = p[5];
    if (frame.width == 0 || frame.height == 0 || frame.components < 1 ||
        frame.components > jpeg_frame::k_max_components || length < 6 + size_t{3} * frame.components)
        return false;
    for (int c = 0; c < frame.components; ++c) {
        // Both factors share the component's second byte, horizontal in the high half: 0x21 means
        // 2 across and 1 down.
        const uint8_t factors = p[6 + 3 * c + 1];
        frame.h_sampling[c] = factors >> 4;
        frame.v_sampling[c] = factors & 0x0F;
        if (frame.h_sampling[c] < 1 || frame.h_sampling[c] > 4 || frame.v_sampling[c] < 1 ||
            frame.v_sampling[c] > 4)
            return false;
    }
    frame.multi_scan = is_progressive(marker);
    return true;
}

uint64_t round_up(uint64_t value, uint64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

}  // namespace

bool read_jpeg_frame(const uint8_t* data, size_t size, jpeg_frame& frame) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
    bool have_frame = false;
    size_t pos = 2;
    while (pos + 1 < size) {
        if (data[pos] != 0xFF) return false;
        const uint8_t marker = data[pos + 1];
        pos += 2;
        if (marker == 0xFF) {  // fill byte before a marker
            // Only one byte was fill, so the second 0xFF is read again as the possible start of
            // the marker.
            --pos;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length field
        if (marker == 0xD8 || marker == 0xD9 || pos + 2 > size) return false;
        const size_t length = read_be16(data + pos);
        // The length counts its own two bytes, hence the minimum of 2. The check above keeps size
        // - pos from wrapping.
        if (length < 2 || length > size - pos) return false;
        const uint8_t* segment = data + pos + 2;
        if (is_frame_marker(marker)) {
            if (have_frame || !read_frame_segment(segment, length - 2, marker, frame)) return false;
            have_frame = true;
        } else if (marker == 0xDA) {
            if (!have_frame || length < 3) return false;
            // The scan header opens with its component count: 1 in a frame of 3 means that more
            // scans must follow.
            frame.multi_scan = frame.multi_scan || segment[0] < frame.components;
            return true;
        }
        pos += length;
    }
    return false;
}

uint64_t jpeg_coefficient_bytes(const jpeg_frame& frame) {
    if (!frame.multi_scan) return 0;
    const int components = std::min(frame.components, jpeg_frame::k_max_components);
    uint64_t h_max = 1, v_max = 1;
    for (int c = 0; c < components; ++c) {
        h_max = std::max<uint64_t>(h_max, frame.h_sampling[c]);
        v_max = std::max<uint64_t>(v_max, frame.v_sampling[c]);
    }
    uint64_t bytes = 0;
    for (int c = 0; c < components; ++c) {
        // A factor left at zero counts as 1, since round_up divides by it.
        const uint64_t h = std::max<uint8_t>(frame.h_sampling[c], 1),
                       v = std::max<uint8_t>(frame.v_sampling[c], 1);
        // For 100x50 with factors 2x2, 1x1, 1x1, the first component rounds 13x7 blocks up to 14x8
        // and the others take 7x4 each: 168 blocks, or 21504 bytes.
        const uint64_t blocks_wide = round_up((uint64_t{frame.width} * h + h_max * 8 - 1) / (h_max * 8), h);
        const uint64_t blocks_high = round_up((uint64_t{frame.height} * v + v_max * 8 - 1) / (v_max * 8), v);
        bytes += blocks_wide * blocks_high * 64 * 2;
    }
    return bytes;
}

}  // namespace kwel::image
