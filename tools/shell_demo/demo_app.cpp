// The shell demo application's interface and its screenshot through the shell's screenshot hook.
#include "demo_app.h"

#include <imgui.h>
#include <MetalCPU/presenter.hpp>

#include <cmath>

#include "kwel/app/imgui_extras.h"
#include "kwel/app/os_menu.h"
#include "kwel/core/logger.h"
#include "kwel/system/range.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/texture.h"

namespace shell_demo {

// Shows the shell's widgets in a main and an optional secondary window, and can save a picture of
// itself and quit after a set number of frames. The draw functions rebuild the interface on each
// call from a few member values. A screenshot spans several frames: request_screenshot arms the
// render system's hook, its callback starts a download of the pixels, and a second callback writes
// the file. The pending and done flags carry that progress back to draw, which decides when to
// quit.
bool demo_app::init() {
    if (m_options.secondary) request_secondary_window_open(true);
    return true;
}

void demo_app::request_screenshot() {
    kwel::system::render_system* rs = kwel::system::render_system::ptr;
    // Returns before the pending flag is set, so draw asks again on the next frame.
    if (!rs) return;
    m_screenshot_pending = true;
    // The hook is set for the next frame, not the one being built. The callbacks capture this, so
    // the application object must outlive them.
    rs->screenshot_frame = get_frame_count() + 1;
    rs->screenshot_callback = [this](kwel::system::texture texture, uint64_t) {
        kwel::system::resource_system* resources = kwel::system::resource_system::ptr;
        kwel::system::texture_data* data = resources ? resources->get_texture_data(texture) : nullptr;
        if (!data) {
            // A failure also counts as done; otherwise draw would wait forever for a picture that
            // cannot come.
            m_screenshot_failed = m_screenshot_done = true;
            return;
        }
        const uint32_t w = uint32_t(data->desc.width), h = uint32_t(data->desc.height);
        // Four bytes a pixel. The download is handed the address of this buffer, so it must be
        // neither resized nor replaced until the inner callback has run.
        m_pixels.assign(size_t(w) * h * 4, 0);
        kwel::system::render_system::ptr->download_texture_data(
            texture, {m_pixels.data(), m_pixels.size()}, [this, w, h](kwel::system::range) {
                // The drawable is BGRA: swap to RGBA for the file.
                for (size_t i = 0; i + 3 < m_pixels.size(); i += 4) std::swap(m_pixels[i], m_pixels[i + 2]);
                m_screenshot_failed = !mtl_cpu::write_png(m_options.screenshot, w, h, m_pixels);
                if (!m_screenshot_failed)
                    kwel::core::log()->info("shell demo: screenshot {}", m_options.screenshot);
                // Set last, after the file is written, because draw may quit as soon as it sees
                // it.
                m_screenshot_done = true;
            });
    };
}

void demo_app::draw() {
    draw_menu_bar();
    draw_extras_window();
    if (m_show_demo) {
        ImGui::SetNextWindowPos(ImVec2(460, 40), ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize(ImVec2(560, 620), ImGuiCond_FirstUseEver);
        // The window's close button clears m_show_demo, the same flag the View menu switches.
        ImGui::ShowDemoWindow(&m_show_demo);
    }
    const int64_t frame = int64_t(get_frame_count());
    const bool want_screenshot = !m_options.screenshot.empty();
    // With frames at 60 and a screenshot path, frame 60 requests the picture for frame 61, and
    // drawing goes on until it is done. The pending flag keeps later frames from asking again.
    // With frames at 0 the application runs until it is closed.
    if (m_options.frames > 0 && frame >= m_options.frames) {
        if (want_screenshot && !m_screenshot_pending) request_screenshot();
        if (!want_screenshot || m_screenshot_done) quit();
    }
}

void demo_app::draw_secondary() {
    ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(360, 200), ImGuiCond_FirstUseEver);
    ImGui::Begin("Secondary");
    ImGui::Text("Frame %llu", static_cast<unsigned long long>(get_frame_count()));
    ImGui::Spinner("##secondary_spinner", 12, 3, ImGui::GetColorU32(ImGuiCol_ButtonHovered));
    ImGui::End();
}

void demo_app::draw_menu_bar() {
    // The matching end call belongs only to a begin that returned true, hence the early return;
    // the menus below follow the same rule.
    if (!ImGui::OsBeginMainMenuBar()) return;
    if (ImGui::OsBeginMenu("File")) {
        if (ImGui::OsMenuItem("Screenshot##file", "Ctrl+P")) {
            if (!m_options.screenshot.empty()) request_screenshot();
        }
        ImGui::OsSeparator();
        if (ImGui::OsMenuItem("Close", "Ctrl+W")) quit();
        ImGui::OsEndMenu();
    }
    if (ImGui::OsBeginMenu("View")) {
        ImGui::OsMenuItem("ImGui demo", nullptr, &m_show_demo);
        // The state is passed by value just to draw the tick, unlike the item above, so a click
        // has to do the switching itself.
        if (ImGui::OsMenuItem("Stay on top", nullptr, is_stay_on_top())) toggle_stay_on_top();
        ImGui::OsEndMenu();
    }
    ImGui::OsEndMainMenuBar();
}

void demo_app::draw_extras_window() {
    ImGui::SetNextWindowPos(ImVec2(20, 40), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(420, 620), ImGuiCond_FirstUseEver);
    ImGui::Begin("Interface extras");
    // Each font push needs its own pop, or the font would carry over into the widgets that follow.
    ImGui::PushBigFont();
    ImGui::TextUnformatted("Tintara shell \xef\x80\x88");  // U+F008, a film icon
    ImGui::PopFont();
    ImGui::PushBoldFont();
    ImGui::TextUnformatted("Bold heading");
    ImGui::PopFont();
    ImGui::PushSmallFont(true);
    ImGui::TextUnformatted("Condensed small text for legends and hints");
    ImGui::PopFont();
    ImGui::SubtleText("Subtle text wraps at the window edge and sits a little apart from its neighbours.");
    ImGui::Separator();
    ImGui::ToggleButton("##toggle", &m_toggle);
    ImGui::SameLine();
    ImGui::TextUnformatted(m_toggle ? "On" : "Off");
    ImGui::CheckboxEx("Check box", &m_checkbox, "A check box with a tooltip");
    ImGui::SliderIntEx("Level", &m_slider, 0, 100, 40, "Double-click to reset");
    // Applies to the item drawn last, so it must directly follow the slider. A level of 40 fills
    // 0.4 of the meter.
    ImGui::DrawSettingsMeterForLastItem(m_slider / 100.0f, ImGui::GetColorU32(ImGuiCol_PlotHistogram), 4, 2,
                                        ImGui::GetColorU32(ImGuiCol_FrameBg));
    ImGui::SliderFloatEx("Opacity", &m_level, 0, 1, 0.5f, nullptr);
    {
        // The braces limit the disabled state to this one button, as it ends when the object is
        // destroyed.
        ImGui::Disabler disabled(!m_toggle, "Enable the toggle first");
        ImGui::Button("Disabled while off");
    }
    ImGui::Gradient(ImVec2(380, 16), ImVec4(0, 0, 1, 1), ImVec4(0, 1, 0, 1), ImVec4(1, 0, 0, 1));
    ImGui::Gradient(ImVec2(380, 10), ImVec4(0, 0, 0, 1), ImVec4(1, 1, 1, 1));
    // The fraction wraps every five seconds: at 7 s the product is 1.4 and the bar shows 0.4.
    ImGui::BufferingBar("##buffering", std::fmod(float(ImGui::GetTime()) * 0.2f, 1.0f), ImVec2(380, 8),
                        ImGui::GetColorU32(ImGuiCol_FrameBg), ImGui::GetColorU32(ImGuiCol_ButtonHovered));
    ImGui::Spinner("##spinner", 12, 3, ImGui::GetColorU32(ImGuiCol_ButtonHovered));
    ImGui::SameLine();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::DrawAudioStreamingBars(ImGui::GetWindowDrawList(), p, 24,
                                  ImGui::GetColorU32(ImGuiCol_PlotHistogram));
    // Drawing straight into the draw list does not move the layout cursor, so this reserves the 24
    // by 24 space the bars cover.
    ImGui::Dummy(ImVec2(24, 24));
    ImGui::SameLine();
    ImGui::ToolButton("tool", "\xef\x80\x93", ImVec2(32, 32));  // U+F013, a gear
    ImGui::BulletTextWrapped("Bullet text wraps at the width it is given, as one item.", 360);
    // Shares m_checkbox with the check box above, so switching either one changes both.
    if (ImGui::CollapsingHeaderWithCheckbox("Section with a switch", &m_checkbox))
        ImGui::Text("Section body");
    ImGui::Text("Frame %llu, %.1f ms", static_cast<unsigned long long>(get_frame_count()),
                get_frame_duration() * 1000.0);
    ImGui::End();
}

}  // namespace shell_demo
