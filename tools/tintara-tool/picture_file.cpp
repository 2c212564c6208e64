// Picture files in tintara-tool: reading through the image library with its reasons, 8-bit samples to write.
#include "picture_file.h"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <cstdint>
#include <cstdio>

#include "scoped_log.h"

namespace tool {

// The library's reasons are held back while the load runs: a reader that fails before another succeeds
// is no reason.
std::unique_ptr<kwel::image::image> load_picture(const std::string& path, const char* command) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
    auto picture = [&] {
        const scoped_log held_back(sink, spdlog::level::warn);
        return std::make_unique<kwel::image::image>(path);
    }();
    if (picture->get_pixels()) return picture;
    std::fprintf(stderr, "tintara-tool: %s: cannot read \"%s\"\n", command, path.c_str());
    for (const auto& line : sink->last_formatted()) std::fprintf(stderr, "  %s", line.c_str());
    return nullptr;
}

bool blue_first(const kwel::image::image& picture) {
    namespace Fmt = kwel::image::ImageFileFormat;
    return picture.bit_depth != 8 && (picture.format == Fmt::exr || picture.format == Fmt::tiff);
}

void to_8bit_samples(const void* samples, int bits, std::size_t count, unsigned char* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const float value = bits == 32 ? static_cast<const float*>(samples)[i]
                                       : static_cast<const std::uint16_t*>(samples)[i] / 65535.0f;
        kwel::image::image::copy_pixel<unsigned char, float>(out[i], value);
    }
}

}  // namespace tool
