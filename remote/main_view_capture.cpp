// The main view's screen capture: starting it, its settings window, and pushing the choices to the source.
#include <imgui.h>

#include <algorithm>

#include "kwel/core/string_utils.h"
#include "kwel/system/system.h"
#include "remote/display_info.h"
#include "remote/main_view.h"
#include "remote/screen_capture_source.h"

namespace qel {

// Defined where the source's header is included: deleting through an incomplete type would not run
// its destructor properly.
void capture_source_deleter::operator()(ScreenCaptureSource* source) const {
    delete source;  // stops and joins the capture thread
}

namespace {
// Each display takes two entries in the list, and the second holds its size.
int display_count(const std::vector<std::pair<int, int>>& displays) {
    return static_cast<int>(displays.size() / 2);
}
// The size of display i, the index clamped into the list; the list holds at least one display.
std::pair<int, int> display_size(const std::vector<std::pair<int, int>>& displays, int index) {
    const int last = display_count(displays) - 1;
    // With two displays, index 5 is clamped to 1 and reads entry 1 * 2 + 1 = 3. An empty list
    // would give clamp an upper bound of -1 below its lower bound, which is undefined.
    return displays[static_cast<std::size_t>(std::clamp(index, 0, last)) * 2 + 1];
}
}  // namespace

// Replaces the whole list, so an index chosen from the old one needs normalise_capture_choices
// before it is relied on.
void MainView::refresh_capture_displays() {
    capture_displays = DisplayInfo::get_display_info();
}

// The display list comes first because the choices are checked against it, and the settings are
// pushed before start so that capture begins with them.
void MainView::connect_screen_capture() {
    if (device != ConnectDevice::None) disconnect();
    kwel::system::init_deferred();  // the transfer threads; runs once
    selected_device = ConnectDevice::ScreenCapture;
    refresh_capture_displays();
    normalise_capture_choices();
    // Not make_unique, which would give a pointer with the default deleter.
    capture_source.reset(new ScreenCaptureSource(pool));
    apply_screen_capture_settings();
    capture_source->start();
    device = ConnectDevice::ScreenCapture;
    presets_enabled = true;
}

void MainView::apply_screen_capture_settings() {
    // Without a source the choices just stay in the members; the next connect_screen_capture
    // pushes them.
    if (!capture_source) return;
    capture_source->set_display(capture_display);
    capture_source->set_fps(capture_fps);
    // Without a known size no margins can be worked out, so only the display and rate are pushed.
    if (display_count(capture_displays) == 0) return;
    const auto [w, h] = display_size(capture_displays, capture_display);
    if (crop_right == 0) crop_right = w;
    if (crop_bottom == 0) crop_bottom = h;
    // The right and bottom edges are kept as positions but passed as margins: on a 1920-wide
    // display, a right edge of 1800 becomes a margin of 120.
    capture_source->set_crop(crop_left, crop_top, w - crop_right, h - crop_bottom);
}

// The edge that moved wins: left dragged to 900 with right at 600 takes right to 900. Equal edges
// are left alone.
void MainView::keep_edges_ordered(int& low, int& high, bool low_moved) {
    if (high >= low) return;
    if (low_moved)
        high = low;
    else
        low = high;
}

bool MainView::normalise_capture_choices() {
    const int n = display_count(capture_displays);
    if (n == 0) return false;
    capture_display = std::clamp(capture_display, 0, n - 1);
    const auto [w, h] = display_size(capture_displays, capture_display);
    if (crop_right == 0) crop_right = w;
    if (crop_bottom == 0) crop_bottom = h;
    return true;
}

void MainView::draw_ss_settings_wnd() {
    if (!show_ss_settings_wnd || device != ConnectDevice::ScreenCapture) return;
    // The displays are queried again only while the list is empty, not at each draw.
    if (capture_displays.empty()) refresh_capture_displays();
    if (!normalise_capture_choices()) {
        show_ss_settings_wnd = false;
        return;
    }
    const int n = display_count(capture_displays);
    // Not const: choosing another display below replaces the size for the rest of this draw.
    auto [w, h] = display_size(capture_displays, capture_display);
    namespace su = kwel::core::string_utils;
    ImGui::SetNextWindowSize(ImVec2(400, 180), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Remote Tintara | Screen Capture", &show_ss_settings_wnd)) {
        for (int i = 0; i < n; ++i) {
            const auto [dw, dh] = display_size(capture_displays, i);
            if (ImGui::RadioButton(su::string_format_to("Display {}: {}x{}", i, dw, dh),
                                   capture_display == i)) {
                capture_display = i;
                // The old edges were measured on another display, so the crop returns to the new
                // one's full size.
                crop_left = crop_top = 0;
                crop_right = dw;
                crop_bottom = dh;
                w = dw, h = dh;
                apply_screen_capture_settings();
            }
        }
        // Rebuilt at each draw so that the ranges follow the display and crop. Left and Top range
        // over the full size and push the opposite edge along; Right and Bottom start at the
        // opposite edge.
        const struct {
            const char* label;
            int* value;
            int min, max;
            int *low, *high;
            bool low_moved;
        } sliders[] = {{"Left ", &crop_left, 0, w, &crop_left, &crop_right, true},
                       {"Right ", &crop_right, crop_left, w, &crop_left, &crop_right, false},
                       {"Top : ", &crop_top, 0, h, &crop_top, &crop_bottom, true},
                       {"Bottom : ", &crop_bottom, crop_top, h, &crop_top, &crop_bottom, false}};
        for (const auto& s : sliders) {
            if (!ImGui::SliderInt(s.label, s.value, s.min, s.max, "%d")) continue;
            keep_edges_ordered(*s.low, *s.high, s.low_moved);
            apply_screen_capture_settings();
        }
        if (ImGui::Button("Reset")) {
            crop_left = crop_top = 0;
            crop_right = w;
            crop_bottom = h;
            apply_screen_capture_settings();
        }
        ImGui::Separator();
        // A rate of 0 means no limit. Ticking the box again gives 30, not the rate set earlier.
        bool limit = capture_fps != 0;
        if (ImGui::Checkbox("Limit FPS", &limit)) {
            capture_fps = limit ? 30 : 0;
            apply_screen_capture_settings();
        }
        // The slider starts at 1 because 0 would switch the limit off and hide it.
        if (capture_fps != 0 && ImGui::SliderInt("FPS", &capture_fps, 1, 30, "%d"))
            apply_screen_capture_settings();
        ImGui::Separator();
        const int ms = capture_source ? capture_source->last_capture_ms.load() : 0;
        // Whole-number division: 16 ms shows as 62 fps. A time of 0 shows 0 instead of dividing by
        // it.
        ImGui::Text("Frame time: %d, fps: %d", ms, ms > 0 ? 1000 / ms : 0);
    }
    ImGui::End();
}

}  // namespace qel
