// Per-context interface set-up (file names, fonts baked at the sizes the helpers use, colour style), the
// scale and font helpers, disabled blocks and runtime textures as images.
#include "kwel/app/imgui_extras.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "kwel/app/embedded_fonts.h"
#include "kwel/core/logger.h"
#include "kwel/system/interface_fonts.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/texture.h"

namespace ImGui {

namespace {

// These values are process-wide, so with several contexts the last set-up decides the scale for
// them all; what must differ per context sits in the maps below.
float s_ui_scale = 1.0f;
float s_small_font_factor = 1.0f;
bool s_use_os_menu = true;

// The fonts baked for one context, by family, with their pixel sizes.
struct baked_font {
    // The atlas of the context owns the font; this is a plain pointer that dies with it.
    ImFont* font;
    float size;
};
struct context_fonts {
    // Pixel size of the regular face, 14 times the interface scale; the push helpers multiply
    // their factors by it.
    float base = 0.0f;
    std::vector<baked_font> regular, condensed;
    ImFont* bold = nullptr;
};

std::unordered_map<ImGuiContext*, ImFont*> s_condensed_fonts;
std::unordered_map<ImGuiContext*, ImFont*> s_bold_fonts;
// ImGui keeps only the pointer to a file name, so the strings live here for as long as the context
// does. References into an unordered_map survive later insertions, so setting up another context
// leaves them valid.
std::unordered_map<ImGuiContext*, std::string> s_ini_paths;
std::unordered_map<ImGuiContext*, std::string> s_log_paths;
std::unordered_map<ImGuiContext*, context_fonts> s_fonts;

// Pairs of inclusive bounds closed by a zero. The atlas stores the pointer and reads the list when
// it is built, so a range list must outlive the set-up call.
constexpr ImWchar icon_ranges[] = {0xF000, 0xF958, 0};
constexpr ImWchar bold_ranges[] = {0x0020, 0x007E, 0};

const ImWchar* polish_ranges() {
    // Basic Latin plus the 18 Polish letters, built once for the life of the process.
    static const std::vector<ImWchar> ranges = [] {
        // The first call needs a current context, because the default ranges come from its atlas.
        ImFontGlyphRangesBuilder builder;
        builder.AddRanges(ImGui::GetIO().Fonts->GetGlyphRangesDefault());
        builder.AddText(
            "\xC4\x85\xC4\x84\xC4\x87\xC4\x86\xC4\x99\xC4\x98\xC5\x84\xC5\x83\xC5\x9B\xC5\x9A\xC5\xBA\xC5\xB9"
            "\xC5\xBC\xC5\xBB\xC3\xB3\xC3\x93\xC5\x82\xC5\x81");  // the 18 Polish letters in UTF-8
        ImVector<ImWchar> built;
        builder.BuildRanges(&built);
        // The copy includes the closing zero that BuildRanges appends, and leaves the static
        // holding no memory from ImGui's allocator.
        return std::vector<ImWchar>(built.begin(), built.end());
    }();
    return ranges.data();
}

ImFont* add_font(const unsigned char* data, int32_t size, float pixels, const ImWchar* ranges = nullptr,
                 bool merge = false, float min_advance = 0.0f) {
    ImFontConfig config;
    // Otherwise the atlas would take the caller's bytes as its own and free them with ImGui's
    // allocator, which must not happen to arrays compiled into the program.
    config.FontDataOwnedByAtlas = false;
    config.MergeMode = merge;
    config.GlyphMinAdvanceX = min_advance;
    return GetIO().Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(data), size, pixels, &config,
                                               ranges);
}

// Merging adds glyphs to the face added last, so this must directly follow the face that is to
// carry the icons. The 18 pixel minimum advance gives narrow icons a common width, so the labels
// after them line up.
void add_icons(float pixels) {
    add_font(kwel::fontawesome5_pro_regular_400::get_fontawesome5_pro_regular_4000_data(),
             kwel::fontawesome5_pro_regular_400::get_fontawesome5_pro_regular_4000_size(), pixels,
             icon_ranges, true, 18.0f);
}

// A regular or condensed face at the size, with the icons merged at the same ratio as the main font's.
ImFont* add_face(const unsigned char* data, int32_t size, float pixels, float icon_ratio) {
    ImFont* font = add_font(data, size, pixels);
    add_icons(pixels * icon_ratio);
    return font;
}

void apply_colours(ImGuiStyle& style, bool variant) {
    const float blue[3] = {0.38f, 0.69f, 0.94f};
    // One accent colour at varying opacity. Its saturation is about 0.6, so the loop below dims it
    // but does not invert it.
    auto b = [&](float a) { return ImVec4(blue[0], blue[1], blue[2], a); };
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = ImVec4(0, 0, 0, 1);
    c[ImGuiCol_TextDisabled] = ImVec4(0.6f, 0.6f, 0.6f, 1);
    c[ImGuiCol_WindowBg] = variant ? ImVec4(1, 1, 1, 0.94f) : ImVec4(0.94f, 0.94f, 0.94f, 0.94f);
    c[ImGuiCol_PopupBg] = ImVec4(1, 1, 1, 0.94f);
    c[ImGuiCol_Border] = ImVec4(0.4f, 0.4f, 0.4f, 0.39f);
    c[ImGuiCol_BorderShadow] = ImVec4(1, 1, 1, 0.1f);
    c[ImGuiCol_FrameBg] = ImVec4(0.75f, 0.75f, 0.75f, 0.94f);
    c[ImGuiCol_FrameBgHovered] = b(0.4f);
    c[ImGuiCol_FrameBgActive] = b(0.67f);
    c[ImGuiCol_TitleBg] = ImVec4(0.96f, 0.96f, 0.96f, 1);
    c[ImGuiCol_TitleBgActive] = ImVec4(0.82f, 0.82f, 0.82f, 1);
    c[ImGuiCol_TitleBgCollapsed] = ImVec4(1, 1, 1, 0.51f);
    c[ImGuiCol_MenuBarBg] = ImVec4(0.86f, 0.86f, 0.86f, 1);
    c[ImGuiCol_ScrollbarBg] = ImVec4(0.98f, 0.98f, 0.98f, 0.53f);
    c[ImGuiCol_ScrollbarGrab] = ImVec4(0.69f, 0.69f, 0.69f, 1);
    c[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0.59f, 0.59f, 0.59f, 1);
    c[ImGuiCol_ScrollbarGrabActive] = ImVec4(0.49f, 0.49f, 0.49f, 1);
    c[ImGuiCol_CheckMark] = b(1);
    c[ImGuiCol_SliderGrab] = b(0.9f);
    c[ImGuiCol_SliderGrabActive] = b(1);
    c[ImGuiCol_Button] = b(0.4f);
    c[ImGuiCol_ButtonHovered] = b(1);
    c[ImGuiCol_ButtonActive] = b(0.88f);
    c[ImGuiCol_Header] = b(0.31f);
    c[ImGuiCol_HeaderHovered] = b(0.8f);
    c[ImGuiCol_HeaderActive] = b(1);
    c[ImGuiCol_ResizeGrip] = ImVec4(1, 1, 1, 0.5f);
    c[ImGuiCol_ResizeGripHovered] = b(0.67f);
    c[ImGuiCol_ResizeGripActive] = b(0.95f);
    c[ImGuiCol_TabHovered] = b(0.8f);
    c[ImGuiCol_Tab] = b(0.31f);
    c[ImGuiCol_TabActive] = b(0.5f);  // the newer release's TabSelected
    c[ImGuiCol_PlotLines] = ImVec4(0.39f, 0.39f, 0.39f, 1);
    c[ImGuiCol_PlotLinesHovered] = ImVec4(1, 0.43f, 0.35f, 1);
    c[ImGuiCol_PlotHistogram] = ImVec4(0.9f, 0.7f, 0, 1);
    c[ImGuiCol_PlotHistogramHovered] = ImVec4(1, 0.6f, 0, 1);
    c[ImGuiCol_TextSelectedBg] = b(0.35f);
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.8f, 0.8f, 0.8f, 0.55f);

    // Near-greys are inverted into a dark theme and everything but the text and pressed buttons dimmed.
    for (int i = 0; i < ImGuiCol_COUNT; ++i) {
        // Black text has v = 0, becomes 1 and is not dimmed, so it ends white. A frame grey of
        // 0.75 becomes 0.25 and then about 0.21. Opacity is left alone. Entries not assigned above
        // are converted from whatever the style already holds, so a second run on the same style
        // would change those again.
        ImVec4& col = c[i];
        float h, s, v;
        ColorConvertRGBtoHSV(col.x, col.y, col.z, h, s, v);
        if (s < 0.1f) v = 1.0f - v;
        if (i != ImGuiCol_Text && i != ImGuiCol_ButtonHovered && i != ImGuiCol_ButtonActive) v *= 0.85f;
        ColorConvertHSVtoRGB(h, s, v, col.x, col.y, col.z);
    }
    // Assigned after the loop so that these greys are final: neither inverted nor dimmed.
    c[ImGuiCol_Tab] = ImVec4(0.54f, 0.54f, 0.54f, 0.31f);
    c[ImGuiCol_TabHovered] = ImVec4(0.62f, 0.62f, 0.62f, 0.8f);
    c[ImGuiCol_TabActive] = ImVec4(0.62f, 0.62f, 0.62f, 0.5f);
    c[ImGuiCol_TabUnfocusedActive] = ImVec4(0.13f, 0.13f, 0.13f, 1);  // the newer TabDimmedSelected
}

// Null when no set-up has run for the current context; callers then fall back to the current font.
const context_fonts* fonts_of_context() {
    const auto found = s_fonts.find(GetCurrentContext());
    return found == s_fonts.end() ? nullptr : &found->second;
}

ImFont* nearest(const std::vector<baked_font>& family, float pixels) {
    const baked_font* best = nullptr;
    for (const auto& f : family)
        if (!best || std::fabs(f.size - pixels) < std::fabs(best->size - pixels)) best = &f;
    return best ? best->font : nullptr;
}

// The library's file name for a path of the set-up: none for an empty path (the library would try to open
// "") or a relative one, which would put the file into whatever the working folder is.
const char* kept_file(const std::string& path, const char* kind) {
    // The result points into the argument, so callers must pass the string stored in the maps, not
    // the one in the settings.
    if (path.empty()) return nullptr;
    if (!std::filesystem::path(path).is_absolute()) {
        kwel::core::log()->warn("ImGui {} file {} is not an absolute path; none is kept", kind, path);
        return nullptr;
    }
    return path.c_str();
}

void push_or_current(ImFont* font) {
    // Something is pushed even without a match, so the caller's PopFont stays balanced. GetFont
    // keeps the current font, whereas PushFont with null would switch to the default one.
    PushFont(font ? font : GetFont());
}

}  // namespace

void InitExtraSettings(const imgui_extra_settings& settings) {
    // Interface code below the shell (the legend's stop handles) draws with the shell's small font.
    kwel::system::interface_fonts::install(&PushSmallFont);
    // Must be stored before SmallFontFactor is called below, which derives the baked sizes from
    // it.
    s_small_font_factor = settings.small_font_factor;
    s_ui_scale = settings.ui_scale;
    const float s = settings.ui_scale;

    ImGuiContext* ctx = GetCurrentContext();
    // Without a context the scale and small font factor are already in force, but no fonts or
    // style are set.
    if (!ctx) return;
    ImGuiIO& io = GetIO();
    s_ini_paths[ctx] = settings.ini_path;
    s_log_paths[ctx] = settings.log_path;
    kwel::core::log()->debug("ImGui config: {}", s_ini_paths[ctx]);
    io.IniFilename = kept_file(s_ini_paths[ctx], "layout");
    io.LogFilename = kept_file(s_log_paths[ctx], "log");

    // Fonts, each face baked at every size the helpers ask for (this release cannot scale a font).
    context_fonts fonts;
    fonts.base = 14.0f * s;
    const float small = SmallFontFactor();
    const float icon_ratio = 1.125f;  // 15.75 / 14
    kwel::core::log()->debug("Loading Helvetica font 12pt...");
    ImFont* regular = add_face(kwel::Helvetica_Regular_ttf_data(), kwel::Helvetica_Regular_ttf_size(),
                               fonts.base, icon_ratio);
    io.FontDefault = regular;
    fonts.regular.push_back({regular, fonts.base});
    kwel::core::log()->debug("Loading Helvetica Neue condensed font 12pt...");
    ImFont* condensed =
        add_font(kwel::Helvetica_Cond_ttf_data(), kwel::Helvetica_Cond_ttf_size(), fonts.base);
    // 12.6 pixels at scale 1, which is 0.9 of the 14 pixel face: the same ratio the second
    // condensed size uses.
    add_icons(15.75f * s / 1.25f);
    fonts.condensed.push_back({condensed, fonts.base});
    s_condensed_fonts[ctx] = condensed;
    // The two sizes PushSmallFont and PushBigFont ask for. A factor of about 1 is skipped because
    // the base face already serves it: a setting of 0.5 gives (6 + 10) / 16 = 1.
    for (const float factor : {small, 1.375f}) {
        if (std::fabs(factor - 1.0f) < 0.01f) continue;
        fonts.regular.push_back(
            {add_face(kwel::Helvetica_Regular_ttf_data(), kwel::Helvetica_Regular_ttf_size(),
                      fonts.base * factor, icon_ratio),
             fonts.base * factor});
    }
    // PushCondensedFont multiplies its factor by 1.25, so the small condensed face is baked at
    // that size. With a setting of 0 it is 14 * 0.625 * 1.25, about 10.9 pixels at scale 1.
    if (std::fabs(small * 1.25f - 1.0f) > 0.01f) {
        const float px = fonts.base * small * 1.25f;
        fonts.condensed.push_back(
            {add_face(kwel::Helvetica_Cond_ttf_data(), kwel::Helvetica_Cond_ttf_size(), px, 0.9f), px});
    }
    kwel::core::log()->debug("Loading Helvetica Bold font...");
    fonts.bold =
        add_font(kwel::Helvetica_Bold_ttf_data(), kwel::Helvetica_Bold_ttf_size(), fonts.base, bold_ranges);
    s_bold_fonts[ctx] = fonts.bold;
    if (settings.polish_font_size != 0 && settings.polish_font_data) {
        add_font(static_cast<const unsigned char*>(settings.polish_font_data), settings.polish_font_size,
                 17.5f * s, polish_ranges(), true);
    }
    if (settings.unicode_font_size != 0 && settings.unicode_font_data) {
        ImFontConfig config;
        config.MergeMode = true;
        // The atlas frees this buffer, so it must come from ImGui's allocator and may be handed to
        // one set-up only.
        config.FontDataOwnedByAtlas = true;
        io.Fonts->AddFontFromMemoryTTF(settings.unicode_font_data, settings.unicode_font_size, 17.5f * s,
                                       &config, io.Fonts->GetGlyphRangesChineseFull());
    }
    // The last merge; glyphs must all be added before the atlas is built.
    add_icons(15.75f * s);
    // Newer icon code points drawn with their 4.7 stand-ins (the atlas must be built first).
    io.Fonts->Build();
    for (ImFont* font : io.Fonts->Fonts) {
        for (int i = 0; i < kwel::icon_remap_count; ++i)
            if (font->FindGlyphNoFallback(kwel::icon_remaps[i].stand_in))
                font->AddRemapChar(kwel::icon_remaps[i].missing, kwel::icon_remaps[i].stand_in);
    }
    // From here on the push helpers find this context's fonts.
    s_fonts[ctx] = std::move(fonts);

    ImGuiStyle& style = GetStyle();
    style.Alpha = 1.0f;
    style.FrameRounding = 3.0f;
    apply_colours(style, settings.style_variant);
    // A factor of 1 only cuts the style's sizes to whole pixels; the interface scale reaches
    // layouts through the Scaled helpers.
    style.ScaleAllSizes(1.0f);
    style.FrameBorderSize = 1.0f;
    if (settings.docking) io.ConfigWindowsResizeFromEdges = true;  // no docking in this release
    s_use_os_menu = settings.use_os_menu;
}

// Call it only after the context is gone: its file name pointers refer to the strings erased here.
// An unknown context is ignored, and the process-wide values stay.
void ForgetExtraSettings(ImGuiContext* context) {
    s_condensed_fonts.erase(context);
    s_bold_fonts.erase(context);
    s_ini_paths.erase(context);
    s_log_paths.erase(context);
    s_fonts.erase(context);
}

bool get_use_os_menu() {
    return s_use_os_menu;
}
float GetUIScale() {
    return s_ui_scale;
}
float GetSmallFontFactor() {
    return s_small_font_factor;
}

float Scaled(float value) {
    return value * s_ui_scale;
}
ImVec2 Scaled(float x, float y) {
    return ImVec2(x * s_ui_scale, y * s_ui_scale);
}
ImVec2 Scaled(const ImVec2& v) {
    return Scaled(v.x, v.y);
}

float BaseFontSize() {
    const context_fonts* f = fonts_of_context();
    return f ? f->base : GetFontSize();
}

// Maps the setting linearly and caps it at 1: 0 gives 0.625, 0.5 gives 1 and 1 or more gives
// 1.375. A negative setting gives the same 0.625 as 0.
float SmallFontFactor() {
    if (s_small_font_factor < 0) return 0.625f;
    return (std::min(s_small_font_factor, 1.0f) * 12.0f + 10.0f) / 16.0f;
}

void PushSmallFont(bool condensed) {
    const float factor = SmallFontFactor();
    if (condensed)
        PushCondensedFont(factor);
    else
        PushFontScale(factor);
}

void PushBigFont() {
    // Must match the factor baked in the set-up, or the nearest other size is used.
    PushFontScale(1.375f);
}

void PushFontScale(float factor) {
    const context_fonts* f = fonts_of_context();
    // Nothing is rescaled: the text comes out at the nearest baked size, which may differ from the
    // one asked for.
    push_or_current(f ? nearest(f->regular, factor * f->base) : nullptr);
}

void PushCondensedFont(float factor) {
    const context_fonts* f = fonts_of_context();
    // The condensed face is asked for 1.25 times larger than a regular one at the same factor:
    // factor 1 means 17.5 pixels at scale 1.
    push_or_current(f ? nearest(f->condensed, factor * f->base * 1.25f) : nullptr);
}

void PushBoldFont(float) {
    const context_fonts* f = fonts_of_context();
    push_or_current(f ? f->bold : nullptr);
}

// The tooltip pointer is kept, not copied, so the text must outlive the object.
Disabler::Disabler(bool disabled_, const char* tooltip_) : disabled(disabled_), tooltip(tooltip_) {
    if (disabled) BeginDisabled();
}

Disabler::~Disabler() {
    if (!disabled) return;
    // Closed before the tooltip is drawn, so the tooltip does not inherit the dimmed look.
    EndDisabled();
    // Tests the last item submitted, so in a block of several widgets only the last shows the
    // tooltip. Disabled items report no hover without the flag, and "%s" keeps percent signs in
    // the text literal.
    if (tooltip && IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) SetTooltip("%s", tooltip);
}

// Leaves the disabled member unchanged, so the destructor will not close this block; each call
// needs its own reset.
void Disabler::set_disabled() {
    BeginDisabled();
}
void Disabler::reset() {
    EndDisabled();
}

void Image(kwel::system::texture texture, const ImVec2& size, const ImVec2& uv0, const ImVec2& uv1,
           const ImVec4& tint, const ImVec4& border) {
    kwel::system::resource_system* rs = kwel::system::resource_system::ptr;
    // The draw list records only this pointer, so the texture must stay alive until the frame has
    // been rendered.
    MTL::Texture* native = rs ? rs->get_texture_handle(texture) : nullptr;
    if (!native) {
        Dummy(size);  // the item keeps its place
        return;
    }
    // The cast selects ImGui's own Image overload instead of calling this one again.
    Image(static_cast<ImTextureID>(native), size, uv0, uv1, tint, border);
}

ImVec2 FitSize(float w, float h, float aw, float ah) {
    if (w <= 0 || h <= 0) return ImVec2(0, 0);
    if (w <= aw && h <= ah) return ImVec2(w, h);
    // The smaller of the two scales limits the size. 200 x 100 in 100 x 100 compares 1 with 0.5
    // and gives 100 x 50; 100 x 200 gives 50 x 100.
    if (ah / h > aw / w) return ImVec2(aw, h * aw / w);
    return ImVec2(w * ah / h, ah);
}

ImVec2 ImageFit(kwel::system::texture texture, const ImVec2&, const ImVec2&, const ImVec4&, const ImVec4&) {
    kwel::system::resource_system* rs = kwel::system::resource_system::ptr;
    kwel::system::texture_data* data = rs ? rs->get_texture_data(texture) : nullptr;
    // Unlike Image, this submits no item at all, so the layout does not advance.
    if (!data) return ImVec2(0, 0);
    const ImVec2 region = GetContentRegionAvail();
    const ImVec2 size = FitSize(float(data->desc.width), float(data->desc.height), region.x, region.y);
    Image(texture, size, ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 0));
    return size;
}

}  // namespace ImGui
