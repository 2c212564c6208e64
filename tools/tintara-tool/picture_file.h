// Picture files in tintara-tool: reading through the image library with its reasons, 8-bit samples to write.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "kwel/image/image.h"

namespace tool {

// Reads `path` with the image library. Null when it cannot be read, after printing
// "tintara-tool: <command>: cannot read "<path>": <reason>" on standard error (one line; which readers
// were tried goes to the process log at debug level).
std::unique_ptr<kwel::image::image> load_picture(const std::string& path, const char* command);

// True when the picture holds blue, green, red (the own OpenEXR and 16-bit TIFF readers do).
bool blue_first(const kwel::image::image& picture);

// `count` samples of 16 bits (value / 65535) or 32-bit floats as 8-bit samples by the image library's rule.
void to_8bit_samples(const void* samples, int bits, std::size_t count, unsigned char* out);

}  // namespace tool
