// The main view's About window: logo, name, version, build time, renderer, live figures and credits.
#include <imgui.h>

#include "kwel/app/imgui_extras.h"
#include "kwel/core/string_utils.h"
#include "kwel/system/platform_info.h"
#include "kwel/system/resource_system.h"
#include "remote/main_view.h"

namespace qel {

namespace {
// Private-use code points written as UTF-8 bytes: they appear as icons only where the font in use
// has glyphs for them.
constexpr const char* k_gear = "\xef\x80\x93";       // U+F013
constexpr const char* k_clock = "\xef\x80\x97";      // U+F017
constexpr const char* k_note = "\xef\x89\x89";       // U+F249
constexpr const char* k_creative = "\xef\x89\x9d";   // U+F25D
constexpr const char* k_copyright = "\xef\x87\xb9";  // U+F1F9
}  // namespace

void MainView::draw_about_wnd() {
    // The window's close button clears this flag through the pointer given to Begin, so the next
    // call returns here.
    if (!show_about_wnd) return;
    namespace su = kwel::core::string_utils;
    ImGui::SetNextWindowSize(ImVec2(400, 180), ImGuiCond_FirstUseEver);
    // The window sizes itself to its content; these limits hold its width to 500-700 and its
    // height to 100-500.
    ImGui::SetNextWindowSizeConstraints(ImVec2(500, 100), ImVec2(700, 500));
    if (ImGui::Begin("Remote Tintara | About", &show_about_wnd, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Columns(2, nullptr, false);
        ImGui::SetColumnWidth(0, 135);
        // The texture coordinates reach 5% past each edge, so the logo itself covers 128 / 1.1,
        // about 116 of the 128 units, with a margin around it.
        ImGui::Image(logo_texture, ImVec2(128, 128), ImVec2(-0.05f, -0.05f), ImVec2(1.05f, 1.05f),
                     ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 0));
        ImGui::NextColumn();
        ImGui::PushBigFont();
        ImGui::Spacing();
        ImGui::TextUnformatted("Remote Tintara");
        ImGui::Spacing();
        ImGui::PopFont();
        ImGui::Text(
            "Version %d.%d.%d\nBuilt %s %s\n\nCopyright Tintara developers, all rights reserved %s %s", 4, 0,
            7, __DATE__, __TIME__, k_creative, k_copyright);
        // Back to one column, so that the sections below span the whole window.
        ImGui::Columns(1);

        if (ImGui::CollapsingHeader(su::string_format_to("{} {} {}", k_gear, "Metal", "Info"),
                                    ImGuiTreeNodeFlags_DefaultOpen)) {
            ImGui::Indent(20);
            for (const auto& [key, value] : kwel::system::info::renderer(false)) {
                // Keys and values go through %s, so a percent sign in them is not read as a
                // format.
                ImGui::Text("%s:", key.c_str());
                ImGui::SameLine(140);
                ImGui::Text("%s", value.c_str());
            }
            ImGui::Unindent(20);
        }
        if (ImGui::CollapsingHeader(su::string_format_to("{} Stats", k_clock))) {
            ImGui::Indent();
            const std::int64_t silence = silence_ms();
            // Without a subscriber the silence is -1 and shows as 0s; otherwise whole seconds are
            // shown, 4700 ms as 4s.
            ImGui::Text("Last activity: %ds", silence < 0 ? 0 : static_cast<int>(silence / 1000));
            kwel::system::resource_system* resources = kwel::system::resource_system::ptr;
            // The order of the tests matters: the lookup goes through resources, so that must be
            // known to be set first. Without a frame texture or its data the line is left out.
            if (const kwel::system::texture_data* frame =
                    resources && frame_texture.id ? resources->get_texture_data(frame_texture) : nullptr)
                ImGui::Text("Current frame: %d x %d", frame->desc.width, frame->desc.height);
            ImGui::Unindent();
        }
        if (ImGui::CollapsingHeader(su::string_format_to("{} Credits", k_note))) {
            ImGui::Indent(20);
            ImGui::TextWrapped(
                "This software uses Little CMS 2 under MIT license, Copyright %s 1998-2023 Marti Maria "
                "Saguer",
                k_copyright);
            ImGui::TextWrapped(
                "This software uses ImGui under MIT license, Copyright %s 2014-2024 Omar Cornut",
                k_copyright);
            ImGui::Unindent(20);
        }
    }
    // ImGui needs End for every Begin, also when Begin returned false for a collapsed window.
    ImGui::End();
}

}  // namespace qel
