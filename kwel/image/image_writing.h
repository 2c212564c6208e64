// Internal pieces of the image writers: the atomic file write and the TGA run-length encoder.
#pragma once

#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kwel/image/byte_writer.h"

namespace kwel::image {

// Replaces the file at `path` with `size` bytes through an atomic write; throws FileException on failure.
void write_image_file(const std::string& path, const void* data, size_t size);

// Appends the run-length packets of a stream of 3-byte pixels; no packet holds more than 127 pixels.
void encode_rle(ByteWriter& out, const std::vector<uint8_t>& stream, uint16_t width);
void flushRLE(ByteWriter& out, std::vector<glm::vec3>& pending);
void flushNonRLE(ByteWriter& out, std::vector<glm::vec3>& pending, const glm::vec3& last);

}  // namespace kwel::image
