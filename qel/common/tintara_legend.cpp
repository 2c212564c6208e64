// The level legend: layout, the compact switch, the rows of ticks and labels for every target, and the
// bar, ticks, labels and frame burnt into a CPU RGBA8 buffer.
#include "qel/common/tintara_legend.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "kwel/core/float_conv.h"
#include "kwel/core/logger.h"
#include "kwel/core/string_utils.h"
#include "qel/common/custom_font_loader.h"
#include "qel/common/tintara.h"
#include "qel/common/tintara_legend_targets.h"
#include "qel/common/tintara_scale.h"
#include "qel/common/tintara_table.h"

namespace qel {

namespace {

constexpr float compact_bar_width = 26.0f;
constexpr float full_bar_width = 40.0f;
const glm::vec4 white(1.0f);

int trunc_i(float v) {
    return truncate_clamped(v, -(1 << 30), 1 << 30);
}

// The buffer as the request describes it, or null when it cannot hold its stated pixel size.
std::uint32_t* checked_buffer(const tintara_scale_settings& r) {
    if (!r.to_buffer || !r.buffer) return nullptr;
    const std::uint64_t needed = static_cast<std::uint64_t>(r.buffer_width) * r.buffer_height * 4;
    if (r.buffer_size < needed) {
        kwel::core::log()->error("draw_tintara_scale: buffer of {} bytes is too small for {} x {} pixels",
                                 r.buffer_size, r.buffer_width, r.buffer_height);
        return nullptr;
    }
    return reinterpret_cast<std::uint32_t*>(r.buffer);
}

// One table entry as R, G, B, A bytes.
void entry_bytes(const tintara_scale_settings& r, int entry, std::uint8_t out[4]) {
    if (r.table_packed) {
        const std::uint32_t word = static_cast<const std::uint32_t*>(r.table_data)[entry];
        for (int c = 0; c < 4; ++c) out[c] = static_cast<std::uint8_t>(word >> (24 - 8 * c));
        return;
    }
    const float* rgba = static_cast<const float*>(r.table_data) + 4 * entry;
    for (int c = 0; c < 4; ++c)
        out[c] = static_cast<std::uint8_t>(truncate_clamped(rgba[c] * 255.0f, 0, 255));
}

// The colour bar, entry 1023 in the top row and entry 0 in the bottom row.
void burn_bar(const tintara_scale_settings& r, glm::vec2 rect_min, glm::vec2 rect_max) {
    const int y0 = trunc_i(rect_min.y), y1 = trunc_i(rect_max.y);
    const int x0 = trunc_i(rect_min.x), x1 = trunc_i(rect_max.x);
    const int rows = y1 - y0;
    if (rows <= 0 || x0 >= x1) return;
    // A bar one row high shows the top entry.
    const float span = static_cast<float>(std::max(rows - 1, 1));
    for (int y = std::max(y0, 0); y < std::min<int>(y1, static_cast<int>(r.buffer_height)); ++y) {
        const int k = trunc_i((static_cast<float>(y) - rect_min.y) * 1023.0f / span);
        const int entry = k >= table_size ? 0 : std::min(1023 - k, 1023);
        std::uint8_t rgba[4];
        entry_bytes(r, entry, rgba);
        for (int x = std::max(x0, 0); x < std::min<int>(x1, static_cast<int>(r.buffer_width)); ++x)
            std::memcpy(r.buffer + (static_cast<std::size_t>(y) * r.buffer_width + x) * 4, rgba, 4);
    }
}

}  // namespace

namespace legend {

namespace {
std::atomic<const interface_parts*> g_interface{nullptr};
}  // namespace

const interface_parts* installed_interface() {
    return g_interface.load(std::memory_order_acquire);
}

void install_interface(const interface_parts* parts) {
    g_interface.store(parts, std::memory_order_release);
}

}  // namespace legend

bool tintara::draw_tintara_scale(tintara_settings& settings, const tintara_scale_settings& request) {
    if (!(request.size.x > 0.0f) || !(request.size.y > 0.0f)) return false;
    bool changed = false;

    // Layout: the screen bar, and the bar's rectangle in the buffer.
    glm::vec2 m = request.margins;
    for (int c = 0; c < 2; ++c)
        if (!(m[c] >= 0.0f)) m[c] = default_margins[c];
    const float s = request.scale;
    const float bar_height = request.size.y - 2.0f * m.y;
    bar_min = request.origin + m;
    bar_max = bar_min + glm::vec2(bar_width, bar_height);
    glm::vec2 rect_min(0.0f);
    glm::vec2 rect_max(static_cast<float>(request.buffer_width), static_cast<float>(request.buffer_height));
    if (request.scale_layout) {
        rect_min = s * (request.origin + m);
        rect_max = rect_min + glm::vec2(bar_width * s, request.size.y - 2.0f * m.y * s);
    }

    // The compact switch changes the bar width from here on; the rectangles above keep the old one.
    if (request.compact != compact) {
        compact = request.compact;
        changed = true;
    }
    const float wanted_width = compact ? compact_bar_width : full_bar_width;
    if (bar_width != wanted_width) {
        bar_width = wanted_width;
        changed = true;
    }
    const float bw = request.scale_layout ? bar_width * s : static_cast<float>(request.buffer_width);

    // The on-screen and GPU targets come from the interface library; without it only the buffer is drawn.
    const legend::interface_parts* ui = legend::installed_interface();
    ImDrawList* const draw_list = ui ? request.draw_list : nullptr;
    const bool to_gpu = ui && (request.to_gpu || request.to_gpu_resolved);
    if (!ui && (request.draw_list || request.to_gpu || request.to_gpu_resolved))
        kwel::core::log()->error("draw_tintara_scale: no interface library for the on-screen or GPU legend");

    bool hovered = false;
    if (draw_list && request.editable) changed |= ui->click_to_add(*this, settings, hovered);
    if (ui) ui->clear_overlay(*this);
    if (draw_list) ui->screen_bar(*this, request, hovered);

    std::uint32_t* words = checked_buffer(request);
    cpu_geometry_builder cpu{request.buffer, request.buffer_width, request.buffer_height, 4};
    if (words) {
        if (request.clear_buffer) std::memset(request.buffer, 0, request.buffer_size);
        if (request.table_data) burn_bar(request, rect_min, rect_max);
    }

    // Labels and ticks, one row per entry of the unit's table, at whole percents.
    const scale_values& rows = get_scale_values(static_cast<scale_type>(settings.scale_type));
    const int n = static_cast<int>(rows.size());
    if (font_loader) {
        font_loader->spacing = 2.0f;
        font_loader->scale = request.compact ? 0.3f : 0.5f;
    }
    for (int i = 0; i < n; ++i) {
        const float q = std::trunc(rows[i].first);
        legend::row row;
        row.text = kwel::core::string_utils::string_format_to("{}", rows[i].second);
        row.ys = bar_min.y + (bar_max.y - bar_min.y) * (100.0f - q) / 100.0f;
        const float yb = rect_min.y + (rect_max.y - rect_min.y) * (100.0f - q) / 100.0f;
        glm::vec2 size2(0.0f);
        if (font_loader) {
            font_loader->text_size(row.text, row.size);
            const float base = font_loader->scale;
            font_loader->scale = base * s;
            font_loader->text_size(row.text, size2);
            font_loader->scale = base;
        }
        const bool first = i == 0, last = i == n - 1;
        row.offset = first ? 4.0f : last ? -2.0f - row.size.y : -row.size.y / 2.0f;
        const float offset2 = first ? 4.0f * s : last ? -2.0f * s - size2.y : -size2.y / 2.0f;
        row.ticked = !first && !last;
        row.tick = row.text[0] != '\0' ? 5.0f : 3.0f;

        if (draw_list) ui->screen_row(*this, draw_list, row);
        if (to_gpu) ui->gpu_row(*this, row);
        if (!words) continue;
        if (font_loader && row.text[0] != '\0') {
            const float base = font_loader->scale;
            font_loader->scale = base * s;
            font_loader->print_to_buffer({rect_min.x + bw / 2.0f - size2.x / 2.0f, yb + offset2}, row.text,
                                         0.0f, words, static_cast<int>(request.buffer_width),
                                         static_cast<int>(request.buffer_height));
            font_loader->scale = base;
        }
        if (!row.ticked) continue;
        const int lines = s >= 2.0f ? trunc_i(s + 0.5f) : 1;
        for (int j = 0; j < lines; ++j) {
            const float y = yb + static_cast<float>(j);
            cpu.add_line({rect_min.x, y}, {rect_min.x + s * row.tick, y}, white);
            cpu.add_line({rect_min.x + bw - s * row.tick - 2.0f, y}, {rect_min.x + bw - 2.0f, y}, white);
        }
    }

    if (draw_list && request.editable) changed |= ui->screen_handles(*this, settings, draw_list);

    // Frame: in the buffer two outlines, or one per whole scale step from scale 2 on.
    if (trunc_i(bar_width) != 0 && trunc_i(bar_height) != 0) {
        if (words) {
            const int outlines = s >= 2.0f ? trunc_i(s + 0.5f) : 2;
            for (int k = 0; k < outlines; ++k) {
                const glm::vec2 inset(static_cast<float>(k + 1));
                cpu.add_rect(rect_min + inset, rect_max - inset, white);
            }
        }
        if (to_gpu) ui->gpu_finish(*this, request, bar_height);
    }
    return changed;
}

}  // namespace qel
