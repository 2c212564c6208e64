// The system's own helpers on top of Dear ImGui 1.86: per-context set-up (file names, embedded fonts
// baked at their sizes, colour style), interface scaling, font helpers, disabled blocks, runtime textures
// as images and a set of custom widgets.
#pragma once

#include <imgui.h>

#include <string>

#include "kwel/system/handles.h"

namespace ImGui {

struct imgui_extra_settings {
    std::string ini_path;
    std::string log_path;
    bool docking = true;
    const void* polish_font_data = nullptr;
    int32_t polish_font_size = 0;
    void* unicode_font_data = nullptr;  // owned by the atlas when given (freed with ImGui's allocator)
    int32_t unicode_font_size = 0;
    float small_font_factor = 0.0f;
    bool style_variant = true;
    float ui_scale = 1.0f;
    bool use_os_menu = true;
};

// Configures the current context; run after the dark preset and before the first frame. The layout and log
// files are kept only at absolute paths (an empty or relative path keeps none).
void InitExtraSettings(const imgui_extra_settings& settings);
// Drops what the set-up recorded for a context once it has been destroyed (its layout file is saved by
// then): a later context at the same address must not find its fonts.
void ForgetExtraSettings(ImGuiContext* context);
bool get_use_os_menu();
// Process-wide values of the last set-up.
float GetUIScale();
float GetSmallFontFactor();

float Scaled(float value);
ImVec2 Scaled(float x, float y);
ImVec2 Scaled(const ImVec2& value);

// Font helpers: the baked font of the context nearest to the asked size; pop with ImGui::PopFont.
float SmallFontFactor();
void PushSmallFont(bool condensed = false);
void PushBigFont();
void PushFontScale(float factor);
void PushCondensedFont(float factor = 1.0f);
void PushBoldFont(float factor = 1.0f);
// The size the helpers take as 1.0: the context's regular font, else the current font.
float BaseFontSize();

class Disabler {
public:
    explicit Disabler(bool disabled, const char* tooltip = nullptr);
    ~Disabler();
    Disabler(const Disabler&) = delete;
    Disabler& operator=(const Disabler&) = delete;
    void set_disabled();
    void reset();

    bool disabled;
    const char* tooltip;
};

void Image(kwel::system::texture texture, const ImVec2& size, const ImVec2& uv0 = ImVec2(0, 0),
           const ImVec2& uv1 = ImVec2(1, 1), const ImVec4& tint = ImVec4(1, 1, 1, 1),
           const ImVec4& border = ImVec4(0, 0, 0, 0));
// Draws the texture at its own size, or shrunk to the available region keeping its aspect; returns the
// size drawn (zero for a handle that names no live texture).
ImVec2 ImageFit(kwel::system::texture texture, const ImVec2& uv0 = ImVec2(0, 0),
                const ImVec2& uv1 = ImVec2(1, 1), const ImVec4& tint = ImVec4(1, 1, 1, 1),
                const ImVec4& border = ImVec4(0, 0, 0, 0));
// The size ImageFit draws a texture of w x h at in a region of aw x ah.
ImVec2 FitSize(float w, float h, float aw, float ah);

// Widgets.
void SubtleText(const char* text, float size_factor = 0.0f);
void SettingTooltip(const char* text);
void DrawSettingsMeterForLastItem(float value, ImU32 fill, float height, float rounding, ImU32 background);
void Gradient(const ImVec2& size, const ImVec4& a, const ImVec4& b, bool horizontal = true);
void Gradient(const ImVec2& size, const ImVec4& a, const ImVec4& b, const ImVec4& c, bool horizontal = true);
void BulletTextWrapped(const char* text, float wrap_width);
void AddTextVertical(ImDrawList* draw_list, const char* text, ImVec2 pos, ImU32 colour, float scale = 1.0f,
                     bool use_default_font = true);
bool BufferingBar(const char* label, float value, const ImVec2& size, ImU32 background, ImU32 fill);
bool Spinner(const char* label, float radius, float thickness, ImU32 colour);
bool ToggleButton(const char* id, bool* value);
void Arrow(ImDrawList* draw_list, ImVec2 from, ImVec2 to, ImU32 colour, float thickness);
void DrawAudioStreamingBars(ImDrawList* draw_list, ImVec2 pos, float height, ImU32 colour);
bool CheckboxEx(const char* label, bool* value, const char* tooltip = nullptr);
bool SliderIntEx(const char* label, int* value, int min, int max, int default_value,
                 const char* tooltip = nullptr, const char* format = "%d");
bool SliderFloatEx(const char* label, float* value, float min, float max, float default_value,
                   const char* tooltip = nullptr, const char* format = "%.3f");
bool ToolButton(const char* id, const char* label, const ImVec2& size);
bool BeginWindowSheet(const char* name, bool* open, float height);
void EndWindowSheet();
bool CollapsingHeaderWithCheckbox(const char* label, bool* enabled, ImGuiTreeNodeFlags flags = 0);
bool CollapsingHeaderWithCheckbox2(const char* label, bool* enabled, ImGuiTreeNodeFlags flags = 0);

}  // namespace ImGui

namespace ImGuiEx {

struct btn_ctx {
    bool pressed = false;
    float hover = 0.0f;
    float phase = 0.0f;
};

bool AddButton(const char* label, const ImVec2& size, btn_ctx& ctx, bool enabled = true);
bool AddButton(const char* label, const ImVec2& size, btn_ctx& ctx, const ImVec4& a, const ImVec4& b,
               bool enabled = true);

}  // namespace ImGuiEx
