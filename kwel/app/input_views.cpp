// Drops of image and video files, trackpad pans, pinches and the title-bar drag strip.
#include "kwel/app/input_views.h"

#include <algorithm>
#include <cctype>

#include "kwel/app/shell_state.h"
#include "kwel/system/render_system.h"
#include "platform/appkit/application.h"
#include "platform/appkit/user_defaults.h"

namespace kwel::shell {

namespace {
// Passes the view's events on to the interface and collects trackpad gestures for the renderer.
// Pointer, key and wheel events go to the input object, with y flipped from AppKit's bottom origin
// to the top. Pans and pinches add up in one entry per window of the render system, which readers
// look up and then clear. Dropped URLs are decoded to paths and filtered by extension before the
// application sees them, and a strip along the top edge can claim presses to move the window. The
// lists are in lower case because extensions are lowered before the comparison.
constexpr const char* image_extensions[] = {"jpg", "jpeg", "png",  "gif", "bmp", "tiff",
                                            "tif", "heic", "webp", "exr", "dpx", "hdr"};
constexpr const char* video_extensions[] = {"mp4",  "mov", "avi", "mkv", "m4v",  "mpg", "mpeg", "wmv", "flv",
                                            "webm", "mxf", "r3d", "dng", "m2ts", "mts", "ts",   "ari", "arw"};

std::string lower(std::string s) {
    // The parameter is an unsigned char because tolower is undefined for negative values, which
    // bytes above 127 would be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Returns 0 to 15, or -1 for any other character, which callers use as the test for a valid digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Paths of the acceptable files of a drag, in pasteboard order.
std::vector<std::string> acceptable_paths(const appkit::DraggingInfo& info) {
    std::vector<std::string> paths;
    for (const auto& url : info.urls)
        if (isAcceptableURL(url)) paths.push_back(posix_path_of_url(url));
    return paths;
}
}  // namespace

std::string posix_path_of_url(const std::string& url) {
    if (lower(url.substr(0, 7)) != "file://") return {};
    std::string rest = url.substr(7);
    if (lower(rest.substr(0, 9)) == "localhost") rest = rest.substr(9);
    if (rest.empty() || rest[0] != '/') return {};
    std::string out;
    for (size_t i = 0; i < rest.size(); ++i) {
        // An escape needs two hex digits after the sign; otherwise the percent sign is kept as it
        // is, as in "/100%.png". Each escape is decoded once, so %2541 gives %41.
        if (rest[i] == '%' && i + 2 < rest.size() + 0 && hex_value(rest[i + 1]) >= 0 &&
            hex_value(rest[i + 2]) >= 0) {
            const char c = char(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
            if (c == '\0') return {};  // a NUL inside a path is never a file
            out += c;
            // Skips the two digits; the loop itself steps over the percent sign.
            i += 2;
        } else {
            out += rest[i];
        }
    }
    return out;
}

bool isAcceptableURL(const std::string& url) {
    std::string path = posix_path_of_url(url);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Trailing slashes are gone by now, so a directory URL such as "/clip.r3d/" is judged by its
    // last component.
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/a.mov/readme" has no extension. Only the
    // name is examined, and the file is not opened.
    if (path.empty() || dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    const std::string ext = lower(path.substr(dot + 1));
    auto in = [&](const auto& list) {
        return std::find(std::begin(list), std::end(list), ext) != std::end(list);
    };
    return in(image_extensions) || in(video_extensions);
}

std::vector<std::string> convertURLsToVector(const std::vector<std::string>& urls) {
    return urls;
}

DragDropMTKView::DragDropMTKView(CGRect frame, MTL::Device* device)
    : m_view(MTK::View::alloc()->init(frame, device)) {}

DragDropMTKView::~DragDropMTKView() {
    // Balances the alloc and init of the constructor; the view is owned here.
    m_view->release();
}

void DragDropMTKView::mouseMoved(CGPoint where) {
    // In a view 600 high, a y of 580 from the bottom becomes 20 from the top.
    if (m_input) m_input->mouse_moved(float(where.x), float(height() - where.y));
}

void DragDropMTKView::mouseDown(const appkit::MouseEvent& event) {
    // The strip is asked first. If it declines, the press goes on to the interface like any other.
    if (m_strip && m_strip->contains(event.locationInWindow) && m_strip->mouseDown(event)) return;
    if (m_input) m_input->mouse_button(0, true);
}

void DragDropMTKView::mouseUp(const appkit::MouseEvent&) {
    // Sent without asking the strip, so a button pressed in the interface is released even if the
    // pointer ends over the strip.
    if (m_input) m_input->mouse_button(0, false);
}

void DragDropMTKView::otherMouse(int button, bool down) {
    if (m_input) m_input->mouse_button(button, down);
}

void DragDropMTKView::key(int key, bool down, int modifiers) {
    if (m_input) m_input->key(key, down, modifiers);
}

void DragDropMTKView::character(unsigned codepoint) {
    if (m_input) m_input->character(codepoint);
}

void DragDropMTKView::scrollWheel(const appkit::ScrollEvent& e) {
    // Only precise scrolling that belongs to a gesture, its momentum or a touch counts as a pan.
    // An ordinary mouse wheel reaches just the interface, at the end of this method.
    const bool qualifies = m_window && system::render_system::ptr && e.phase != appkit::EventPhaseCancelled &&
                           e.hasPreciseScrollingDeltas &&
                           (e.phase != appkit::EventPhaseNone || e.momentumPhase != appkit::EventPhaseNone ||
                            e.subtype == appkit::EventSubtypeTouch);
    if (qualifies) {
        CGPoint where = e.locationInWindow;
        // Without a window in the event the position is worked out from the pointer on the screen:
        // (500, 400) with the content at (100, 50) gives (400, 350). If no pointer position is
        // available, the event's own is kept.
        if (!e.window) {
            CGPoint screen{};
            appkit::window_system* ws = appkit::Application::sharedApplication().windowSystem();
            if (ws && ws->mouse_location(screen)) {
                const CGRect c = m_window->contentRectForFrameRect(m_window->frame());
                where = CGPoint{screen.x - c.origin.x, screen.y - c.origin.y};
            }
        }
        const auto dx = static_cast<float>(e.scrollingDeltaX), dy = static_cast<float>(e.scrollingDeltaY);
        if (dx != 0 || dy != 0) {
            if (system::native_pan_zoom_gesture* g = pan_zoom_entry(m_window)) {
                // Added up, because several events can arrive before the entry is read and
                // cleared; the position is simply the latest.
                g->pan_dx += dx;
                g->pan_dy += dy;
                g->position_x = float(where.x);
                g->position_y = float(height() - where.y);
                g->has_pan = true;
            }
        }
    }
    // The inherited handling: the interface's wheel.
    if (m_input) m_input->scroll(float(e.scrollingDeltaX), float(e.scrollingDeltaY));
}

appkit::DragOperation DragDropMTKView::handleDraggingUpdate(const appkit::DraggingInfo& info) {
    const auto paths = acceptable_paths(info);
    if (paths.empty()) return appkit::DragOperationNone;
    const float x = float(info.draggingLocation.x), y = float(height() - info.draggingLocation.y);
    // With no application to ask, an acceptable file is shown as a copy. Otherwise the application
    // can refuse it through accept.
    if (!g_application) return appkit::DragOperationCopy;
    bool accept = true;
    g_application->on_file_dropping(paths, x, y, accept);
    return accept ? appkit::DragOperationCopy : appkit::DragOperationNone;
}

appkit::DragOperation DragDropMTKView::draggingUpdated(const appkit::DraggingInfo& info) {
    return handleDraggingUpdate(info);
}

bool DragDropMTKView::performDragOperation(const appkit::DraggingInfo& info) {
    const auto paths = acceptable_paths(info);
    // The files are filtered again, but the application's earlier answer is not asked for a second
    // time.
    if (paths.empty()) return false;
    if (g_application)
        g_application->on_file_drop(paths, float(info.draggingLocation.x),
                                    float(height() - info.draggingLocation.y));
    return true;
}

void MagnifyProxy::onMagnify(const appkit::MagnificationGesture& g) {
    // The gesture reports its total so far, and the first value becomes the baseline, so the
    // opening event adds no zoom. Going from 0.10 to 0.25 later adds 0.15.
    if (g.state == appkit::GestureRecognizerStateBegan) m_last = g.magnification;
    const double delta = g.magnification - m_last;
    // Updated before the checks below, so movement that cannot be delivered is dropped and does
    // not turn up later as one jump.
    m_last = g.magnification;
    if (m_view && m_view->window() && system::render_system::ptr && delta != 0) {
        const auto d = static_cast<float>(delta);
        // A tiny double can become zero as a float, and then no entry should be created or marked.
        if (d != 0) {
            if (system::native_pan_zoom_gesture* entry = pan_zoom_entry(m_view->window())) {
                entry->zoom_delta += d;
                entry->position_x = float(g.locationInView.x);
                entry->position_y = float(m_view->height() - g.locationInView.y);
                entry->has_zoom = true;
            }
        }
    }
    if (g.state == appkit::GestureRecognizerStateEnded || g.state == appkit::GestureRecognizerStateCancelled)
        m_last = 0;
}

CGRect TitlebarDragView::frame() const {
    // The origin is at the bottom left, so in a view 600 high the strip covers y from 570 to 600.
    // It is computed on each call and follows a resize.
    return CGRectMake(0, m_view->height() - 30, m_view->width(), 30);
}

bool TitlebarDragView::contains(CGPoint p) const {
    const CGRect f = frame();
    // The left and bottom edges belong to the strip, the right and top ones do not. A hidden strip
    // contains nothing.
    return !m_hidden && p.x >= f.origin.x && p.x < f.origin.x + f.size.width && p.y >= f.origin.y &&
           p.y < f.origin.y + f.size.height;
}

bool TitlebarDragView::mouseDown(const appkit::MouseEvent& event) {
    // Left of m_drag_start_x the press is declined, which lets controls in that part of the strip
    // work.
    if (m_drag_start_x > event.locationInWindow.x) return false;  // the Metal view below takes it
    appkit::Window* window = m_view->window();
    // Still claims the press, so the interface does not see it.
    if (!window) return true;
    if (event.clickCount == 2) {
        const auto action =
            appkit::UserDefaults::standardUserDefaults().stringForKey("AppleActionOnDoubleClick");
        // Any other setting, or none at all, zooms the window.
        if (action && *action == "Minimize")
            window->miniaturize();
        else
            window->zoom();
    } else {
        window->performWindowDragWithEvent(event);
    }
    return true;
}

// Creates the window's entry on first use, so call it only when there is something to record. The
// result is null without a render system or window.
system::native_pan_zoom_gesture* pan_zoom_entry(const appkit::Window* window) {
    system::render_system* rs = system::render_system::ptr;
    if (!rs || !window) return nullptr;
    return &rs->native_pan_zoom[window];
}

// Looks the entry up without creating one, so asking does not leave empty entries behind. The
// pointer refers into the map and must not be used after the entry is cleared.
const system::native_pan_zoom_gesture* native_pan_zoom_for_window(const appkit::Window* window) {
    system::render_system* rs = system::render_system::ptr;
    if (!rs || !window) return nullptr;
    const auto found = rs->native_pan_zoom.find(window);
    return found == rs->native_pan_zoom.end() ? nullptr : &found->second;
}

void clear_native_pan_zoom_for_view(const DragDropMTKView* view) {
    system::render_system* rs = system::render_system::ptr;
    if (!view || !view->window() || !rs) return;
    // Removes the whole entry, so the next gesture starts again from a new one with no leftover
    // pan or zoom.
    rs->native_pan_zoom.erase(view->window());
}

}  // namespace kwel::shell
