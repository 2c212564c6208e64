// The preset settings editor: opacity, blur, legend form, mode and unit, HDR levels and the custom range,
// and the popup with the options of the stop selected in the legend.
#include <imgui.h>

#include <algorithm>
#include <string>

#include "kwel/core/string_utils.h"
#include "kwel/system/input_targets.h"
#include "qel/common/tintara.h"
#include "qel/common/tintara_legend.h"
#include "qel/common/tintara_scale.h"

namespace qel {

namespace {

// Items separated by NUL, ending in an empty item.
constexpr char k_modes[] = "Luminosity\0HDR\0Saturation\0Saturation (2)\0Hue\0";
// The combo stores the index of the picked item, so the order has to match scale_type: "PQ" is
// item 4, as is scale_type::Pq.
constexpr char k_units[] =
    "IRE\0"
    "8-bit\0"
    "10-bit\0mV\0PQ\0HLG\0";
// The index goes to white_level_nits, which gives 100 for 0, 203 for 1 and 300 for anything else;
// a new level has to be added in both places.
constexpr char k_white_levels[] =
    "100 nits\0"
    "203 nits\0"
    "300 nits\0";

constexpr const char* k_icon_up = "\xef\x8d\x97";       // U+F357
constexpr const char* k_icon_palette = "\xef\x94\xbf";  // U+F53F
constexpr const char* k_icon_down = "\xef\x8d\x94";     // U+F354

constexpr ImGuiColorEditFlags k_compact_colour = ImGuiColorEditFlags_NoInputs;
constexpr ImGuiWindowFlags k_popup_flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                           ImGuiWindowFlags_AlwaysAutoResize;

void mark(const std::string& name) {
    kwel::system::input_targets::mark_last_item(name);
}

// Greys out and disables the controls of its scope.
class disabled_scope {
public:
    // ImGui keeps a stack of disabled states and needs an EndDisabled even after
    // BeginDisabled(false), so the destructor pops without a condition.
    explicit disabled_scope(bool disabled) { ImGui::BeginDisabled(disabled); }
    ~disabled_scope() { ImGui::EndDisabled(); }
    disabled_scope(const disabled_scope&) = delete;
    disabled_scope& operator=(const disabled_scope&) = delete;
};

// A combo over every item of `items`; true when the user picked one, also the one already chosen.
bool combo(const char* label, std::int32_t& value, const char* items) {
    // Stays empty when value is not the index of an item, so the closed combo then shows no text.
    const char* shown = "";
    int count = 0;
    for (const char* item = items; *item; item += std::char_traits<char>::length(item) + 1, ++count)
        if (count == value) shown = item;
    // The frame's rectangle, known before the combo is drawn: once open, the last item is in its list.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    kwel::system::input_targets::mark(
        label, {at.x, at.y, at.x + ImGui::CalcItemWidth(), at.y + ImGui::GetFrameHeight()});
    bool picked = false;
    // EndCombo may be called only after BeginCombo returned true, hence the return here while the
    // list is closed.
    if (!ImGui::BeginCombo(label, shown, ImGuiComboFlags_HeightLargest)) return false;
    int index = 0;
    for (const char* item = items; *item; item += std::char_traits<char>::length(item) + 1, ++index) {
        if (ImGui::Selectable(item, index == value)) {
            value = index;
            picked = true;
        }
        mark(std::string(label) + "/" + item);
    }
    ImGui::EndCombo();
    return picked;
}

// The mode's own unit: PQ for HDR, IRE for the saturation and hue modes; Luminosity keeps the unit.
void apply_mode_unit(tintara_settings& settings) {
    // Runs only after a pick in the mode combo. The unit combo is disabled outside mode 0, so the
    // unit set here stays until the mode is picked again.
    if (settings.mode == hdr_mode)
        settings.scale_type = static_cast<std::int32_t>(scale_type::Pq);
    else if (settings.mode >= 2)
        settings.scale_type = static_cast<std::int32_t>(scale_type::Ire);
}

// The label, colour editor and slider of one end of the custom range.
bool range_end(const tintara_settings& settings, const char* format, const char* colour_id, glm::vec4& rgba,
               const char* slider_id, float& value, float low, float high) {
    // Starts empty because get_scale_value_label leaves the buffer alone for a unit outside 0..5.
    // Labels are cut to seven characters.
    char unit_label[8] = "";
    get_scale_value_label(static_cast<scale_type>(settings.scale_type), value, unit_label, sizeof unit_label);
    ImGui::Text(format, unit_label);
    ImGui::SameLine();
    bool changed = ImGui::ColorEdit4(colour_id, &rgba.x, k_compact_colour);
    mark(colour_id);
    // The slider's own format is empty, so the text above is the only readout; it was made before
    // the slider ran and follows a drag one frame later. The |= form draws the slider even when
    // the colour has just changed.
    changed |= ImGui::SliderFloat(slider_id, &value, low, high, "", ImGuiSliderFlags_AlwaysClamp);
    mark(slider_id);
    return changed;
}

// The icon is part of the ImGui label only; the input targets are marked with the plain text.
const char* popup_label(const char* icon, const char* text) {
    return kwel::core::string_utils::string_format_to("{} {}", icon, text);
}

}  // namespace

// Edits go straight into settings and request, and the result is true when a control reported a
// change in this frame. The popup comes last, placed from the bar geometry and from its own size
// as stored by the previous call.
bool tintara::draw_tintara_settings(tintara_settings& settings, tintara_scale_settings& request) {
    bool changed = false;
    // Stored as a fraction but shown in percent, so 0.35 appears as 35%. The copy is written back
    // only on an edit, which keeps rounding from shifting an untouched value.
    float opacity = settings.opacity * 100.0f;
    if (ImGui::SliderFloat("Opacity", &opacity, 0.0f, 100.0f, "%.0f%%")) {
        settings.opacity = opacity / 100.0f;
        changed = true;
    }
    mark("Opacity");
    // The value is the half-width of the box in apply_blur: 45 averages 91 table entries, and 0
    // skips the blur.
    changed |= ImGui::SliderInt("Blur", &settings.blur, 0, 45, "%d");
    mark("Blur");
    changed |= ImGui::Checkbox("Compact legend", &request.compact);
    mark("Compact legend");

    if (combo("Mode", settings.mode, k_modes)) {
        apply_mode_unit(settings);
        changed = true;
    }
    {
        disabled_scope off(settings.mode != 0);
        changed |= combo("Unit", settings.scale_type, k_units);
    }
    {
        disabled_scope off(settings.mode != hdr_mode);
        changed |=
            ImGui::SliderFloat("Mastering level", &settings.mastering_level, 1000.0f, 10000.0f, "%.0f nits");
        mark("Mastering level");
        changed |= combo("White level", settings.white_level_idx, k_white_levels);
    }

    ImGui::Separator();
    changed |= ImGui::Checkbox("Custom range", &settings.use_custom_range);
    mark("Custom range");
    if (settings.use_custom_range) {
        // Each slider is bounded by the other end: with a range of 20 to 60, the minimum moves in
        // 0..60 and the maximum in 20..100. The ends can meet but not cross, and
        // apply_custom_range paints nothing once they fall on the same entry.
        changed |= range_end(settings, "Minimum %s", "##min_colour", settings.custom_min_rgba, "##Min",
                             settings.custom_min, 0.0f, settings.custom_max);
        changed |= range_end(settings, "Maximum %s", "##max_colour", settings.custom_max_rgba, "##Max",
                             settings.custom_max, settings.custom_min, 100.0f);
    }

    std::vector<indicator_data>& stops = current_indicators(settings);
    // The size test also catches an empty list and an index left over from a longer one, before
    // stops[i] is read.
    if (!request.editable || selected_stop < 0 || static_cast<std::size_t>(selected_stop) >= stops.size())
        return changed;

    const std::size_t i = static_cast<std::size_t>(selected_stop);
    indicator_data& stop = stops[i];
    const bool hdr = settings.mode == hdr_mode;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float x = bar_max.x + handle_size + 40.0f;
    // Position 100 lies at the top of the bar and 0 at the bottom: with the bar from y = 100 to
    // 500, a stop at 75 gives 100 + 25 * 400 / 100 = 200. The minimum keeps the popup 4 pixels
    // above the viewport's lower edge.
    const float y = std::min(bar_min.y + (100.0f - stop.pos) * (bar_max.y - bar_min.y) / 100.0f,
                             viewport->Pos.y + viewport->Size.y - popup_size.y - 4.0f);
    ImGui::SetNextWindowPos(ImVec2(x, y));
    bool popup_changed = false;
    if (ImGui::Begin("Stop options", nullptr, k_popup_flags)) {
        // The segment above belongs to this stop and stops[i + 1], so the last stop has no such
        // options.
        if (i + 1 < stops.size()) {
            if (!hdr) {
                if (ImGui::Checkbox(popup_label(k_icon_up, "Grey above"), &stop.grayscale_up)) {
                    // stop_entry paints a segment grey when either of its two stops asks for it.
                    // Both flags must change together, or unticking one side would leave the
                    // segment grey.
                    stops[i + 1].grayscale_down = stop.grayscale_up;
                    popup_changed = true;
                }
                mark("Grey above");
            }
            // Not mirrored to the neighbour, because the two flat flags differ: sharp_up fills the
            // segment with the lower stop's colour, sharp_down with the upper stop's, and sharp_up
            // wins if both are set.
            popup_changed |= ImGui::Checkbox(popup_label(k_icon_up, "Flat above"), &stop.sharp_up);
            mark("Flat above");
        }
        popup_changed |=
            ImGui::ColorEdit4(popup_label(k_icon_palette, "Colour"), &stop.rgba.x, k_compact_colour);
        mark("Colour");
        if (i > 0) {
            popup_changed |= ImGui::Checkbox(popup_label(k_icon_down, "Flat below"), &stop.sharp_down);
            mark("Flat below");
            if (!hdr) {
                if (ImGui::Checkbox(popup_label(k_icon_down, "Grey below"), &stop.grayscale_down)) {
                    stops[i - 1].grayscale_up = stop.grayscale_down;
                    popup_changed = true;
                }
                mark("Grey below");
            }
        }
    }
    changed |= popup_changed;
    // Size and hover state refer to the current window, so both are read before End, which is
    // called whatever Begin returned.
    const ImVec2 size = ImGui::GetWindowSize();
    popup_size = {size.x, size.y};
    popup_hovered = ImGui::IsWindowHovered() || changed;
    ImGui::End();
    return changed;
}

}  // namespace qel
