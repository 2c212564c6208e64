// Windows of the AppKit-shaped model over native windows of the window system.
#include "platform/appkit/window.h"

#include <MetalKit/MTKView.hpp>

#include <algorithm>
#include <cctype>

#include "platform/appkit/application.h"

namespace appkit {

namespace {
// Exact comparison, used to recognise a native event that only repeats what the model already
// holds.
bool same_rect(CGRect a, CGRect b) {
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
}

// "file://" URL text of a POSIX path, with the bytes outside the unreserved set percent-encoded.
std::string file_url(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    // Taken as unsigned so that bytes from 0x80 up do not become negative, which std::isalnum and
    // the table index below could not take.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // The high four bits give the first digit and the low four the second, so a space,
            // 0x20, becomes "%20".
            out += '%', out += hex[c >> 4], out += hex[c & 15];
        }
    }
    return out;
}
}  // namespace

std::shared_ptr<Window> Window::create(CGRect contentRect, unsigned styleMask) {
    // Windows have to live in a shared_ptr, because close() and drawIfDue() call
    // shared_from_this().
    std::shared_ptr<Window> window(new Window(contentRect, styleMask));
    if (window_system* system = Application::sharedApplication().windowSystem()) {
        // The window is the listener of its own native window. The result may be null, and then
        // the model keeps working on its own rectangles, which is why m_native is tested before
        // each use.
        window->m_native = system->create_window(window.get());
        if (window->m_native) window->m_native->set_content_rect(contentRect);
    }
    Application::sharedApplication().windowOpened(window);
    return window;
}

Window::Window(CGRect contentRect, unsigned styleMask) : m_content(contentRect), m_style(styleMask) {}

Window::~Window() = default;

double Window::titlebar() const {
    // The title bar counts only for a titled window whose content does not reach under it and that
    // is not full screen.
    return (m_style & WindowStyleMaskTitled) && !(m_style & WindowStyleMaskFullSizeContentView) &&
                   !(m_style & WindowStyleMaskFullScreen)
               ? titlebar_height
               : 0.0;
}

CGRect Window::frameRectForContentRect(CGRect c) const {
    // The origin is the lower left corner, so the title bar adds height at the top and leaves the
    // origin alone.
    return CGRectMake(c.origin.x, c.origin.y, c.size.width, c.size.height + titlebar());
}

CGRect Window::contentRectForFrameRect(CGRect f) const {
    // A frame lower than the title bar gives a content height of 0, not a negative one.
    return CGRectMake(f.origin.x, f.origin.y, f.size.width, std::max(0.0, f.size.height - titlebar()));
}

CGRect Window::frame() const {
    return frameRectForContentRect(m_content);
}

void Window::setFrame(CGRect frame, bool, bool) {
    apply_content_rect(contentRectForFrameRect(frame));
}

// The way geometry set by the model reaches the rest: m_content first, then the native window,
// then the view, and the delegate last, so the delegate sees everything already in its new place.
void Window::apply_content_rect(CGRect content) {
    const CGRect old = m_content;
    m_content = content;
    if (m_native) {
        // A window system may call native_moved() or native_resized() from within this call; the
        // flag makes them return. Events that arrive later are dropped when they match m_content.
        m_syncing = true;
        m_native->set_content_rect(content);
        m_syncing = false;
    }
    if (m_controller && m_controller->mtkView())
        m_controller->mtkView()->setFrame(CGRectMake(0, 0, content.size.width, content.size.height));
    if (!m_delegate) return;
    // Move and resize are compared with the old rectangle separately, so the delegate hears only
    // of what changed.
    if (old.origin.x != content.origin.x || old.origin.y != content.origin.y)
        m_delegate->windowDidMove(*this);
    if (old.size.width != content.size.width || old.size.height != content.size.height)
        m_delegate->windowDidResize(*this);
}

void Window::setStyleMask(unsigned style) {
    // The frame is measured under the old style and turned back into content under the new one.
    // The outer frame stays put and the content gains or loses the title bar's height, so this
    // must come before m_style changes.
    const CGRect keep = frame();
    m_style = style;
    if (m_native) m_native->set_decorated(!(style & WindowStyleMaskFullSizeContentView));
    m_content = contentRectForFrameRect(keep);
}

void Window::setLevel(int level) {
    m_level = level;
    // The native window knows only floating or not, so every level from FloatingWindowLevel up
    // maps to floating.
    if (m_native) m_native->set_floating(level >= FloatingWindowLevel);
}

void Window::setTitle(std::string title) {
    m_title = std::move(title);
    if (m_native) m_native->set_title(m_title);
}

void Window::setStandardWindowButtonsHidden(bool hidden) {
    m_buttons_hidden = hidden;
}

void Window::setContentViewController(std::shared_ptr<ViewController> controller) {
    m_controller = std::move(controller);
    if (!m_controller) return;
    // The controller knows its window before loadView() and viewDidLoad() run, and the view is
    // fetched only after them, so a view created there is found.
    m_controller->setViewWindow(this);
    m_controller->loadView();
    m_controller->viewDidLoad();
    MTK::View* view = m_controller->mtkView();
    if (!view) return;
    // Connects the view's layer to the native window, so drawn frames end up where show_frame()
    // shows them.
    if (m_native) view->layer()->setPresenter(m_native->presenter());
    view->setBackingScaleFactor(backingScaleFactor());
    const CGRect f = view->frame();
    // The window takes on the view's size and keeps its own origin.
    m_content.size = f.size;
    if (m_native) m_native->set_content_rect(m_content);
}

void Window::orderFront() {
    // Taken before m_visible changes, so the appear callbacks run only on the step from hidden to
    // visible. One comes before the native window is shown and one after; the window is shown
    // without asking for focus.
    const bool appearing = !m_visible;
    m_visible = true;
    if (appearing && m_controller) m_controller->viewWillAppear();
    if (m_native) m_native->show(false);
    if (appearing && m_controller) m_controller->viewDidAppear();
}

void Window::makeKeyAndOrderFront() {
    orderFront();
    Application::sharedApplication().windowBecameKey(this);
}

bool Window::isKeyWindow() const {
    return Application::sharedApplication().keyWindow() == this;
}

unsigned Window::occlusionState() const {
    return m_visible && !m_miniaturized && !m_closed ? WindowOcclusionStateVisible : 0u;
}

void Window::zoom() {
    if (!m_zoomed) {
        auto s = screen();
        // A window that meets no screen stays as it is and is not marked zoomed.
        if (!s) return;
        // Saved before setFrame() replaces m_content, so the next zoom() can return to it.
        m_restore = m_content;
        m_zoomed = true;
        setFrame(s->visibleFrame(), true);
    } else {
        m_zoomed = false;
        apply_content_rect(m_restore);
    }
}

void Window::miniaturize() {
    if (m_miniaturized) return;
    // Set before iconify(), so the native_iconified() that follows finds the state unchanged and
    // the delegate is told only once. deminiaturize() relies on the same order.
    m_miniaturized = true;
    if (m_native) m_native->iconify();
    if (m_delegate) m_delegate->windowDidMiniaturize(*this), m_delegate->windowDidChangeOcclusionState(*this);
}

void Window::deminiaturize() {
    if (!m_miniaturized) return;
    m_miniaturized = false;
    if (m_native) m_native->restore();
    if (m_delegate)
        m_delegate->windowDidDeminiaturize(*this), m_delegate->windowDidChangeOcclusionState(*this);
}

void Window::toggleFullScreen() {
    const bool entering = !isFullScreen();
    if (entering) {
        // Looked up from the windowed frame, before the style and the native window change.
        auto s = screen();
        m_restore = m_content;
        // With this flag titlebar() is 0, so frame() equals the screen's frame once the content
        // rectangle is applied.
        m_style |= WindowStyleMaskFullScreen;
        if (m_native) m_native->set_fullscreen(true);
        if (s) apply_content_rect(s->frame());
        if (m_delegate) m_delegate->windowDidEnterFullScreen(*this);
    } else {
        m_style &= ~WindowStyleMaskFullScreen;
        if (m_native) m_native->set_fullscreen(false);
        apply_content_rect(m_restore);
        if (m_delegate) m_delegate->windowDidExitFullScreen(*this);
    }
}

void Window::performClose() {
    close();
}

void Window::close() {
    if (m_closed) return;
    auto keep = shared_from_this();  // the delegate may drop the last other reference
    // Set before the delegate is called, so a close() from inside windowWillClose() returns at
    // once.
    m_closed = true;
    if (m_delegate) m_delegate->windowWillClose(*this);
    if (m_native) m_native->hide();
    m_visible = false;
    Application::sharedApplication().windowClosed(*this);
}

std::optional<Screen> Window::screen() const {
    return screen_for_rect(frame());
}

double Window::backingScaleFactor() const {
    // The native window's own scale comes first. Without one the screen decides, and off every
    // screen the scale is 1.0.
    if (m_native) return m_native->backing_scale();
    auto s = screen();
    return s ? s->backingScaleFactor() : 1.0;
}

void Window::beginLiveResize() {
    if (m_delegate) m_delegate->windowWillStartLiveResize(*this);
}

void Window::endLiveResize() {
    if (m_delegate) m_delegate->windowDidEndLiveResize(*this);
}

bool Window::wantsFrames() const {
    if (m_closed || !m_visible || m_miniaturized || !m_controller) return false;
    MTK::View* view = m_controller->mtkView();
    if (!view || view->isPaused() || !view->delegate()) return false;
    // A view that draws continuously wants every frame; one in on-demand mode wants a frame only
    // after it was marked as needing display.
    return !view->enableSetNeedsDisplay() || view->needsDisplay();
}

std::chrono::steady_clock::time_point Window::nextFrameDue() const {
    MTK::View* view = m_controller ? m_controller->mtkView() : nullptr;
    const double interval = view ? view->frame_interval_seconds() : 1.0 / 60;
    // The conversion cuts off fractions of a clock tick: with nanosecond ticks, 1/60 s becomes
    // 16666666 ns.
    return m_last_frame + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(interval));
}

bool Window::drawIfDue(std::chrono::steady_clock::time_point now, bool paced) {
    if (!wantsFrames()) return false;
    if (paced) {
        const auto due = nextFrameDue();
        if (now < due) return false;
        // Keep the cadence unless the loop fell more than a frame behind.
        m_last_frame = now - due < (due - m_last_frame) ? due : now;
    } else {
        m_last_frame = now;
    }
    // Drawing runs the view's delegate, which may close this window or replace its controller.
    // Both references keep the objects alive until the call is over.
    auto keep = shared_from_this();
    auto controller = m_controller;
    controller->mtkView()->draw();
    // Tested again because the window may have been closed during draw().
    if (m_native && !m_closed) m_native->show_frame();
    return true;
}

void Window::set_key(bool) {}

CGPoint Window::to_window_point(double x, double y) const {
    // Native positions count down from the top of the content, window points up from its bottom:
    // with a height of 480, y 100 becomes 380.
    return CGPoint{x, m_content.size.height - y};
}

void Window::native_close_requested() {
    performClose();
}

void Window::native_moved() {
    if (m_syncing || !m_native) return;
    const CGRect r = m_native->content_rect();
    // Drops the late echo of a move the model made itself, which the delegate has already heard
    // of.
    if (r.origin.x == m_content.origin.x && r.origin.y == m_content.origin.y) return;
    m_content.origin = r.origin;
    if (m_delegate) m_delegate->windowDidMove(*this);
}

void Window::native_resized() {
    if (m_syncing || !m_native) return;
    const CGRect r = m_native->content_rect();
    // An empty size, as some platforms report for an iconified window, is ignored so that the last
    // usable size is kept.
    if (same_rect(r, m_content) || r.size.width <= 0 || r.size.height <= 0) return;
    m_content = r;
    if (m_controller && m_controller->mtkView())
        m_controller->mtkView()->setFrame(CGRectMake(0, 0, r.size.width, r.size.height));
    if (m_delegate) m_delegate->windowDidResize(*this);
}

void Window::native_focus_changed(bool focused) {
    auto& app = Application::sharedApplication();
    if (focused)
        app.windowBecameKey(this);
    else if (app.keyWindow() == this)
        app.windowBecameKey(nullptr);
}

void Window::native_iconified(bool iconified) {
    // Equal when miniaturize() or deminiaturize() started the change; only changes made by the
    // user or the desktop go on to the delegate.
    if (iconified == m_miniaturized) return;
    m_miniaturized = iconified;
    if (!m_delegate) return;
    if (iconified)
        m_delegate->windowDidMiniaturize(*this);
    else
        m_delegate->windowDidDeminiaturize(*this);
    m_delegate->windowDidChangeOcclusionState(*this);
}

void Window::native_mouse_moved(double x, double y) {
    // Stored even without a responder, because button and scroll events carry no position and use
    // this one.
    m_pointer = to_window_point(x, y);
    if (Responder* r = m_controller ? m_controller->responder() : nullptr) r->mouseMoved(m_pointer);
}

void Window::native_mouse_button(int button, bool down, int clicks) {
    Responder* r = m_controller ? m_controller->responder() : nullptr;
    if (!r) return;
    // Buttons other than 0 are passed on without a position or click count.
    if (button != 0) return r->otherMouse(button, down);
    MouseEvent e{m_pointer, clicks};
    if (down)
        r->mouseDown(e);
    else
        r->mouseUp(e);
}

void Window::native_scroll(double dx, double dy) {
    Responder* r = m_controller ? m_controller->responder() : nullptr;
    if (!r) return;
    ScrollEvent e;
    e.window = this;
    e.locationInWindow = m_pointer;
    e.scrollingDeltaX = dx;
    e.scrollingDeltaY = dy;
    r->scrollWheel(e);
}

void Window::native_key(int key, bool down, int modifiers) {
    if (Responder* r = m_controller ? m_controller->responder() : nullptr) r->key(key, down, modifiers);
}

void Window::native_char(unsigned codepoint) {
    if (Responder* r = m_controller ? m_controller->responder() : nullptr) r->character(codepoint);
}

void Window::native_drop(const std::vector<std::string>& paths, double x, double y) {
    Responder* r = m_controller ? m_controller->responder() : nullptr;
    if (!r) return;
    DraggingInfo info;
    for (const auto& p : paths) info.urls.push_back(file_url(p));
    info.draggingLocation = to_window_point(x, y);
    // The responder is asked first with the full list of files, and the drop is carried out only
    // if it answers with an operation.
    if (r->draggingUpdated(info) != DragOperationNone) r->performDragOperation(info);
}

}  // namespace appkit
