// Frame-completion hand-over to the main thread, late callbacks, and the two alternating screenshot slots.
#include "kwel/app/crossplatform_app.h"

#include <Metal/Metal.hpp>
#include <QuartzCore/CAMetalLayer.hpp>

#include <algorithm>
#include <memory>
#include <vector>

#include "kwel/app/shell_state.h"
#include "kwel/system/metal/pixel_format_mtl.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/task_manager.h"

namespace kwel {

namespace {
using callbacks = std::vector<std::function<void()>>;

// Pairs a screenshot with the number of the frame it shows. A texture id of zero marks a slot that
// has no texture yet.
struct screen_texture {
    uint64_t frame = 0;
    system::texture texture{};
};
screen_texture m_screen_texture[2];
uint32_t m_screen_texture_idx = 0;

std::vector<MTL::CommandBuffer*> s_tracked;  // retained until completed and swept (main thread)

void run_all(const callbacks& list) {
    for (const auto& callback : list)
        if (callback) callback();
}

// The list is moved out under the lock and returned, so the caller runs it with the mutex free and
// a callback may register new ones without deadlock. An unknown buffer gives an empty list.
callbacks take_entry(system::render_system& rs, MTL::CommandBuffer* buffer) {
    std::lock_guard lock(rs.frame_callbacks_mutex);
    const auto found = rs.frame_callbacks.find(buffer);
    if (found == rs.frame_callbacks.end()) return {};
    callbacks out = std::move(found->second);
    rs.frame_callbacks.erase(found);
    return out;
}

// A buffer that ended in an error counts as completed; otherwise it would stay tracked and its
// callbacks would not run.
bool completed(MTL::CommandBuffer* buffer) {
    const auto status = buffer->status();
    return status == MTL::CommandBufferStatusCompleted || status == MTL::CommandBufferStatusError;
}
}  // namespace

// Called from the GPU completion handler, so it only moves the callbacks to the main-thread queue.
// The entry is erased under the lock, which keeps run_late_frame_callbacks from running the same
// list again.
void crossplatform_app::execute_complete_frame_callbacks(MTL::CommandBuffer* buffer) {
    system::render_system* rs = system::render_system::ptr;
    if (!rs) return;
    std::lock_guard lock(rs->frame_callbacks_mutex);
    const auto found = rs->frame_callbacks.find(buffer);
    if (found == rs->frame_callbacks.end()) return;
    auto list = std::make_shared<callbacks>(std::move(found->second));
    rs->frame_callbacks.erase(found);
    if (list->empty() || !system::task_manager::ptr) return;
    system::task_manager::ptr->enqueue_main_thread(
        "static void kwel::crossplatform_app::execute_complete_frame_callbacks(MTL::CommandBuffer *)",
        [list] { run_all(*list); });
}

void crossplatform_app::execute_async_complete_frame_callbacks() {
    if (!system::render_system::ptr || !system::task_manager::ptr) return;
    system::task_manager::ptr->enqueue_main_thread(
        "static void kwel::crossplatform_app::execute_async_complete_frame_callbacks()", [] {
            system::render_system* rs = system::render_system::ptr;
            if (!rs) return;
            callbacks list;
            // Swapping first means that a callback which registers another adds it to the emptied
            // list for a later completion, not to the one being walked.
            list.swap(rs->async_frame_callbacks);
            run_all(list);
        });
}

// The retain keeps the buffer's status readable later. It also stops its address, which is the key
// of the callback map, from being reused by a new buffer.
void crossplatform_app::track_frame_buffer(MTL::CommandBuffer* buffer) {
    if (!buffer) return;
    buffer->retain();
    s_tracked.push_back(buffer);
}

void crossplatform_app::run_late_frame_callbacks() {
    system::render_system* rs = system::render_system::ptr;
    if (!rs) return;
    // Callbacks filed under a null buffer belong to no frame and run at the next call.
    run_all(take_entry(*rs, nullptr));
    std::vector<MTL::CommandBuffer*> done;
    std::erase_if(s_tracked, [&](MTL::CommandBuffer* b) {
        // Only finished buffers of earlier frames are swept. They are collected first and their
        // callbacks run after the erase, so s_tracked is not being changed while callbacks run.
        // This catches callbacks registered after the completion handler had already looked.
        if (!completed(b) || b == rs->command_buffer) return false;
        done.push_back(b);
        return true;
    });
    for (MTL::CommandBuffer* b : done) {
        run_all(take_entry(*rs, b));
        b->release();
    }
}

void crossplatform_app::take_screenshot(MTL::CommandBuffer* buffer, CA::MetalDrawable* drawable) {
    system::resource_system* rs = system::resource_system::ptr;
    if (!rs || !buffer || !drawable) return;
    screen_texture& slot = m_screen_texture[m_screen_texture_idx & 1];
    MTL::Texture* source = drawable->texture();
    const auto format = system::from_mtl_pixel_format(source->pixelFormat());
    const auto w = static_cast<int32_t>(source->width()), h = static_cast<int32_t>(source->height());
    auto make = [&] {
        system::texture_desc d;
        d.render_target = true;
        d.width = w;
        d.height = h;
        d.num_mipmaps = 1;
        d.pixel_format = format;
        d.double_buffered = false;
        d.label = "screenshot";
        slot.texture = rs->new_texture(d);
    };
    if (!slot.texture.id) make();
    // A slot's texture is reused until size or format changes. After a resize from 1280x720 to
    // 1920x1080 the old texture is released and a new one made, since the copy below needs a
    // match.
    if (system::texture_data* data = rs->get_texture_data(slot.texture);
        !data || data->desc.width != w || data->desc.height != h || data->desc.pixel_format != format) {
        rs->release(slot.texture);
        make();
    }
    MTL::Texture* destination = rs->get_texture_handle(slot.texture);
    if (!destination) return;
    MTL::BlitCommandEncoder* blit = buffer->blitCommandEncoder();
    blit->copyFromTexture(source, 0, 0, MTL::Origin(0, 0, 0), MTL::Size(w, h, 1), destination, 0, 0,
                          MTL::Origin(0, 0, 0));
    blit->endEncoding();
    slot.frame = shell::g_current_frame;
    ++m_screen_texture_idx;
}

void crossplatform_app::notify_screenshot() {
    system::render_system* rs = system::render_system::ptr;
    if (!rs || !rs->screenshot_callback || !system::task_manager::ptr) return;
    // The index was advanced by take_screenshot, so the newest image is in the other slot: after
    // the first shot the index is 1, and 1 ^ 1 gives slot 0. The slot is copied, so a later
    // screenshot cannot change what the queued task reports.
    const screen_texture slot = m_screen_texture[(m_screen_texture_idx & 1) ^ 1];
    system::task_manager::ptr->enqueue_main_thread("", [slot] {
        // Checked again because the render system or the callback may be gone by the time the task
        // runs.
        if (system::render_system::ptr && system::render_system::ptr->screenshot_callback)
            system::render_system::ptr->screenshot_callback(slot.texture, slot.frame);
    });
}

// Must run before the runtime is released, while the resource system can still take the textures
// back. Tracked buffers are let go without running their callbacks, and the index returns to 0 for
// a later run in the same process.
void crossplatform_app::release_frame_resources() {
    if (system::resource_system* rs = system::resource_system::ptr) {
        for (auto& slot : m_screen_texture) {
            if (slot.texture.id) rs->release(slot.texture);
            slot = {};
        }
    }
    m_screen_texture_idx = 0;
    for (MTL::CommandBuffer* b : s_tracked) b->release();
    s_tracked.clear();
}

}  // namespace kwel
