// The views that catch input outside the interface: the Metal view with file drops and precise-scroll
// pans, the pinch proxy, and the drag strip of a transparent title bar. Pans and pinches are summed per
// window in the render system's gesture table and dropped after each frame of that window.
#pragma once

#include <MetalKit/MTKView.hpp>

#include <string>
#include <vector>

#include "kwel/app/imgui_input.h"
#include "platform/appkit/window.h"

namespace kwel::system {
struct native_pan_zoom_gesture;
}

namespace kwel::shell {

// True for a file URL whose path extension, in lower case, is an accepted image or video extension.
bool isAcceptableURL(const std::string& url);
// The POSIX path of a "file://" URL (percent escapes decoded); empty for anything else.
std::string posix_path_of_url(const std::string& url);
std::vector<std::string> convertURLsToVector(const std::vector<std::string>& urls);

class TitlebarDragView;

// The Metal view of a shell window; its window is the one whose content view controller owns it.
class DragDropMTKView final : public appkit::Responder {
public:
    DragDropMTKView(CGRect frame, MTL::Device* device);
    ~DragDropMTKView() override;
    DragDropMTKView(const DragDropMTKView&) = delete;
    DragDropMTKView& operator=(const DragDropMTKView&) = delete;

    MTK::View* mtk() const { return m_view; }
    appkit::Window* window() const { return m_window; }
    void setWindow(appkit::Window* window) { m_window = window; }
    double height() const { return m_view->frame().size.height; }
    double width() const { return m_view->frame().size.width; }
    void setInput(imgui_input* input) { m_input = input; }
    void setTitlebarDragView(TitlebarDragView* strip) { m_strip = strip; }
    bool mouseDownCanMoveWindow() const { return false; }

    appkit::DragOperation handleDraggingUpdate(const appkit::DraggingInfo& info);

    // Responder
    void mouseMoved(CGPoint where) override;
    void mouseDown(const appkit::MouseEvent& event) override;
    void mouseUp(const appkit::MouseEvent& event) override;
    void otherMouse(int button, bool down) override;
    void scrollWheel(const appkit::ScrollEvent& event) override;
    void key(int key, bool down, int modifiers) override;
    void character(unsigned codepoint) override;
    appkit::DragOperation draggingUpdated(const appkit::DraggingInfo& info) override;
    bool performDragOperation(const appkit::DraggingInfo& info) override;

private:
    MTK::View* m_view;
    appkit::Window* m_window = nullptr;
    imgui_input* m_input = nullptr;
    TitlebarDragView* m_strip = nullptr;
};

class MagnifyProxy {
public:
    void onMagnify(const appkit::MagnificationGesture& gesture);
    double lastMag() const { return m_last; }
    void setLastMag(double mag) { m_last = mag; }
    DragDropMTKView* view() const { return m_view; }
    void setView(DragDropMTKView* view) { m_view = view; }

private:
    double m_last = 0;
    DragDropMTKView* m_view = nullptr;  // not owned
};

// A 30-point strip along the top of the main window's view, for a transparent title bar.
class TitlebarDragView {
public:
    explicit TitlebarDragView(DragDropMTKView* view) : m_view(view) {}
    double dragStartX() const { return m_drag_start_x; }
    void setDragStartX(double x) { m_drag_start_x = x; }
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden) { m_hidden = hidden; }
    bool mouseDownCanMoveWindow() const { return false; }
    // The strip's rectangle in the view (y up from the bottom): full width, the top 30 points.
    CGRect frame() const;
    bool contains(CGPoint in_view) const;
    // True when the strip took the press (drag or double-click action); false passes it on.
    bool mouseDown(const appkit::MouseEvent& event);

private:
    DragDropMTKView* m_view;
    double m_drag_start_x = 400;
    bool m_hidden = false;
};

// The gesture entry of a window, created on first use; null without a render system or window.
system::native_pan_zoom_gesture* pan_zoom_entry(const appkit::Window* window);
// The gestures recorded for a window since its last frame; null when there are none.
const system::native_pan_zoom_gesture* native_pan_zoom_for_window(const appkit::Window* window);
void clear_native_pan_zoom_for_view(const DragDropMTKView* view);

}  // namespace kwel::shell
