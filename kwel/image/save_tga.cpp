// TGA writer: 24-bit run-length coded true colour, bottom row first, with the TGA 2.0 footer.
#include <glm/vec3.hpp>

#include <vector>

#include "kwel/image/byte_writer.h"
#include "kwel/image/image.h"
#include "kwel/image/image_writing.h"

namespace kwel::image {

namespace {

constexpr size_t max_packet = 127;

void write_pixel(ByteWriter& out, const glm::vec3& p) {
    for (int c = 0; c < 3; ++c) out.write_byte(static_cast<uint8_t>(p[c]));
}

}  // namespace

// Writes the pending pixels, all equal, as one run packet and empties the list.
void flushRLE(ByteWriter& out, std::vector<glm::vec3>& pending) {
    if (pending.empty()) return;
    out.write_byte(static_cast<uint8_t>(0x80 + pending.size() - 1));
    write_pixel(out, pending.front());
    pending.clear();
}

// Writes all pending pixels but the last as one raw packet; the list keeps only `last`.
void flushNonRLE(ByteWriter& out, std::vector<glm::vec3>& pending, const glm::vec3& last) {
    if (pending.size() < 2) return;
    out.write_byte(static_cast<uint8_t>(pending.size() - 2));
    for (size_t i = 0; i + 1 < pending.size(); ++i) write_pixel(out, pending[i]);
    pending.assign(1, last);
}

void encode_rle(ByteWriter& out, const std::vector<uint8_t>& stream, uint16_t width) {
    std::vector<glm::vec3> pending;
    pending.reserve(max_packet);
    bool run = false;
    glm::vec3 previous(0.0f);
    for (size_t o = 0; o + 2 < stream.size(); o += 3) {
        const glm::vec3 p(stream[o], stream[o + 1], stream[o + 2]);
        const bool same = p == previous;
        if (run && !same) {
            flushRLE(out, pending);
            run = false;
        } else if (!run && same) {
            if (!pending.empty()) flushNonRLE(out, pending, pending.back());
            run = true;
        } else if (pending.size() == max_packet || o % width == 0) {
            // A full packet, or (a quirk kept for byte-identical files) a byte offset that is a multiple of
            // the width in pixels, closes the packet.
            if (run)
                flushRLE(out, pending);
            else if (!pending.empty())
                flushNonRLE(out, pending, pending.back());
        }
        pending.push_back(p);
        previous = p;
    }
    if (pending.empty()) return;
    if (run) {
        flushRLE(out, pending);
    } else {
        out.write_byte(static_cast<uint8_t>(pending.size() - 1));
        for (const auto& p : pending) write_pixel(out, p);
    }
}

void image::save_tga(const std::string& path, bool bgr) const {
    check_writable();
    ByteWriter out;
    out.little_endian = true;
    const uint8_t header[12] = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    out.bytes.assign(header, header + sizeof header);
    out.write_ushort(width);
    out.write_ushort(height);
    out.write_byte(24);
    out.write_byte(0);

    std::vector<uint8_t> stream;
    stream.reserve(size_t{3} * width * height);
    const int blue = bgr ? 0 : 2, red = bgr ? 2 : 0;
    for (int y = height - 1; y >= 0; --y) {
        const unsigned char* p = pixels + size_t{channels} * width * y;
        for (uint32_t x = 0; x < width; ++x, p += channels) {
            stream.push_back(p[blue]);
            stream.push_back(p[1]);
            stream.push_back(p[red]);
        }
    }
    encode_rle(out, stream, width);

    out.write_uint(0);
    out.write_uint(0);
    out.write_string("TRUEVISION-XFILE.");
    write_image_file(path, out.bytes.data(), out.bytes.size());
}

}  // namespace kwel::image
