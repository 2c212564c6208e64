// The headless presenters: PNG files of every presented frame.
#include <MetalCPU/presenter.hpp>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <stb_image_write.h>

#include "log.hpp"

namespace mtl_cpu {

// Converts level 0 to tightly packed RGBA bytes, row 0 first; an invalid view gives an empty
// vector, which callers can test for.
std::vector<uint8_t> to_rgba8(const TextureView& image) {
    if (!image.valid()) return {};
    const TextureView::Level& l = image.levels[0];
    std::vector<uint8_t> out(static_cast<size_t>(l.width) * l.height * 4);
    for (uint32_t y = 0; y < l.height; ++y) {
        for (uint32_t x = 0; x < l.width; ++x) {
            const float4 c = image.read(x, y);
            for (int i = 0; i < 4; ++i) {
                // NaN is caught first because clamp would let it through to lround. A value of 0.5
                // becomes 127.5 and rounds to 128.
                const float v = std::isnan(c[i]) ? 0.0f : std::clamp(c[i], 0.0f, 1.0f);
                out[(static_cast<size_t>(y) * l.width + x) * 4 + i] =
                    static_cast<uint8_t>(std::lround(v * 255.0f));
            }
        }
    }
    return out;
}

bool write_png(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    // The size check comes first, so the encoder never reads past the end of rgba; a zero
    // dimension also fails and is logged.
    if (width == 0 || height == 0 || rgba.size() < static_cast<size_t>(width) * height * 4 ||
        !stbi_write_png(path.c_str(), static_cast<int>(width), static_cast<int>(height), 4, rgba.data(),
                        static_cast<int>(width * 4))) {
        log()->error("write_png: cannot write {} ({}x{})", path, width, height);
        return false;
    }
    return true;
}

PngPresenter::PngPresenter(std::string folder, std::string prefix)
    : m_folder(std::move(folder)), m_prefix(std::move(prefix)) {}

void PngPresenter::present(const TextureView& image) {
    if (!image.valid()) return;
    // Invalid images return before this and use up no number, while a failed write still does,
    // since write_png's result is ignored.
    const uint64_t n = m_frames++;
    write_png(fmt::format("{}/{}_{}.png", m_folder, m_prefix, n), image.levels[0].width,
              image.levels[0].height, to_rgba8(image));
}

}  // namespace mtl_cpu
