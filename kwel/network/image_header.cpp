// Defaults, copy rule, payload surface and receive limits of the frame header.
#include "kwel/network/image_header.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <iterator>
#include <limits>

namespace kwel::network {

// Fills in a fresh frame header, copies one, works out how many payload bytes its format and
// dimensions imply, and decides whether a received header is acceptable. The acceptance check goes
// through payload_size, which bounds the dimensions before asking get_surface_size for the layout.
// Zero serves as the refusal value throughout that path.
const float image_header::ycbcr_offset_full[3] = {0.0f, -0.5f, -0.5f};
const float image_header::ycbcr_scale_full[3] = {1.0f, 1.0f, 1.0f};
// Fits adding the offset first, then scaling. With 10-bit codes, luma 64 gives 0 and 940 gives
// 876/876 = 1; chroma 64 and 960 give -0.5 and 0.5.
const float image_header::ycbcr_offset_video[3] = {-64.0f / 1023.0f, -512.0f / 1023.0f, -512.0f / 1023.0f};
const float image_header::ycbcr_scale_video[3] = {1023.0f / 876.0f, 1023.0f / 896.0f, 1023.0f / 896.0f};

image_header::image_header() {
    // No indeterminate byte may go on the wire: clear padding and reserved areas first.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    // Everything from here on must follow the memset, which would wipe it. Width and height stay
    // zero, so a default header fails passes_receive_limits until they are set.
    std::memcpy(magic, current_id, sizeof(magic));
    pixel_format = kwel::network::pixel_format::RGB8U;
    source_pixel_format = kwel::network::pixel_format::RGB8U;
    signal = signal_info::rec709_full;
    eotf = signal_eotf::Bt709;
    primaries = kwel::network::primaries::rec709;
    fps = kwel::network::fps::fps_none;
    // DBL_MIN is the smallest positive normal double, not a negative number, so frame_time starts
    // just above zero.
    frame_time = DBL_MIN;
    reserved_144[0] = std::numeric_limits<int64_t>::min();
    reserved_160[0] = std::numeric_limits<int64_t>::min();
}

bool image_header::is_valid_id() const {
    // Only the first 15 bytes count; later bytes of magic may differ.
    return std::memcmp(magic, current_id, 15) == 0;
}

// Copies field by field, so a new header field must be added here or the target keeps its old
// value. The magic is copied unchecked.
void image_header::copy_from(const image_header& other) {
    std::memcpy(magic, other.magic, sizeof(magic));
    width = other.width;
    height = other.height;
    bytes_per_pixel = other.bytes_per_pixel;
    reserved_28 = other.reserved_28;
    timecode = other.timecode;
    flags = other.flags;
    pixel_format = other.pixel_format;
    source_pixel_format = other.source_pixel_format;
    signal = other.signal;
    eotf = other.eotf;
    primaries = other.primaries;
    fps = other.fps;
    frame_time = other.frame_time;
    receive_time = other.receive_time;
    reserved_96 = other.reserved_96;
    reserved_104 = other.reserved_104;
    reserved_108 = other.reserved_108;
    buf_size = other.buf_size;
    frames = other.frames;
    freq = other.freq;
    depth = other.depth;
    channels = other.channels;
    audio_reserved = other.audio_reserved;
    std::copy(std::begin(other.reserved_144), std::end(other.reserved_144), reserved_144);
    std::copy(std::begin(other.reserved_160), std::end(other.reserved_160), reserved_160);
    reserved_1233 = other.reserved_1233;
    std::memcpy(reserved_1240, other.reserved_1240, sizeof(reserved_1240));

    // The clamped count bounds the loop. Target entries beyond it keep their earlier contents.
    metadata_count = std::min<uint8_t>(other.metadata_count, k_max_metadata);
    for (int i = 0; i < metadata_count; ++i) {
        auto& to = metadata[i];
        const auto& from = other.metadata[i];
        to.reserved_a = from.reserved_a;
        to.reserved_b = from.reserved_b;
        to.reserved_c = from.reserved_c;
        to.reserved_d = from.reserved_d;
        // Clamp before the memcpy, which uses the clamped size; a longer entry is cut short.
        to.size = std::min(from.size, k_max_metadata_size);
        std::memcpy(to.data, from.data, to.size);
    }
}

// Gives width and height in elements, and bytes per element; their product is the payload. The
// outputs are untouched when it returns false.
bool image_header::get_surface_size(int& surface_width, int& surface_height, int& element_size) const {
    // 64-bit intermediates: within the receive limits the results equal the 32-bit rule, beyond them
    // nothing overflows.
    const int64_t w = width;
    const int64_t h = height;
    // Luma rows plus half as many for chroma, rounded down: 1080 gives 1620, 5 gives 7.
    const auto h_one_and_half = static_cast<int64_t>(static_cast<float>(height) * 1.5f);
    int64_t sw = w, sh = h, es = 0;
    using pf = kwel::network::pixel_format;
    switch (pixel_format) {
        case pf::RGB8U:
        case pf::BGR8U:
            // Keeps the low three bits: 3 and 4 pass through, 8 becomes 0, which payload_size
            // refuses.
            es = bytes_per_pixel & 7;
            break;
        case pf::BGRA_2_10_10_10:
        case pf::RGBA_10_10_10_2:
            es = 4;
            break;
        case pf::V210:
            // Each started group of 48 pixels takes 128 bytes, counted in 4-byte elements: 1920
            // gives 40 groups, 5120 bytes, 1280 elements.
            sw = ((w + 47) / 48 * 128) / 4, es = 4;
            break;
        case pf::UYVY:
            // One element covers two pixels. Width 1 gives 0, which payload_size refuses.
            sw = w / 2, es = 4;
            break;
        case pf::BGRA_32F:
        case pf::RGBA32:
            es = 16;
            break;
        case pf::R12B:
            // 36 bits per pixel, rounded up to whole 32-bit words: 1920 gives 2160.
            sw = (36 * w + 31) / 32, es = 4;
            break;
        case pf::NV12:
        case pf::YUV420P:
            sh = h_one_and_half, es = 1;
            break;
        case pf::P216:
        case pf::YUV422P10LE:
            sh = 2 * h, es = 2;
            break;
        case pf::YUV444P:
            sh = 3 * h, es = 1;
            break;
        case pf::YUV420P10LE:
        case pf::P010:
            sh = h_one_and_half, es = 2;
            break;
        case pf::YUV422P:
            sh = 2 * h, es = 1;
            break;
        case pf::YUY2:
            es = 2;
            break;
        case pf::RGBA16:
            es = 8;
            break;
        case pf::YUV444:
            sh = 3 * h, es = 2;
            break;
        default:
            // Reached by Unknown, AJA_RGB12P and unlisted values.
            return false;
    }
    surface_width = static_cast<int>(sw);
    surface_height = static_cast<int>(sh);
    element_size = static_cast<int>(es);
    return true;
}

uint64_t image_header::payload_size() const {
    // Must precede get_surface_size, whose results are narrowed to int.
    if (width < 1 || width > k_max_side || height < 1 || height > k_max_side) return 0;
    int sw = 0, sh = 0, es = 0;
    if (!get_surface_size(sw, sh, es)) return 0;
    if (sw == 0 || sh < 1 || es == 0) return 0;
    const uint64_t size = static_cast<uint64_t>(sw) * static_cast<uint64_t>(sh) * static_cast<uint64_t>(es);
    return size <= k_max_payload ? size : 0;
}

bool image_header::passes_receive_limits() const {
    // The cast would turn a negative buf_size into a huge value that fails the bound; zero,
    // meaning no audio bytes, passes.
    return is_valid_id() && payload_size() != 0 && static_cast<uint64_t>(buf_size) <= k_max_audio;
}

}  // namespace kwel::network
