// CPU colour coding of whole buffers and single pixels, and the log encoding over the linear table.
#include "qel/common/tintara_cpu.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kwel/color/color_utils.h"
#include "kwel/core/float_conv.h"
#include "kwel/core/logger.h"
#include "qel/common/tintara.h"
#include "qel/common/tintara_legend.h"
#include "qel/common/tintara_lut.h"
#include "qel/common/tintara_table.h"

namespace qel {

namespace {

// Reads and writes one element type as values 0..1 (or as is for floats).
template <typename T>
struct element;

// Recolours images on the CPU: each pixel's level selects one of 1024 table entries, which is
// blended over the input by the opacity. process_buffer checks the call, reads the preset into an
// engine of its own, builds the table and hands the buffer to code_buffer for its element type.
// There the pixels are coded first and the legend is drawn over the result. process_pixel applies
// the same blend to one float pixel and takes the legend from a ready strip. The log encoding
// built on lin_buf stands apart from this path.
template <>
struct element<std::uint8_t> {
    static float read(std::uint8_t v) { return static_cast<float>(v) / 255.0f; }
    static std::uint8_t write(float v) {
        // The fraction is cut, not rounded: 0.5 becomes 127.5 and is stored as 127.
        return static_cast<std::uint8_t>(truncate_clamped(v * 255.0f, 0, 255));
    }
};

template <>
struct element<std::uint16_t> {
    static float read(std::uint16_t v) { return static_cast<float>(v) / 65535.0f; }
    static std::uint16_t write(float v) {
        return static_cast<std::uint16_t>(truncate_clamped(v * 65535.0f, 0, 65535));
    }
};

template <>
struct element<float> {
    // Floats pass unscaled and unlimited, so inputs above 1 keep their excess in the blend.
    static float read(float v) { return v; }
    static float write(float v) { return v; }
};

// Mixes table colour and input for each pixel. At opacity 0.8, an entry value of 1.0 over an input
// of 0.5 gives 0.8 + 0.1 = 0.9, which is stored as 229 in 8 bits.
template <typename T>
void code_pixels(const T* src, T* dst, std::size_t pixels, int channels, int mode, float opacity,
                 const float* table) {
    using E = element<T>;
    const float keep = 1.0f - opacity;
    for (std::size_t i = 0; i < pixels; ++i) {
        const T* in = src + i * channels;
        T* out = dst + i * channels;
        // All three inputs are read before the first write, so src and dst may be the same buffer.
        const float r = E::read(in[0]), g = E::read(in[1]), b = E::read(in[2]);
        const float* e = table + 4 * cpu_signal_index(mode, r, g, b);
        out[0] = E::write(e[0] * opacity + r * keep);
        out[1] = E::write(e[1] * opacity + g * keep);
        out[2] = E::write(e[2] * opacity + b * keep);
        // The input's own alpha is not read but counted as 1, so opacity 0 gives an opaque pixel.
        if (channels >= 4) out[3] = E::write(e[3] * opacity + keep);
    }
}

// Burns the legend into an RGBA8 picture of the frame and carries the pixels it changed back into dst.
template <typename T>
void burn_legend_converted(tintara& engine, tintara_settings& settings, tintara_scale_settings& request,
                           T* dst, std::size_t pixels, int channels) {
    using E = element<T>;
    std::vector<std::uint8_t> picture(pixels * 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        const T* p = dst + i * channels;
        for (int c = 0; c < 3; ++c) picture[4 * i + c] = element<std::uint8_t>::write(E::read(p[c]));
        picture[4 * i + 3] = channels >= 4 ? element<std::uint8_t>::write(E::read(p[3])) : 255;
    }
    // Kept for comparison, since the drawing call does not report which pixels it touched.
    std::vector<std::uint8_t> before = picture;
    request.buffer = picture.data();
    request.buffer_size = picture.size();
    engine.draw_tintara_scale(settings, request);
    for (std::size_t i = 0; i < pixels; ++i) {
        // Untouched pixels keep their full 16-bit or float value; writing them back from the
        // picture would reduce them to 8-bit steps.
        if (std::memcmp(&picture[4 * i], &before[4 * i], 4) == 0) continue;
        T* p = dst + i * channels;
        for (int c = 0; c < std::min(channels, 4); ++c)
            p[c] = E::write(element<std::uint8_t>::read(picture[4 * i + c]));
    }
}

template <typename T>
void code_buffer(tintara& engine, tintara_settings& settings, const float* table, const void* src, void* dst,
                 int width, int height, int channels) {
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    T* out = static_cast<T*>(dst);
    // Must come before the legend, which is drawn over the coded pixels and would otherwise be
    // overwritten.
    code_pixels(static_cast<const T*>(src), out, pixels, channels, settings.mode, settings.opacity, table);

    tintara_scale_settings request;
    request.origin = glm::vec2(0.0f);
    request.size = glm::vec2(static_cast<float>(width), static_cast<float>(height));
    request.table_data = table;
    request.table_size = 4 * table_size;
    request.table_packed = 0;
    request.editable = false;
    request.to_buffer = true;
    request.scale = 2.0f;
    // The buffer already holds the coded image, and clearing would set it to zero.
    request.clear_buffer = false;
    // Places the bar by margins and scale; without this its rectangle would be the whole buffer.
    request.scale_layout = true;
    request.buffer_width = static_cast<std::uint32_t>(width);
    request.buffer_height = static_cast<std::uint32_t>(height);
    // Decided at compile time because out converts to the request's byte pointer only for this T.
    // RGBA8 is already the legend's layout, so it is drawn in place without a copy.
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        if (channels == 4) {
            request.buffer = out;
            request.buffer_size = pixels * 4;
            engine.draw_tintara_scale(settings, request);
            return;
        }
    }
    burn_legend_converted(engine, settings, request, out, pixels, channels);
}

}  // namespace

// Luma serves both the luminosity and the HDR mode; a mode outside the known ones keeps level 0
// and so selects entry 0.
int cpu_signal_index(int mode, float r, float g, float b) {
    float level = 0.0f;
    if (mode == luminosity_mode || mode == hdr_mode) {
        const glm::vec3& w = kwel::color::color_utils::rec709_coeff;
        level = w.r * r + w.g * g + w.b * b;
    } else if (mode >= saturation_mode && mode <= hue_mode) {
        level = lut_signal(mode, r, g, b);
    }
    // A grey of 0.5 in a luma mode gives 511.5 and selects entry 511.
    return truncate_clamped(level * 1023.0f, 0, 1023);
}

bool tintara::process_buffer(const std::string& preset, const void* src, void* dst, int width, int height,
                             int channels, pixel_format format) {
    const char* refusal = nullptr;
    if (src == nullptr || dst == nullptr)
        refusal = "no buffer";
    else if (width <= 0 || height <= 0 || width > 65536 || height > 65536)
        refusal = "image size out of range";
    else if (channels != 3 && channels != 4)
        refusal = "channels must be 3 or 4";
    else if (format != u8 && format != u16 && format != f32)
        refusal = "unknown pixel format";
    // Every argument check ends here, before the preset is read or dst is written.
    if (refusal) {
        kwel::core::log()->error("tintara::process_buffer: {} ({}x{}, {} channels, format {})", refusal,
                                 width, height, channels, static_cast<int>(format));
        return false;
    }
    tintara engine;
    tintara_settings settings;
    // Fills both the settings and the stop list of their mode, which the table build below selects
    // again by that mode.
    if (!engine.deserialize(preset, settings)) {
        kwel::core::log()->error("tintara::process_buffer: the preset text was refused");
        return false;
    }
    // Needed before the legend is drawn, as labels are printed only when a font loader exists;
    // true keeps the atlas off the GPU.
    engine.init(true);
    std::vector<float> table(4 * table_size);
    engine.process(settings, table.data());
    // The format was checked above, so one of the three cases applies.
    switch (format) {
        case u8:
            code_buffer<std::uint8_t>(engine, settings, table.data(), src, dst, width, height, channels);
            break;
        case u16:
            code_buffer<std::uint16_t>(engine, settings, table.data(), src, dst, width, height, channels);
            break;
        case f32:
            code_buffer<float>(engine, settings, table.data(), src, dst, width, height, channels);
            break;
    }
    engine.release();
    return true;
}

void tintara::process_pixel(const tintara_settings& settings, const tintara_pixel_settings& p) {
    if (!p.src || !p.dst || !p.table) return;
    const float r = p.src[0], g = p.src[1], b = p.src[2];
    const float* e = p.table + 4 * cpu_signal_index(settings.mode, r, g, b);
    const float o = settings.opacity;
    p.dst[0] = e[0] * o + r * (1.0f - o);
    p.dst[1] = e[1] * o + g * (1.0f - o);
    p.dst[2] = e[2] * o + b * (1.0f - o);
    if (p.channels > 3) p.dst[3] = o * e[3] + (1.0f - o);
    // Strict on all sides, so the strip's first column and row are not shown: with strip_x 10 and
    // strip_w 4, only x = 11 to 13 are inside.
    const bool inside = p.strip && p.strip_x < p.x && p.x < p.strip_x + p.strip_w && p.strip_y < p.y &&
                        p.y < p.strip_y + p.strip_h;
    if (!inside) return;
    const std::uint8_t* s =
        p.strip + 4 * (static_cast<std::size_t>(p.x - p.strip_x) +
                       static_cast<std::size_t>(p.strip_w) * static_cast<std::size_t>(p.y - p.strip_y));
    // The strip replaces the blended colour completely; neither the opacity nor the strip's own
    // alpha plays a part.
    for (int c = 0; c < 3; ++c) p.dst[c] = static_cast<float>(s[c]) / 255.0f;
    if (p.channels > 3) p.dst[3] = 1.0f;
}

// Interpolates log2 of the values between anchors, so entry 50 is the geometric mean of entries 0
// and 100, about 0.00667.
const std::array<float, 1024> lin_buf = [] {
    struct anchor {
        int index;
        double value;
    };
    static constexpr anchor anchors[] = {
        {0, 0.0020016}, {100, 0.022257}, {500, 0.26405}, {1000, 6.2024}, {1023, 15.7237}};
    std::array<float, 1024> values{};
    for (std::size_t k = 0; k + 1 < std::size(anchors); ++k) {
        const anchor lo = anchors[k], hi = anchors[k + 1];
        // Both ends are included, so an inner anchor is written by two segments, each time with
        // the anchor's own value.
        for (int i = lo.index; i <= hi.index; ++i) {
            const double t = static_cast<double>(i - lo.index) / (hi.index - lo.index);
            values[static_cast<std::size_t>(i)] =
                static_cast<float>(std::exp2(std::log2(lo.value) * (1.0 - t) + std::log2(hi.value) * t));
        }
    }
    return values;
}();

// The factor 1.4427 is about 1 / ln 2 and turns the natural logarithm into log2. For x = 1 this
// gives about 9.474 / 14 = 0.677.
float lp(float x) {
    const float v = std::log(711.1111f * x) * 1.4427f / 14.0f;
    // Zero gives minus infinity and a negative x gives NaN; both fail the comparison and return 0.
    return v > 0.0f ? std::fmin(v, 1.0f) : 0.0f;
}

float get_lin(float x) {
    const float c = 1023.0f * x;
    const int i = truncate_clamped(c + 0.5f, 0, 1023);
    // There is no entry 1024 to pair with the last one, so from c = 1022.5 upwards the last entry
    // is returned alone.
    if (i == 1023) return lp(lin_buf[1023]);
    const float f = std::clamp(c - static_cast<float>(i), 0.0f, 1.0f);
    // The entries are encoded before they are mixed, so the blend runs between log values, not
    // linear ones.
    const float a = lp(lin_buf[static_cast<std::size_t>(i)]);
    const float b = lp(lin_buf[static_cast<std::size_t>(i) + 1]);
    return (1.0f - f) * a + f * b;
}

}  // namespace qel
