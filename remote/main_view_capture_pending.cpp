// Screen capture is not part of this build yet: the source cannot be chosen and nothing is captured.
#include "kwel/core/logger.h"
#include "remote/main_view.h"

namespace qel {

void capture_source_deleter::operator()(ScreenCaptureSource*) const {}

void MainView::refresh_capture_displays() {
    capture_displays.clear();
}

void MainView::connect_screen_capture() {
    kwel::core::log()->warn("MainView: screen capture is not available in this build");
}

void MainView::apply_screen_capture_settings() {}

void MainView::draw_ss_settings_wnd() {}

}  // namespace qel
