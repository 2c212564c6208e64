// Windows of the AppKit-shaped model: frame and content rectangles (global points, y up), level, style
// bits, zoom, miniaturise, full screen, key state and occlusion, with a delegate and a content view
// controller. A window is backed by a native window of the application's window system.
#pragma once

#include <CoreGraphics/CGColorSpace.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/events.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/window_system.h"

namespace MTK {
class View;
}

namespace appkit {

enum WindowStyleMask : unsigned {
    WindowStyleMaskBorderless = 0,
    WindowStyleMaskTitled = 1u << 0,
    WindowStyleMaskClosable = 1u << 1,
    WindowStyleMaskMiniaturizable = 1u << 2,
    WindowStyleMaskResizable = 1u << 3,
    WindowStyleMaskFullScreen = 1u << 14,
    WindowStyleMaskFullSizeContentView = 1u << 15,
};

enum WindowLevel : int { NormalWindowLevel = 0, FloatingWindowLevel = 3 };
enum WindowOcclusionState : unsigned { WindowOcclusionStateVisible = 1u << 1 };
enum WindowTitleVisibility : int { WindowTitleVisible = 0, WindowTitleHidden = 1 };

// The model's title-bar height, in points, between a titled window's frame and its content.
inline constexpr double titlebar_height = 28.0;

class Window;

class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    virtual void windowWillClose(Window&) {}
    virtual void windowDidEnterFullScreen(Window&) {}
    virtual void windowDidExitFullScreen(Window&) {}
    virtual void windowDidChangeOcclusionState(Window&) {}
    virtual void windowWillStartLiveResize(Window&) {}
    virtual void windowDidEndLiveResize(Window&) {}
    virtual void windowDidMove(Window&) {}
    virtual void windowDidResize(Window&) {}
    virtual void windowDidBecomeKey(Window&) {}
    virtual void windowDidResignKey(Window&) {}
    virtual void windowDidMiniaturize(Window&) {}
    virtual void windowDidDeminiaturize(Window&) {}
};

// Input that reaches the content view (positions in the window, y up from the bottom of the content).
class Responder {
public:
    virtual ~Responder() = default;
    virtual void mouseMoved(CGPoint) {}
    virtual void mouseDown(const MouseEvent&) {}
    virtual void mouseUp(const MouseEvent&) {}
    virtual void otherMouse(int /*button*/, bool /*down*/) {}
    virtual void scrollWheel(const ScrollEvent&) {}
    virtual void key(int /*key*/, bool /*down*/, int /*modifiers*/) {}
    virtual void character(unsigned /*codepoint*/) {}
    virtual DragOperation draggingUpdated(const DraggingInfo&) { return DragOperationNone; }
    virtual bool performDragOperation(const DraggingInfo&) { return false; }
};

class ViewController {
public:
    virtual ~ViewController() = default;
    virtual void loadView() = 0;
    virtual void viewDidLoad() {}
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    // The Metal view that the loop draws, and the responder for its input.
    virtual MTK::View* mtkView() const = 0;
    virtual Responder* responder() { return nullptr; }
    // The window whose content view controller this is (set before loadView).
    Window* viewWindow() const { return m_view_window; }
    void setViewWindow(Window* window) { m_view_window = window; }

private:
    Window* m_view_window = nullptr;
};

class Window : public std::enable_shared_from_this<Window>, private native_window_listener {
public:
    // initWithContentRect:styleMask:backing:defer: (buffered backing, not deferred)
    static std::shared_ptr<Window> create(CGRect contentRect, unsigned styleMask);
    ~Window() override;

    CGRect frame() const;
    void setFrame(CGRect frame, bool display, bool animate = false);
    CGRect frameRectForContentRect(CGRect content) const;
    CGRect contentRectForFrameRect(CGRect frame) const;
    // The frame's size as the content area's, in the content view's own coordinates.
    CGSize contentSize() const { return contentRectForFrameRect(frame()).size; }

    unsigned styleMask() const { return m_style; }
    void setStyleMask(unsigned style);
    int level() const { return m_level; }
    void setLevel(int level);
    const std::string& title() const { return m_title; }
    void setTitle(std::string title);
    void setTitleVisibility(int visibility) { m_title_visibility = visibility; }
    int titleVisibility() const { return m_title_visibility; }
    void setTitlebarAppearsTransparent(bool transparent) { m_titlebar_transparent = transparent; }
    bool titlebarAppearsTransparent() const { return m_titlebar_transparent; }
    // Close, minimise and zoom buttons.
    void setStandardWindowButtonsHidden(bool hidden);
    bool standardWindowButtonsHidden() const { return m_buttons_hidden; }
    void setMovable(bool movable) { m_movable = movable; }
    void setAcceptsMouseMovedEvents(bool accepts) { m_accepts_mouse_moved = accepts; }
    void setRestorable(bool restorable) { m_restorable = restorable; }
    void setReleasedWhenClosed(bool released) { m_released_when_closed = released; }

    WindowDelegate* delegate() const { return m_delegate; }
    void setDelegate(WindowDelegate* delegate) { m_delegate = delegate; }
    // Loads the controller's view (loadView, viewDidLoad) and sizes the window to it.
    void setContentViewController(std::shared_ptr<ViewController> controller);
    ViewController* contentViewController() const { return m_controller.get(); }
    std::shared_ptr<ViewController> contentViewControllerRef() const { return m_controller; }

    void makeKeyAndOrderFront();
    void orderFront();
    bool isKeyWindow() const;
    bool isVisible() const { return m_visible; }
    unsigned occlusionState() const;

    void zoom();
    void performZoom() { zoom(); }
    bool isZoomed() const { return m_zoomed; }
    void miniaturize();
    void deminiaturize();
    bool isMiniaturized() const { return m_miniaturized; }
    void toggleFullScreen();
    bool isFullScreen() const { return m_style & WindowStyleMaskFullScreen; }
    // A system window drag: the window system moves the window itself; nothing to do here.
    void performWindowDragWithEvent(const MouseEvent&) {}

    // performClose: asks the delegate nothing here and closes; close: closes at once.
    void performClose();
    void close();
    bool isClosed() const { return m_closed; }

    // Index in Screen::screens() of the screen that holds most of the window; none when on no screen.
    std::optional<Screen> screen() const;
    double backingScaleFactor() const;

    // Live resize as the window system reports it (start and end); sent to the delegate.
    void beginLiveResize();
    void endLiveResize();

    // The loop's part: draws the content view when its next frame is due; true when it drew.
    bool drawIfDue(std::chrono::steady_clock::time_point now, bool paced);
    std::chrono::steady_clock::time_point nextFrameDue() const;
    bool wantsFrames() const;
    native_window* native() const { return m_native.get(); }

private:
    Window(CGRect contentRect, unsigned styleMask);
    double titlebar() const;
    void apply_content_rect(CGRect content);
    void set_key(bool key);

    // native_window_listener
    void native_close_requested() override;
    void native_moved() override;
    void native_resized() override;
    void native_focus_changed(bool focused) override;
    void native_iconified(bool iconified) override;
    void native_mouse_moved(double x, double y) override;
    void native_mouse_button(int button, bool down, int clicks) override;
    void native_scroll(double dx, double dy) override;
    void native_key(int key, bool down, int modifiers) override;
    void native_char(unsigned codepoint) override;
    void native_drop(const std::vector<std::string>& paths, double x, double y) override;
    CGPoint to_window_point(double x, double y) const;

    CGRect m_content{};  // the content rectangle as the model knows it
    CGRect m_restore{};  // before zoom or full screen
    unsigned m_style;
    int m_level = NormalWindowLevel;
    std::string m_title;
    int m_title_visibility = WindowTitleVisible;
    bool m_titlebar_transparent = false, m_buttons_hidden = false, m_movable = true;
    bool m_accepts_mouse_moved = false, m_restorable = true, m_released_when_closed = true;
    bool m_visible = false, m_zoomed = false, m_miniaturized = false, m_closed = false;
    bool m_syncing = false;  // true while the model moves the native window itself
    WindowDelegate* m_delegate = nullptr;
    std::shared_ptr<ViewController> m_controller;
    std::unique_ptr<native_window> m_native;
    std::chrono::steady_clock::time_point m_last_frame{};
    CGPoint m_pointer{};
};

}  // namespace appkit
