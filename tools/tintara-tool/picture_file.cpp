// Picture files in tintara-tool: reading through the image library with its reasons, 8-bit samples to write.
#include "picture_file.h"

#include <spdlog/sinks/ringbuffer_sink.h>
#include <cstdint>
#include <cstdio>

#include "input_file.h"
#include "kwel/core/logger.h"

#include "scoped_log.h"

namespace tool {

// The library's lines are held back while the load runs: a reader that fails before another succeeds is no
// reason, and which readers were tried goes to the process log at debug level, not to the user.
std::unique_ptr<kwel::image::image> load_picture(const std::string& path, const char* command) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
    auto picture = [&] {
        const scoped_log held_back(sink, spdlog::level::debug);
        return std::make_unique<kwel::image::image>(path);
    }();
    if (picture->get_pixels()) return picture;
    const auto held = sink->last_formatted();
    for (const auto& line : held) kwel::core::log()->debug("{}: {}", command, plain_reason(line));
    // The file's own reader, when one took the file and refused it, says why (a truncated strip, a
    // picture too large for the file); otherwise no reader knew the file.
    std::string reason = input_file_problem(path);
    if (reason.empty() && !held.empty() && held.back().find("trying legacy loaders") == std::string::npos)
        reason = plain_reason(held.back());
    if (reason.empty()) reason = "not a picture file the tool reads";
    std::fprintf(stderr, "tintara-tool: %s: cannot read \"%s\": %s\n", command, path.c_str(), reason.c_str());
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
