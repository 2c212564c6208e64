// Screen list and root-window capture over XCB, with MIT-SHM when the server offers it.
#include "platform/screencapture/screen_grabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xinerama.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "kwel/core/logger.h"

namespace kwel::platform::screencapture {

namespace {

// Why the last operation failed, so that a failure is logged when it first happens, not on every pass.
enum class grab_state { ok, no_display, unsupported_layout, bad_rectangle, request_failed };

const char* describe(grab_state state) {
    switch (state) {
        case grab_state::ok:
            return "capturing";
        case grab_state::no_display:
            return "the display cannot be opened";
        case grab_state::unsupported_layout:
            return "the display's pixels are not 8-bit blue, green, red";
        case grab_state::bad_rectangle:
            return "the rectangle is empty or outside the root window";
        case grab_state::request_failed:
            return "the X server refused the image request";
    }
    return "";
}

// XCB replies are allocated with malloc and belong to the caller, so they have to be released with
// free, not delete.
struct free_deleter {
    void operator()(void* p) const { std::free(p); }
};

}  // namespace

// Holds the state behind a grabber, from the X connection to the buffer the last pixels came from.
// ensure_open sets up the connection and pixel layout, capture then tries capture_shm and falls
// back to capture_plain, and report records the outcome. These methods take no lock themselves;
// screens and capture hold the mutex while they use them.
struct screen_grabber::connection {
    std::mutex mutex;
    xcb_connection_t* conn = nullptr;
    // Points into set-up data owned by conn, so it must not be used after a disconnect.
    xcb_screen_t* screen = nullptr;
    int bits_per_pixel = 0;
    int scanline_pad = 0;
    bool layout_supported = false;
    bool has_alpha = false;
    bool shm_usable = false;
    // The shared segment, grown to the largest capture so far.
    xcb_shm_seg_t shm_seg = 0;
    uint8_t* shm_bytes = nullptr;
    std::size_t shm_size = 0;
    // The last plain image reply, kept alive while the caller reads it.
    std::unique_ptr<xcb_get_image_reply_t, free_deleter> image_reply;
    grab_state state = grab_state::ok;

    ~connection() { close(); }

    void report(grab_state next) {
        // A repeated outcome stays silent. As state starts at ok, a successful first capture logs
        // nothing, and the info line appears only on recovery from a failure.
        if (next == state) return;
        if (next == grab_state::ok) {
            kwel::core::log()->info("screen capture: {}", describe(next));
        } else {
            kwel::core::log()->error("screen capture: {}", describe(next));
        }
        state = next;
    }

    void release_segment() {
        if (shm_bytes) {
            // The server can be told to detach only over a healthy connection; the local mapping
            // is dropped either way.
            if (conn && !xcb_connection_has_error(conn)) xcb_shm_detach(conn, shm_seg);
            shmdt(shm_bytes);
        }
        shm_bytes = nullptr;
        shm_size = 0;
    }

    void close() {
        // The segment goes first, because detaching it needs the connection that is closed below.
        release_segment();
        image_reply.reset();
        if (conn) xcb_disconnect(conn);
        conn = nullptr;
        screen = nullptr;
    }

    // Opens the display when no healthy connection exists, trying `attempts` times (a busy server may reset a
    // connection during its set-up); false (reported) when it cannot be opened.
    bool ensure_open(int attempts = 1) {
        if (conn && !xcb_connection_has_error(conn)) return true;
        close();
        int screen_number = 0;
        for (int attempt = 0; attempt < attempts; ++attempt) {
            // The pauses grow: four attempts wait 10, 20 and 30 ms between them, and a single
            // attempt never sleeps.
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
            conn = xcb_connect(nullptr, &screen_number);
            // A failed xcb_connect returns an error object, not null, and that object needs
            // disconnecting too. close does this and nulls conn, which is how the check after the
            // loop knows that no attempt succeeded.
            if (!xcb_connection_has_error(conn)) break;
            close();
        }
        if (!conn) {
            report(grab_state::no_display);
            return false;
        }
        const xcb_setup_t* setup = xcb_get_setup(conn);
        auto screens = xcb_setup_roots_iterator(setup);
        // Steps to the screen selected by the display name; running out of screens is treated as
        // having no display.
        for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
        if (!screens.rem) {
            close();
            report(grab_state::no_display);
            return false;
        }
        screen = screens.data;
        read_layout(setup);
        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(conn, &xcb_shm_id);
        // Decided afresh for each connection, so a reconnect tries shared memory again after
        // capture_shm has switched it off.
        shm_usable = shm && shm->present;
        return true;
    }

    // The root window's pixel layout: only 8-bit channels in 3 or 4 bytes, blue first, are accepted.
    void read_layout(const xcb_setup_t* setup) {
        // Cleared so that a reconnect that finds no format for the root depth is rejected below,
        // not judged by the previous value.
        bits_per_pixel = 0;
        for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
            if (f.data->depth == screen->root_depth) {
                bits_per_pixel = f.data->bits_per_pixel;
                scanline_pad = f.data->scanline_pad;
            }
        }
        const xcb_visualtype_t* visual = nullptr;
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d)) {
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
                if (v.data->visual_id == screen->root_visual) {
                    visual = v.data;
                    break;
                }
            }
        }
        // With the least significant byte first, the mask 0x0000ff puts blue in byte 0, green in
        // byte 1 and red in byte 2. A pad of at least 8 also keeps the row rounding in capture
        // from dividing by zero.
        layout_supported = visual && (bits_per_pixel == 24 || bits_per_pixel == 32) && scanline_pad >= 8 &&
                           setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
                           visual->red_mask == 0xff0000u && visual->green_mask == 0x00ff00u &&
                           visual->blue_mask == 0x0000ffu;
        // Depth decides, not pixel size: a 24-bit root stored in 32 bits per pixel has a padding
        // byte there, not alpha.
        has_alpha = screen->root_depth == 32;
    }

    // A segment of at least `size` bytes attached on both sides; false when shared memory is unusable.
    bool ensure_segment(std::size_t size) {
        // A larger segment is reused as it is, so a small capture after a big one allocates
        // nothing.
        if (shm_bytes && shm_size >= size) return true;
        release_segment();
        const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (id < 0) return false;
        void* bytes = shmat(id, nullptr, 0);
        if (bytes == reinterpret_cast<void*>(-1)) {
            // A segment with no attachment would otherwise outlive the process.
            shmctl(id, IPC_RMID, nullptr);
            return false;
        }
        shm_seg = xcb_generate_id(conn);
        // The check waits for the server's verdict, so the server has attached or refused before
        // the segment is marked for removal.
        xcb_generic_error_t* error = xcb_request_check(conn, xcb_shm_attach_checked(conn, shm_seg, id, 0));
        // Marked for removal at once: the segment goes away with the last attachment, even after a crash.
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            shmdt(bytes);
            return false;
        }
        shm_bytes = static_cast<uint8_t*>(bytes);
        shm_size = size;
        return true;
    }

    bool capture_shm(int x, int y, int width, int height, std::size_t size, const uint8_t*& bytes) {
        if (!ensure_segment(size)) {
            // A server that cannot share memory with us (another host, a container): plain requests from now.
            shm_usable = false;
            return false;
        }
        xcb_generic_error_t* error = nullptr;
        auto cookie = xcb_shm_get_image(conn, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                                        static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u,
                                        XCB_IMAGE_FORMAT_Z_PIXMAP, shm_seg, 0);
        std::unique_ptr<xcb_shm_get_image_reply_t, free_deleter> reply(
            xcb_shm_get_image_reply(conn, cookie, &error));
        std::free(error);
        // The reply comes once the server has written the pixels to the segment. A failure here
        // leaves shm_usable set: this capture falls back to a plain request, but the next one
        // tries shared memory again.
        if (!reply || reply->size < size) return false;
        bytes = shm_bytes;
        return true;
    }

    bool capture_plain(int x, int y, int width, int height, std::size_t size, const uint8_t*& bytes) {
        // Frees the previous plain image, so a view still pointing into it is no longer valid.
        image_reply.reset();
        xcb_generic_error_t* error = nullptr;
        auto cookie = xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(x),
                                    static_cast<int16_t>(y), static_cast<uint16_t>(width),
                                    static_cast<uint16_t>(height), ~0u);
        image_reply.reset(xcb_get_image_reply(conn, cookie, &error));
        std::free(error);
        // A reply shorter than the computed size is refused, since a reader of the full rectangle
        // would run past its end.
        if (!image_reply || static_cast<std::size_t>(xcb_get_image_data_length(image_reply.get())) < size) {
            image_reply.reset();
            return false;
        }
        bytes = xcb_get_image_data(image_reply.get());
        return true;
    }
};

// No display is opened here; the first call to screens or capture does that.
screen_grabber::screen_grabber() : connection_(std::make_unique<connection>()) {}

// Defined where connection is a complete type, which destroying it through the smart pointer
// requires.
screen_grabber::~screen_grabber() = default;

std::vector<screen_frame> screen_grabber::screens() {
    std::lock_guard lock(connection_->mutex);
    connection& c = *connection_;
    // The list is read once per start, not every pass: worth a few attempts.
    if (!c.ensure_open(4)) return {};
    std::vector<screen_frame> result;
    const xcb_query_extension_reply_t* xinerama = xcb_get_extension_data(c.conn, &xcb_xinerama_id);
    if (xinerama && xinerama->present) {
        std::unique_ptr<xcb_xinerama_is_active_reply_t, free_deleter> active(
            xcb_xinerama_is_active_reply(c.conn, xcb_xinerama_is_active(c.conn), nullptr));
        if (active && active->state) {
            std::unique_ptr<xcb_xinerama_query_screens_reply_t, free_deleter> reply(
                xcb_xinerama_query_screens_reply(c.conn, xcb_xinerama_query_screens(c.conn), nullptr));
            if (reply) {
                for (auto it = xcb_xinerama_query_screens_screen_info_iterator(reply.get()); it.rem;
                     xcb_xinerama_screen_info_next(&it)) {
                    result.push_back({it.data->x_org, it.data->y_org, it.data->width, it.data->height});
                }
            }
        }
    }
    // Without usable Xinerama data the whole root window counts as one screen, so an empty list
    // means that the display could not be opened.
    if (result.empty()) result.push_back({0, 0, c.screen->width_in_pixels, c.screen->height_in_pixels});
    return result;
}

// The view in out only borrows its pixels from the shared segment or from image_reply, and the
// next call on this grabber may overwrite or free them. On failure out is left untouched.
bool screen_grabber::capture(int x, int y, int width, int height, image_view& out) {
    std::lock_guard lock(connection_->mutex);
    connection& c = *connection_;
    if (!c.ensure_open()) return false;
    if (!c.layout_supported) {
        c.report(grab_state::unsupported_layout);
        return false;
    }
    // Subtracting avoids the overflow that x + width could cause. On a root 1920 pixels wide, an
    // 800-pixel capture can start at x = 1120 at most.
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x > c.screen->width_in_pixels - width ||
        y > c.screen->height_in_pixels - height) {
        c.report(grab_state::bad_rectangle);
        return false;
    }
    const int pad = c.scanline_pad;
    // Rounds the row up to whole pad units, in bits, before converting to bytes. For 1366 pixels
    // at 24 bits and a pad of 32, 32784 bits become 32800, which is 4100 bytes per row instead of
    // 4098.
    const int bytes_per_row =
        static_cast<int>((static_cast<int64_t>(width) * c.bits_per_pixel + pad - 1) / pad * pad / 8);
    const std::size_t size = static_cast<std::size_t>(bytes_per_row) * static_cast<std::size_t>(height);
    const uint8_t* bytes = nullptr;
    const bool captured = (c.shm_usable && c.capture_shm(x, y, width, height, size, bytes)) ||
                          c.capture_plain(x, y, width, height, size, bytes);
    if (!captured) {
        // A connection that broke during the request is reported as a missing display, and
        // ensure_open replaces it on the next call.
        c.report(xcb_connection_has_error(c.conn) ? grab_state::no_display : grab_state::request_failed);
        return false;
    }
    c.report(grab_state::ok);
    out = {bytes, width, height, bytes_per_row, c.bits_per_pixel / 8, c.has_alpha};
    return true;
}

}  // namespace kwel::platform::screencapture
