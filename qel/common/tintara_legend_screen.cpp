// The legend on screen: the bar in an interface draw list, click-to-add, ticks and labels, and the stop
// handles that move, select and delete stops.
#include <imgui.h>

#include <algorithm>
#include <cstdlib>

#include "kwel/color/transfer_functions.h"
#include "kwel/system/interface_fonts.h"
#include "kwel/system/resource_system.h"
#include "qel/common/custom_font_loader.h"
#include "qel/common/tintara_legend_targets.h"
#include "qel/common/tintara_scale.h"
#include "qel/common/tintara_table.h"

namespace qel {

namespace tf = kwel::color::transfer_functions;

namespace {

const ImU32 white = IM_COL32(255, 255, 255, 255);
const ImU32 hover_red = IM_COL32(255, 0, 0, 255);

ImVec2 im(glm::vec2 v) {
    return ImVec2(v.x, v.y);
}

// In HDR a free stop stays between the white level and the mastering level.
float hdr_clamp(const tintara_settings& settings, float pos) {
    // Positions are PQ signals times 100, so 100 nits lies near 50.8 and 1000 nits near 75.2. The
    // low bound is tested first, which keeps the result defined even if the white level exceeds
    // the mastering level, a case std::clamp does not allow.
    const float lo = 100.0f * tf::linear_nits_to_pq(white_level_nits(settings.white_level_idx));
    const float hi = 100.0f * tf::linear_nits_to_pq(settings.mastering_level);
    return pos < lo ? lo : std::min(hi, pos);
}

float random_channel() {
    // The remainder 0..999 plus 24 gives 24..1023, so a channel lies between about 0.023 and 1 and
    // a new stop is never fully black.
    return static_cast<float>(std::rand() % 1000 + 24) / 1023.0f;
}

// The read-out text of every handle, shared by all engines.
char g_readout[8];

}  // namespace

namespace legend {

bool click_to_add(tintara& engine, tintara_settings& settings, bool& hovered) {
    const glm::vec2 extent = engine.bar_max - engine.bar_min;
    // Written as a negated comparison so that NaN is refused along with zero and negative extents.
    // On this path hovered keeps the value the caller gave it.
    if (!(extent.x > 0.0f) || !(extent.y > 0.0f)) return false;
    ImGui::SetCursorScreenPos(im(engine.bar_min));
    // IsItemHovered refers to the last submitted item, so nothing may be submitted between this
    // button and the query.
    ImGui::InvisibleButton("##tintara_scale", im(extent));
    hovered = ImGui::IsItemHovered();
    if (!hovered || !ImGui::IsMouseClicked(ImGuiMouseButton_Left)) return false;
    // Screen y grows downwards while positions grow upwards. On a bar 200 high, a click 50 below
    // its top gives 100 - 50 * 100 / 200 = 75.
    const float p = 100.0f - (ImGui::GetIO().MousePos.y - engine.bar_min.y) * 100.0f / extent.y;
    if (settings.mode == hdr_mode) {
        // A click outside the white-mastering range is refused instead of being moved to the
        // nearest limit as a dragged stop is. hovered stays true, so the bar still shows its hover
        // state.
        const float nits = tf::pq_to_linear_nits(p / 100.0f);
        if (!(white_level_nits(settings.white_level_idx) <= nits && nits <= settings.mastering_level))
            return false;
    }
    indicator_data stop;
    stop.pos = p;
    stop.rgba.r = random_channel();
    stop.rgba.g = random_channel();
    stop.rgba.b = random_channel();
    stop.rgba.a = 1.0f;
    // The stop is appended without sorting, so list order is insertion order and not position
    // order. Growing the vector may move its elements, so no reference to a stop may be held
    // across this call.
    engine.current_indicators(settings).push_back(stop);
    return true;
}

void screen_bar(const tintara& engine, const tintara_scale_settings& request, bool hovered) {
    // The draw list is used without a test, so the request must carry one.
    ImDrawList* dl = request.draw_list;
    void* table = kwel::system::resource_system::ptr
                      ? kwel::system::resource_system::ptr->get_texture_handle(request.table_texture)
                      : nullptr;
    // Entry 1023 at the top.
    dl->AddImage(static_cast<ImTextureID>(table), im(engine.bar_min), im(engine.bar_max), ImVec2(0, 1),
                 ImVec2(1, 0));
    dl->AddRect(im(engine.bar_min), im(engine.bar_max), hovered ? hover_red : white, 0.0f, 0, 2.0f);
    if (hovered) {
        const float y = ImGui::GetIO().MousePos.y;
        dl->AddLine(ImVec2(engine.bar_min.x, y), ImVec2(engine.bar_max.x, y), hover_red, 1.0f);
    }
}

// The label is centred on the bar: with bar_min.x at 100, a width of 60 and a label 20 wide, it
// starts at 120. This uses the same layout as gpu_row, but in screen coordinates and at single
// size, so a change to one belongs in the other too.
void screen_row(const tintara& engine, ImDrawList* draw_list, const row& r) {
    if (engine.font_loader && r.text[0] != '\0')
        engine.font_loader->print(
            draw_list, {engine.bar_min.x + engine.bar_width / 2.0f - r.size.x / 2.0f, r.ys + r.offset},
            r.text, white);
    if (!r.ticked) return;
    const float y = r.ys - 0.5f;
    draw_list->AddLine(ImVec2(engine.bar_min.x, y), ImVec2(engine.bar_min.x + r.tick, y), white, 1.0f);
    draw_list->AddLine(ImVec2(engine.bar_max.x - r.tick - 2.0f, y), ImVec2(engine.bar_max.x - 2.0f, y), white,
                       1.0f);
}

// Deletion only sets a flag on the stop, so the list keeps its size during the loop and both index
// and reference stay valid. If several handles answer in one frame, the last one becomes
// selected_stop. An answer of 1 selects without reporting a change.
bool screen_handles(tintara& engine, tintara_settings& settings, ImDrawList* draw_list) {
    bool changed = false;
    std::vector<indicator_data>& stops = engine.current_indicators(settings);
    const glm::vec2 origin(engine.bar_max.x, engine.bar_min.y);
    const float height = engine.bar_max.y - engine.bar_min.y;
    // The handles and their read-outs are measured and drawn in the small font.
    const bool pushed = engine.small_handles && kwel::system::interface_fonts::push_small_font(false);
    for (std::size_t i = 0; i < stops.size(); ++i) {
        const int result = engine.draw_indicator(settings, draw_list, stops[i], origin, height);
        if (result == 0) continue;
        engine.selected_stop = static_cast<std::int32_t>(i);
        if (result == 2) changed = true;
    }
    // The font is popped only if the push succeeded, because an unmatched pop would upset ImGui's
    // font stack.
    if (pushed) ImGui::PopFont();
    return changed;
}

}  // namespace legend

// Answers 0 for no action, 1 for a click that only selects, and 2 when the stop was moved or
// deleted. The order matters: release, placement, hit test, press, delete, move, then drawing.
int tintara::draw_indicator(const tintara_settings& settings, ImDrawList* draw_list, indicator_data& stop,
                            const glm::vec2& origin, float height) {
    const bool hdr = settings.mode == hdr_mode;
    const bool left_down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    const bool left_clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    const bool middle_clicked = ImGui::IsMouseClicked(ImGuiMouseButton_Middle, false);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    int result = 0;

    // Handled before placement, so a dropped stop is already drawn at its limited position in this
    // frame. The position is unrestricted during the drag and is brought into range only here.
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left) && stop.dragging) {
        stop.dragging = false;
        stop.drag_mouse = glm::vec2(0.0f);
        stop.pos = hdr ? hdr_clamp(settings, stop.pos) : std::clamp(stop.pos, 0.0f, 100.0f);
        drag_active = false;
    }

    // Placement: a free HDR stop is drawn inside the white-mastering range even while dragged outside it.
    const float p = hdr && !stop.locked ? hdr_clamp(settings, stop.pos) : std::clamp(stop.pos, 0.0f, 100.0f);
    const ImVec2 at(origin.x, origin.y + (100.0f - p) * height / 100.0f);
    // The width of the widest expected read-out is reserved, so the box keeps its size while the
    // number changes.
    const float ts = ImGui::CalcTextSize(hdr ? "10000" : "100%").x;
    const float hs = handle_size;
    bool hovered = false;
    if (height > 0.0f) {
        // The stop's address makes the ID unique; otherwise all the handles would share "##handle"
        // and ImGui could not tell them apart.
        ImGui::PushID(&stop);
        ImGui::SetCursorScreenPos(ImVec2(at.x, at.y - hs / 2.0f));
        ImGui::InvisibleButton("##handle", ImVec2(4.0f + ts + hs, hs));
        hovered = ImGui::IsItemHovered();
        ImGui::PopID();
    }

    if (hovered && left_clicked) {
        result = 1;
        // drag_active belongs to the engine, so when handles overlap only the first one reached
        // starts to drag. A locked stop still answers 1 and can be selected.
        if (!stop.dragging && !stop.locked && !drag_active) {
            stop.dragging = true;
            stop.drag_mouse = glm::vec2(mouse.x, mouse.y);
            drag_active = true;
        }
    }
    if (hovered && middle_clicked && !stop.locked) {
        stop.deleted = true;
        result = 2;
    }
    bool moved = false;
    if (!left_down) {
        stop.dragging = false;
    } else if (stop.dragging && height != 0.0f) {
        // drag_mouse.y advances every frame, so dy is the movement since the last frame. Moving 10
        // down on a bar 200 high lowers the position by 5. In the frame of the press dy is 0, yet
        // the result is already 2, so pressing a free stop counts as a change.
        const float dy = mouse.y - stop.drag_mouse.y;
        stop.drag_mouse.y = mouse.y;
        stop.pos += -dy * 100.0f / height;
        moved = true;
        result = 2;
    }

    const ImU32 c = moved     ? IM_COL32(0, 255, 0, 255)
                    : hovered ? IM_COL32(200, 0, 0, 255)
                              : IM_COL32(200, 200, 200, 255);
    const ImU32 black = IM_COL32(0, 0, 0, 255);
    const float right = at.x + hs + 4.0f + ts;
    const ImVec2 upper(at.x + hs, at.y - hs / 2.0f), lower(at.x + hs, at.y + hs / 2.0f);
    // The black fill goes first so that the outline and text stay visible on top of it. The shape
    // uses the position from before this frame's move.
    draw_list->AddTriangleFilled(at, upper, lower, black);
    draw_list->AddRectFilled(upper, ImVec2(right, at.y + hs / 2.0f), black);
    draw_list->AddLine(at, upper, c, 1.0f);
    draw_list->AddLine(at, lower, c, 1.0f);
    draw_list->AddLine(lower, ImVec2(right, lower.y), c, 1.0f);
    draw_list->AddLine(upper, ImVec2(right, upper.y), c, 1.0f);
    draw_list->AddLine(ImVec2(right, lower.y), ImVec2(right, upper.y), c, 1.0f);

    // The position may lie outside 0..100 during a drag, so it is limited for the read-out only.
    // This also keeps the text short enough for the eight bytes of g_readout.
    get_scale_value_label(static_cast<scale_type>(settings.scale_type), std::clamp(stop.pos, 0.0f, 100.0f),
                          g_readout, sizeof g_readout);
    const ImVec2 text = ImGui::CalcTextSize(g_readout);
    // Right-aligned, with the text ending 4 units before the right edge of the box.
    draw_list->AddText(ImVec2(at.x + hs + ts - text.x, at.y + 1.0f - text.y / 2.0f), c, g_readout);
    return result;
}

}  // namespace qel
