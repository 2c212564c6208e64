// Custom widgets of the interface extras, drawn with ImGui 1.86's draw lists.
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kwel/app/imgui_extras.h"
#include "kwel/system/render_system.h"

namespace ImGui {

namespace {
// Draws toggles, spinners, meters, gradients, sliding sheets and headers on top of ImGui's own
// items. The usual path is to read the cursor position, submit an item that reserves the space and
// reports clicks, then paint that rectangle through the draw list. Values stay with the caller,
// while animation comes from the clock, the window's state storage or a context that the caller
// keeps. Style, ID and child pushes must be matched on each path, and BeginWindowSheet leaves its
// own open for EndWindowSheet.
constexpr float pi = 3.14159265358979f;

// Alpha is dropped: the result is opaque whatever c.w holds. Channels are clamped before rounding,
// so 0.5 gives 127.5 and then 128, and 1.2 gives 255 instead of spilling into the next channel.
ImU32 rgb_to_u32(const ImVec4& c) {
    auto ch = [](float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return IM_COL32(ch(c.x), ch(c.y), ch(c.z), 255);
}

void gradient_part(ImDrawList* dl, ImVec2 a, ImVec2 b, const ImVec4& from, const ImVec4& to,
                   bool horizontal) {
    // The four corner colours go clockwise from the top left, so a horizontal blend repeats the
    // end colour on both right corners and a vertical one on both bottom corners.
    const ImU32 ca = rgb_to_u32(from), cb = rgb_to_u32(to);
    if (horizontal)
        dl->AddRectFilledMultiColor(a, b, ca, cb, cb, ca);
    else
        dl->AddRectFilledMultiColor(a, b, ca, ca, cb, cb);
}

void hover_tooltip(const char* tooltip) {
    if (tooltip && IsItemHovered()) SetTooltip("%s", tooltip);
}

// Text of a scratch block of the frame (the render system's arena), else of a static buffer.
const char* frame_text(const char* format, const char* value) {
    // Shared by all calls that find no arena room, so the next such call overwrites the text; use
    // the result before asking for another.
    static char fallback[256];
    kwel::system::render_system* rs = kwel::system::render_system::ptr;
    char* out = fallback;
    size_t capacity = sizeof fallback;
    // A block is a fixed 256 bytes whatever the text length. With a capacity of 1024 and 800 used,
    // 224 remain, so the static buffer is taken. Longer text is cut by snprintf and still ends in
    // a NUL.
    if (rs && rs->frame_arena && rs->frame_arena_capacity - rs->frame_arena_used >= 256) {
        out = reinterpret_cast<char*>(rs->frame_arena + rs->frame_arena_used);
        rs->frame_arena_used += 256;
        capacity = 256;
    }
    std::snprintf(out, capacity, format, value);
    return out;
}
}  // namespace

void SubtleText(const char* text, float size_factor) {
    if (!text || !*text || GetCurrentWindow()->SkipItems) return;
    Dummy(ImVec2(0, 1));
    const bool sized = size_factor > 0;
    // PushFontScale is undone by PopFont, so both hang on the same flag; a factor of zero or less
    // keeps the current font.
    if (sized) PushFontScale(size_factor);
    PushStyleColor(ImGuiCol_Text, GetStyleColorVec4(ImGuiCol_TextDisabled));
    TextWrapped("%s", text);
    PopStyleColor();
    if (sized) PopFont();
    Dummy(ImVec2(0, 1));
}

void SettingTooltip(const char* text) {
    // The extra flag lets a greyed-out setting still explain itself.
    if (text && *text && IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) SetTooltip("%s", text);
}

void DrawSettingsMeterForLastItem(float value, ImU32 fill, float height, float rounding, ImU32 background) {
    ImGuiContext& g = *GImGui;
    // NavRect is preferred when it has a width; otherwise the item's plain rectangle is used. This
    // reads the last item, so call it directly after the setting, before submitting anything else.
    const ImRect item = g.LastItemData.NavRect.GetWidth() > 0 ? g.LastItemData.NavRect : g.LastItemData.Rect;
    const float width = std::min(item.GetWidth(), CalcItemWidth());
    if (height <= 0 || width <= 0) return;
    // The left edge comes from the item and the top from the cursor, which puts the meter on the
    // row below the setting.
    const ImVec2 a(item.Min.x, GetCursorScreenPos().y);
    ImDrawList* dl = GetWindowDrawList();
    dl->AddRectFilled(a, ImVec2(a.x + width, a.y + height), background, rounding);
    // The value is a fraction of the width: 0.25 on a 200 point meter fills 50 points, and values
    // outside 0 to 1 stop at the ends.
    dl->AddRectFilled(a, ImVec2(a.x + std::clamp(value, 0.0f, 1.0f) * width, a.y + height), fill, rounding);
    // Draw list calls do not move the layout cursor, so the height is reserved here.
    Dummy(ImVec2(0, height));
}

void Gradient(const ImVec2& size, const ImVec4& a, const ImVec4& b, bool horizontal) {
    const ImVec2 p = GetCursorScreenPos();
    gradient_part(GetWindowDrawList(), p, ImVec2(p.x + size.x, p.y + size.y), a, b, horizontal);
    Dummy(size);
}

void Gradient(const ImVec2& size, const ImVec4& a, const ImVec4& b, const ImVec4& c, bool horizontal) {
    const ImVec2 p = GetCursorScreenPos();
    ImDrawList* dl = GetWindowDrawList();
    // The area is split into two halves that both have colour b at the seam. For 100 by 20 at the
    // origin, horizontally, the first half ends at (50, 20) and the second starts at (50, 0).
    const ImVec2 mid =
        horizontal ? ImVec2(p.x + size.x / 2, p.y + size.y) : ImVec2(p.x + size.x, p.y + size.y / 2);
    const ImVec2 second = horizontal ? ImVec2(p.x + size.x / 2, p.y) : ImVec2(p.x, p.y + size.y / 2);
    gradient_part(dl, p, mid, a, b, horizontal);
    gradient_part(dl, second, ImVec2(p.x + size.x, p.y + size.y), b, c, horizontal);
    Dummy(size);
}

void BulletTextWrapped(const char* text, float wrap_width) {
    BeginGroup();
    Bullet();
    // Bullet leaves the cursor on the same line after the dot, so wrap_width counts from the start
    // of the text, not from the window edge. The group makes dot and text one item for later hover
    // queries.
    PushTextWrapPos(GetCursorPosX() + wrap_width);
    TextUnformatted(text);
    PopTextWrapPos();
    EndGroup();
}

void AddTextVertical(ImDrawList* dl, const char* text, ImVec2 pos, ImU32 colour, float scale,
                     bool use_default_font) {
    ImFont* font = use_default_font && GetIO().FontDefault ? GetIO().FontDefault : GetFont();
    if (!font || !text) return;
    // Whole-pixel starting points keep the glyph edges sharper.
    pos = ImVec2(std::round(pos.x), std::round(pos.y));
    const float size = scale * GetTextLineHeight() * 2.5f / font->FontSize * font->FontSize;
    // Glyph metrics are stored at the font's own size, so corners and advance are all multiplied
    // by this ratio.
    const float ratio = size / font->FontSize;
    for (const char* c = text; *c; ++c) {
        // Each byte is looked up as one character, so multi-byte UTF-8 sequences are not joined.
        // The cast through unsigned char keeps bytes above 127 from turning into huge code points.
        const ImFontGlyph* glyph = font->FindGlyph(static_cast<ImWchar>(static_cast<unsigned char>(*c)));
        if (!glyph) continue;
        // A quarter turn: glyph x runs up the screen, glyph y to the right.
        const ImVec2 a(pos.x + glyph->Y0 * ratio, pos.y - glyph->X0 * ratio);
        // With ratio 1, pos (100, 200), X0 1, X1 7, Y0 3 and Y1 12, the corners are (103, 199),
        // (103, 193), (112, 193) and (112, 199): the glyph's width now runs upwards.
        const ImVec2 b(pos.x + glyph->Y0 * ratio, pos.y - glyph->X1 * ratio);
        const ImVec2 cc(pos.x + glyph->Y1 * ratio, pos.y - glyph->X1 * ratio);
        const ImVec2 d(pos.x + glyph->Y1 * ratio, pos.y - glyph->X0 * ratio);
        // PrimQuadUV writes into space reserved beforehand, six indices and four vertices for each
        // quad. It samples the draw list's current texture, which must be the font atlas for the
        // glyph coordinates to fit.
        dl->PrimReserve(6, 4);
        dl->PrimQuadUV(a, b, cc, d, ImVec2(glyph->U0, glyph->V0), ImVec2(glyph->U1, glyph->V0),
                       ImVec2(glyph->U1, glyph->V1), ImVec2(glyph->U0, glyph->V1), colour);
        // Moving up by the advance makes the string read from bottom to top.
        pos.y -= glyph->AdvanceX * ratio;
    }
}

bool BufferingBar(const char* label, float value, const ImVec2& size, ImU32 background, ImU32 fill) {
    ImGuiWindow* window = GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImGuiStyle& style = GetStyle();
    const ImGuiID id = window->GetID(label);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ItemSize(bb, style.FramePadding.y);
    // A clipped item has its space reserved already by ItemSize, so only the drawing is skipped;
    // false here does not mean a failed widget.
    if (!ItemAdd(bb, id)) return false;
    // The bar takes about 70 percent and the dots the rest. With a width of 100 and a padding of
    // 4, the bar ends at 64.4 and the dots travel the remaining 35.6 points.
    const float circle_start = (size.x - style.FramePadding.x * 2) * 0.7f;
    const float circle_end = size.x;
    const float circle_width = circle_end - circle_start;
    window->DrawList->AddRectFilled(bb.Min, ImVec2(pos.x + circle_start, bb.Max.y), background);
    window->DrawList->AddRectFilled(
        bb.Min, ImVec2(pos.x + circle_start * std::clamp(value, 0.0f, 1.0f), bb.Max.y), fill);
    const float t = float(GetTime());
    const float r = size.y / 2;
    const float speed = 1.5f;
    for (int i = 0; i < 3; ++i) {
        // The three dots are a third of a cycle apart. Each offset wraps from 1 to 0 every 1.5
        // seconds, and as it grows the dot moves left from the right end towards the bar.
        const float o = std::fmod(t / speed + i / 3.0f, 1.0f);
        window->DrawList->AddCircleFilled(ImVec2(pos.x + circle_end - o * circle_width, bb.Min.y + r), r,
                                          background);
    }
    return true;
}

bool Spinner(const char* label, float radius, float thickness, ImU32 colour) {
    ImGuiWindow* window = GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImGuiStyle& style = GetStyle();
    const ImGuiID id = window->GetID(label);
    const ImVec2 pos = window->DC.CursorPos;
    const ImVec2 size(radius * 2, (radius + style.FramePadding.y) * 2);
    const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ItemSize(bb, style.FramePadding.y);
    if (!ItemAdd(bb, id)) return false;
    window->DrawList->PathClear();
    constexpr int segments = 30;
    const float t = float(GetTime());
    // The start step swings between 0 and 25, while the end stays at step 27. The arc therefore
    // breathes from a long sweep down to a short one and never closes or vanishes.
    const int start = int(std::fabs(std::sin(t * 1.8f) * (segments - 5)));
    const float a_min = pi * 2.0f * float(start) / segments;
    const float a_max = pi * 2.0f * float(segments - 3) / segments;
    const ImVec2 centre(pos.x + radius, pos.y + radius + style.FramePadding.y);
    for (int i = 0; i < segments; ++i) {
        // Points divide the span from a_min to a_max. At start 0 the span is 324 degrees; at start
        // 25 it is 24 degrees. Adding t * 8 below turns the whole arc.
        const float a = a_min + (float(i) / segments) * (a_max - a_min);
        window->DrawList->PathLineTo(
            ImVec2(centre.x + std::cos(a + t * 8) * radius, centre.y + std::sin(a + t * 8) * radius));
    }
    window->DrawList->PathStroke(colour, false, thickness);
    return true;
}

bool ToggleButton(const char* id, bool* value) {
    const ImVec2 p = GetCursorScreenPos();
    ImDrawList* dl = GetWindowDrawList();
    const float height = GetFrameHeight();
    const float width = height * 1.55f;
    const float radius = height * 0.5f;
    const bool clicked = InvisibleButton(id, ImVec2(width, height));
    // The value flips before the colours and knob are worked out, so the drawing of this frame
    // already shows the new state.
    if (clicked) *value = !*value;
    ImGuiContext& g = *GImGui;
    float t = *value ? 1.0f : 0.0f;
    constexpr float anim_speed = 0.08f;
    // Only the toggle that was active last is animated; the others rest at 0 or 1. The timer is
    // scaled to 0.08 seconds and clamped, so t settles at its end position.
    if (g.LastActiveId == g.CurrentWindow->GetID(id)) {
        const float anim = std::clamp(g.LastActiveIdTimer / anim_speed, 0.0f, 1.0f);
        t = *value ? anim : 1.0f - anim;
    }
    const bool hovered = IsItemHovered();
    const ImVec4 off = hovered ? ImVec4(0.78f, 0.78f, 0.78f, 1) : ImVec4(0.85f, 0.85f, 0.85f, 1);
    const ImVec4 on = hovered ? ImVec4(0.64f, 0.83f, 0.34f, 1) : ImVec4(0.56f, 0.83f, 0.26f, 1);
    const ImU32 track = GetColorU32(ImLerp(off, on, t));
    dl->AddRectFilled(p, ImVec2(p.x + width, p.y + height), track, radius);
    // The knob's centre travels between the two rounded ends. With a height of 20 the track is 31
    // wide and the radius 10, so the centre goes from 10 to 21.
    dl->AddCircleFilled(ImVec2(p.x + radius + t * (width - radius * 2), p.y + radius), radius - 1.5f,
                        IM_COL32(255, 255, 255, 255));
    return clicked;
}

void Arrow(ImDrawList* dl, ImVec2 from, ImVec2 to, ImU32 colour, float thickness) {
    const ImVec2 d(to.x - from.x, to.y - from.y);
    const float len = std::sqrt(d.x * d.x + d.y * d.y);
    // Equal points have no direction, and the division below needs a length above zero.
    if (len <= 0) return;
    const ImVec2 u(d.x / len, d.y / len);
    const float head = 8 * thickness;
    // The shaft stops where the head begins, so a thick line does not poke through the tip. From
    // (0, 0) to (100, 0) with thickness 2, the base is (84, 0) and the head's corners lie 8 points
    // either side.
    const ImVec2 base(to.x - u.x * head, to.y - u.y * head);
    dl->AddLine(from, base, colour, thickness);
    const ImVec2 n(-u.y * 4 * thickness, u.x * 4 * thickness);
    dl->AddTriangleFilled(to, ImVec2(base.x + n.x, base.y + n.y), ImVec2(base.x - n.x, base.y - n.y), colour);
}

void DrawAudioStreamingBars(ImDrawList* dl, ImVec2 pos, float height, ImU32 colour) {
    const float t = float(GetTime());
    const float f[4] = {2.0f, 2.5f, 3.0f, 3.5f}, ph[4] = {0.0f, 0.8f, 1.6f, 2.4f};
    for (int i = 0; i < 4; ++i) {
        // The sine is mapped to 0 to 1 and then to 0.3 to 1.0 of the height, so a bar never
        // disappears. Different speeds and phases keep the four from moving together.
        const float h = ((std::sin(1.5f * t * f[i] + ph[i]) * 0.5f + 0.5f) * 0.7f + 0.3f) * height;
        const float x = pos.x + 4.0f * i;
        dl->AddRectFilled(ImVec2(x, pos.y + height - h), ImVec2(x + 2, pos.y + height), colour, 1.0f);
    }
}

bool CheckboxEx(const char* label, bool* value, const char* tooltip) {
    const bool changed = Checkbox(label, value);
    hover_tooltip(tooltip);
    return changed;
}

bool SliderIntEx(const char* label, int* value, int min, int max, int default_value, const char* tooltip,
                 const char* format) {
    bool changed = SliderInt(label, value, min, max, format);
    if (IsItemHovered() && IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        *value = default_value;
        // Reported even if the slider itself saw no change, so the caller stores the default. The
        // default is written as given, without clamping it to min and max.
        changed = true;
    }
    hover_tooltip(tooltip);
    return changed;
}

bool SliderFloatEx(const char* label, float* value, float min, float max, float default_value,
                   const char* tooltip, const char* format) {
    bool changed = SliderFloat(label, value, min, max, format);
    if (IsItemHovered() && IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        *value = default_value;
        changed = true;
    }
    hover_tooltip(tooltip);
    return changed;
}

bool ToolButton(const char* id, const char* label, const ImVec2& size) {
    PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(100, 100, 100, 200));
    PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(120, 120, 120, 200));
    PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0.5f, 0.5f));
    // The ## prefix gives the button an ID but no visible text, which leaves the label to be drawn
    // by hand below. The label can then change without changing the ID.
    const bool clicked = Button(frame_text("##%s", id), size);
    PopStyleVar(2);
    PopStyleColor(3);
    // The rectangle belongs to the last item, so it has to be read before anything else is
    // submitted.
    const ImVec2 a = GetItemRectMin(), b = GetItemRectMax();
    const ImVec2 text = CalcTextSize(label);
    GetWindowDrawList()->AddText(
        ImVec2((a.x + b.x - text.x) / 2 + 2 * GetUIScale(), (a.y + b.y - text.y) / 2),
        GetColorU32(ImGuiCol_Text), label);
    return clicked;
}

// Returns true while the sheet is open and also while it slides away, so the caller keeps
// submitting its content until the animation ends. Call EndWindowSheet only after true; on false
// nothing has been pushed.
bool BeginWindowSheet(const char* name, bool* open, float height) {
    ImGuiWindow* window = GetCurrentWindow();
    ImGuiStorage* storage = GetStateStorage();
    const ImGuiID id = window->GetID(name);
    // The progress lives in the parent window's storage under the sheet's name, starts at 0 and
    // survives between frames without any object of the caller.
    float* anim = storage->GetFloatRef(id, 0.0f);
    const float target = *open ? 1.0f : 0.0f;
    *anim += (target - *anim) * (1.0f - std::exp(-10.0f * GetIO().DeltaTime));
    // An exponential approach never quite reaches zero, so the remainder is cut off here and the
    // sheet stops being drawn.
    if (!*open && *anim < 0.001f) {
        *anim = 0.0f;
        return false;
    }
    const ImVec2 origin = GetCursorScreenPos();
    const ImVec2 region = GetContentRegionAvail();
    GetWindowDrawList()->AddRectFilled(origin, ImVec2(origin.x + region.x, origin.y + region.y),
                                       IM_COL32(0, 0, 0, int(120 * *anim)));
    // The blocker covers the whole region and is submitted before the sheet, so it lies beneath it
    // and takes the clicks meant for the content behind.
    BeginChild("##sheet_blocker", region, false, ImGuiWindowFlags_NoBackground);
    InvisibleButton("##consume", region);
    EndChild();
    // The cube slows the slide towards its end: progress 0.5 already gives 0.875, so a sheet 400
    // high is then only 50 points short of its place.
    const float eased = 1.0f - std::pow(1.0f - *anim, 3.0f);
    const float w = region.x * 0.75f;
    const float h = std::min(height, region.y);
    SetCursorScreenPos(ImVec2(origin.x + (region.x - w) / 2, origin.y - h + h * eased));
    PushStyleVar(ImGuiStyleVar_ChildRounding, 10.0f);
    PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1.0f);
    BeginChild(name, ImVec2(w, h), true);
    // Focus is pulled back whenever it is elsewhere, but only once the sheet is nearly down.
    if (*anim > 0.9f && !IsWindowFocused(ImGuiFocusedFlags_ChildWindows)) SetWindowFocus();
    if (IsKeyPressed(GetKeyIndex(ImGuiKey_Escape))) *open = false;
    return true;
}

void EndWindowSheet() {
    EndChild();
    PopStyleVar(2);
}

namespace {
bool power_header(const char* label, bool* enabled, ImGuiTreeNodeFlags flags, bool keep_layout) {
    // The label scopes the ID of the power button, which would otherwise be the same for each
    // header in the window.
    PushID(label);
    const float h = GetFrameHeight();
    bool open = false;
    // With keep_layout a header without a switch still reserves the square, so its title lines up
    // with headers that have one. Clicks on that empty square change nothing.
    if (enabled || keep_layout) {
        const ImVec2 p = GetCursorScreenPos();
        if (InvisibleButton("##power", ImVec2(h, h)) && enabled) *enabled = !*enabled;
        if (enabled) {
            ImDrawList* dl = GetWindowDrawList();
            const ImU32 col = GetColorU32(*enabled ? ImGuiCol_CheckMark : ImGuiCol_TextDisabled);
            const ImVec2 c(p.x + h / 2, p.y + h / 2);
            const float r = h * 0.3f;
            // The arc leaves a gap of 1.2 radians centred on the top, and the line below runs
            // through it to form the power symbol.
            dl->PathArcTo(c, r, -pi / 2 + 0.6f, 3 * pi / 2 - 0.6f, 20);
            dl->PathStroke(col, false, 2.0f);
            dl->AddLine(ImVec2(c.x, c.y - r - 1), ImVec2(c.x, c.y), col, 2.0f);
        }
        SameLine();
    }
    // Taken once, after the click was handled, so the pushes and the pop below agree. A
    // switched-off header is only dimmed and can still be opened.
    const bool dim = enabled && !*enabled;
    if (dim) {
        PushStyleColor(ImGuiCol_Text, GetStyleColorVec4(ImGuiCol_TextDisabled));
        PushStyleColor(ImGuiCol_Header, GetStyleColorVec4(ImGuiCol_FrameBg));
    }
    open = CollapsingHeader(label, flags | ImGuiTreeNodeFlags_Framed);
    if (dim) PopStyleColor(2);
    PopID();
    return open;
}
}  // namespace

bool CollapsingHeaderWithCheckbox(const char* label, bool* enabled, ImGuiTreeNodeFlags flags) {
    return power_header(label, enabled, flags, false);
}

bool CollapsingHeaderWithCheckbox2(const char* label, bool* enabled, ImGuiTreeNodeFlags flags) {
    return power_header(label, enabled, flags, true);
}

}  // namespace ImGui

namespace ImGuiEx {

bool AddButton(const char* label, const ImVec2& size, btn_ctx& ctx, bool enabled) {
    return AddButton(label, size, ctx, ImVec4(0.647f, 0.016f, 0.867f, 1), ImVec4(1, 0.016f, 0.867f, 1),
                     enabled);
}

bool AddButton(const char* label, const ImVec2& size, btn_ctx& ctx, const ImVec4& a, const ImVec4& b,
               bool enabled) {
    using namespace ImGui;
    const ImVec2 p = GetCursorScreenPos();
    InvisibleButton(label, size);
    const bool hovered = enabled && IsItemHovered();
    const bool held = enabled && IsItemActive();
    bool clicked = false;
    // The press is remembered in ctx because the item is no longer active in the frame of the
    // release. Each button needs its own ctx, kept between frames.
    if (held) ctx.pressed = true;
    if (ctx.pressed && !held) {
        // A release outside the button clears the press without a click. The same happens if the
        // button is disabled while held, since hovered is then false.
        clicked = hovered && IsMouseReleased(ImGuiMouseButton_Left);
        ctx.pressed = false;
    }
    // Steps are per frame, not per second: a full fade takes 20 frames, and the colour cycle below
    // about 126.
    ctx.hover = std::clamp(ctx.hover + (hovered ? 0.05f : -0.05f), 0.0f, 1.0f);
    ctx.phase += 0.05f;
    const float mix = std::sin(ctx.phase) * 0.5f + 0.5f;
    ImVec4 col = ImLerp(a, b, mix);
    col = ImLerp(col, ImVec4(1, 1, 1, 1), ctx.hover * 0.2f);
    ImDrawList* dl = GetWindowDrawList();
    const ImVec2 q(p.x + size.x, p.y + size.y);
    dl->AddRectFilled(p, q, GetColorU32(col), 6.0f);
    dl->AddRect(p, q,
                enabled ? GetColorU32(ImLerp(col, ImVec4(1, 1, 1, 1), 0.3f)) : IM_COL32(200, 200, 200, 255),
                6.0f, 0, 2.0f);
    // Text from ## on belongs to the ID and is neither measured nor drawn.
    const char* end = FindRenderedTextEnd(label);
    const ImVec2 text = CalcTextSize(label, end);
    dl->AddText(ImVec2(p.x + (size.x - text.x) / 2, p.y + (size.y - text.y) / 2),
                held ? IM_COL32(0, 0, 0, 255) : IM_COL32(255, 255, 255, 255), label, end);
    return clicked;
}

}  // namespace ImGuiEx
