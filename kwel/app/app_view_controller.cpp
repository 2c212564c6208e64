// The shell window's controller: set-up, view life cycle, the frame callback, GPU completion, frame
// pacing, window events and the close sequence.
#include "kwel/app/app_view_controller.h"

#include "kwel/app/input_script.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <sokol_time.h>
#include <Metal/Metal.hpp>
#include <QuartzCore/CAMetalLayer.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "kwel/app/app_delegate.h"
#include "kwel/app/crossplatform_app.h"
#include "kwel/app/embedded_fonts.h"
#include "kwel/app/imgui_extras.h"
#include "kwel/app/shell_rules.h"
#include "kwel/app/shell_state.h"
#include "kwel/core/logger.h"
#include "kwel/system/clock.h"
#include "kwel/system/imgui_impl_metal.h"
#include "kwel/system/platform_info.h"
#include "kwel/system/profiler.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/system.h"
#include "kwel/system/task_manager.h"
#include "kwel/system/texture_pool.h"
#include "platform/appkit/application.h"
#include "platform/boxer/boxer.h"
#include "platform/dispatch/main_queue.h"
#include "platform/implot3d/implot3d.h"

namespace kwel::shell {

namespace {
using clock_type = std::chrono::steady_clock;
// This time and the count below are written only by draws of the non-secondary window. A count of
// zero marks the first draw, which has no earlier time to measure a gap from.
clock_type::time_point s_last_main_draw{};
int32_t s_main_draw_count = 0;
// 1 << 20 is 1,048,576 bytes. The constructor allocates this much once, and each main frame hands
// it to the render system as its capacity.
constexpr uint32_t frame_arena_bytes = 1u << 20;

// Set by the constructor of a non-secondary controller outside a modal run and cleared by its
// destructor, so a URL is not delivered to a destroyed controller.
AppViewController* s_url_handler = nullptr;

// The layer's colour space for a stored setting: 0 none, 1 ITU-R 709, else sRGB.
void apply_colorspace(CA::MetalLayer* layer, int32_t cs) {
    if (!layer) return;
    // A null colour space turns colour matching off for the layer, which differs from choosing
    // sRGB.
    if (cs == 0) return layer->setColorspace(nullptr);
    CGColorSpaceRef space = CGColorSpaceCreateWithName(cs == 1 ? kCGColorSpaceITUR_709 : kCGColorSpaceSRGB);
    layer->setColorspace(space);
    // The Create call returned a reference owned here and the layer keeps its own, so this release
    // balances the creation.
    CGColorSpaceRelease(space);
}
}  // namespace

void apply_view_colorspace(MTK::View* view, int32_t cs) {
    if (view) apply_colorspace(view->layer(), cs);
}

// False means that no controller takes URLs at the moment. True means only that the URL was handed
// on: getUrl still ignores an empty one.
bool deliver_url_event(const std::string& url) {
    if (!s_url_handler) return false;
    s_url_handler->getUrl(url);
    return true;
}

// Builds device, queue, interface contexts and renderer in that order, and for the main window
// then starts the runtime on the same device and queue. When no device can be made in a modal run
// it returns early with queue and contexts still null, so the caller must check valid() before
// using the controller.
AppViewController::AppViewController(bool secondary) : m_secondary(secondary) {
    const app_settings& settings = g_app_settings;
    // A. Device and queue.
    m_device = settings.metal_device ? settings.metal_device->retain() : MTL::CreateSystemDefaultDevice();
    if (!m_device) {
        core::log()->error("Could not create a Metal device!");
        boxer::show("Could not create a Metal device!\n\n", "System Error", boxer::Style::Error);
        if (settings.run_modal) return;  // the host process goes on; run returns
        std::abort();
    }
    m_queue = m_device->newCommandQueue();
    // URL events reach only a normal run's application.
    if (!m_secondary && !settings.run_modal) s_url_handler = this;

    IMGUI_CHECKVERSION();
    m_imgui = ImGui::CreateContext();
    // CreateContext leaves an already current context in place. Without this call a secondary
    // window's set-up below, from GetIO to the style colours, would change the main window's
    // context.
    ImGui::SetCurrentContext(m_imgui);
    m_implot3d = ImPlot3D::CreateContext();
    ImPlot3D::SetCurrentContext(m_implot3d);
    ImGuiIO& io = ImGui::GetIO();
    // No file in the working folder: the library's default names are relative; the set-up below names the
    // window's own files.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ImGui::StyleColorsDark();
    stm_setup();

    ImGui::imgui_extra_settings extra;
    if (settings.load_unicode_font) core::log()->warn("No Unicode fallback font is embedded in this build");
    if (settings.load_polish_font) {
        extra.polish_font_data = Helvetica_Regular_pl_ttf_data();
        extra.polish_font_size = Helvetica_Regular_pl_ttf_size();
    }
    // The result is kept so that shutdown_interface shuts the renderer down only if it really
    // started.
    m_renderer_ready = ImGui_ImplMetal_Init(m_device);
    const std::string ini = settings.imgui_ini_path ? settings.imgui_ini_path : "";
    // A secondary window derives a path of its own, so the two contexts do not share one settings
    // file. An empty setting stays empty for both windows, and the override stays empty for the
    // main one.
    if (m_secondary && !ini.empty()) m_ini_path_override = secondary_ini_path(ini);
    extra.ini_path = m_secondary && !ini.empty() ? m_ini_path_override : ini;
    extra.log_path = settings.imgui_log_path ? settings.imgui_log_path : "";
    extra.docking = true;
    extra.small_font_factor = settings.small_font_factor;
    extra.style_variant = settings.imgui_style_variant;
    extra.ui_scale = effective_ui_scale(settings.ui_scale);
    // The in-window menu bar draws the shell's menus: no native menu bar here.
    extra.use_os_menu = false;
    ImGui::InitExtraSettings(extra);

    if (!m_secondary) {
        system::system_desc desc;
        desc.log_path = settings.log_path;
        desc.log_level = static_cast<core::LogLevel>(settings.log_level);
        desc.enable_compute = settings.enable_compute;
        desc.metal_device = m_device;
        desc.command_queue = m_queue;
        desc.gpu_capture = settings.gpu_capture;
        // The constructing thread is recorded as the main thread, so the main controller has to be
        // created there.
        desc.main_thread = pthread_self();
        desc.high_priority = settings.high_priority;
        system::init(desc);
        core::log()->info("{} Info", "Metal");
        for (const auto& [key, value] : system::info::renderer(false))
            core::log()->info("    {}: {}", key, value);
        // make_unique zeroes the array, so the arena is already clear before the first frame.
        m_frame_arena = std::make_unique<uint8_t[]>(frame_arena_bytes);
    }
}

// The strip was built from the view's pointer, so it goes first, and the view goes before the
// device it was created with. The interface contexts are not destroyed here: windowWillClose ends
// them through shutdown_interface.
AppViewController::~AppViewController() {
    if (s_url_handler == this) s_url_handler = nullptr;
    m_strip.reset();
    m_view.reset();
    if (m_queue) m_queue->release();
    // Both ways of getting the device leave one reference owned by this controller, a retain of
    // the host's device or a newly created one, so a single release fits both.
    if (m_device) m_device->release();
}

// Both libraries work on one global current context while two controllers can exist side by side,
// so code that uses them switches to its own pair first.
void AppViewController::make_current() {
    ImGui::SetCurrentContext(m_imgui);
    ImPlot3D::SetCurrentContext(m_implot3d);
}

// B.
void AppViewController::loadView() {
    const app_settings& s = g_app_settings;
    CGRect frame = CGRectMake(s.window_x, s.window_y, s.window_w, s.window_h);
    if (m_secondary) {
        if (hasSecondaryInitialContentSize) {
            frame = CGRectMake(0, 0, secondaryInitialContentSize.width, secondaryInitialContentSize.height);
        } else if (g_main_wnd) {
            // The content rectangle leaves out the title bar, so the new view matches the main
            // window's content, placed 32 points to its right. With main content at x 100 and
            // width 1280, the secondary starts at 100 + 1280 + 32 = 1412. If there is neither a
            // stored size nor a main window, the frame from the settings stays.
            const CGRect m = g_main_wnd->contentRectForFrameRect(g_main_wnd->frame());
            frame = CGRectMake(m.origin.x + m.size.width + 32, m.origin.y, m.size.width, m.size.height);
        }
    }
    m_view = std::make_unique<DragDropMTKView>(frame, m_device);
    // window() reads the window back through the view, so it returns null until this has run.
    m_view->setWindow(viewWindow());
    MTK::View* v = m_view->mtk();
    v->setDepthStencilPixelFormat(MTL::PixelFormatDepth32Float_Stencil8);
    apply_colorspace(v->layer(), colorspace_setting(g_requested_preview_colorspace));
    if (s.enable_edr) {
        // Extended range needs a float format: components above 1.0 would be clipped by the 8-bit
        // normalised format of the other branch.
        v->setColorPixelFormat(MTL::PixelFormatRGBA16Float);
        v->layer()->setWantsExtendedDynamicRangeContent(true);
    } else {
        v->setColorPixelFormat(MTL::PixelFormatBGRA8Unorm);
    }
    // A framebuffer-only drawable cannot be the source of a blit, and take_screenshot copies from
    // the drawable's texture.
    v->setFramebufferOnly(false);
}

// C.
void AppViewController::viewDidLoad() {
    make_current();
    MTK::View* v = m_view->mtk();
    v->setDevice(m_device);
    v->setDelegate(this);
    // The clamped value is kept because the pacing methods return to it as the normal rate.
    m_preferred_fps = clamp_preferred_fps(g_app_settings.preferred_fps);
    v->setPreferredFramesPerSecond(m_preferred_fps);
    // With this off and the view not paused, MTKView calls drawInMTKView from its own timer at the
    // preferred rate.
    v->setEnableSetNeedsDisplay(false);
    v->setPaused(false);
    // This condition is the exact opposite of the one in viewWillAppear, so the input is set up in
    // one of the two places and not in both.
    if (!g_app_settings.run_modal && !m_secondary) {
        m_input.init(m_imgui);
        m_view->setInput(&m_input);
    }
    m_magnify = std::make_unique<MagnifyProxy>();
    m_magnify->setView(m_view.get());
    if (!m_secondary && g_app_settings.transparent_titlebar) {
        m_strip = std::make_unique<TitlebarDragView>(m_view.get());
        m_strip->setDragStartX(400);
        // The window may already be full screen here; afterwards the full-screen handlers keep the
        // strip's visibility in step.
        m_strip->setHidden(g_fullscreen);
        m_view->setTitlebarDragView(m_strip.get());
    }
    appkit::Application::sharedApplication().activateIgnoringOtherApps(true);
}

// D.
void AppViewController::viewWillAppear() {
    if (appkit::Window* w = window()) w->setDelegate(this);
    if (g_app_settings.run_modal || m_secondary) {
        make_current();
        m_input.init(m_imgui);
        m_view->setInput(&m_input);
    }
}

void AppViewController::viewDidAppear() {}

// E. The frame callback.
void AppViewController::drawInMTKView(MTK::View* view) {
    // Up to the semaphore a return has nothing to undo. Once a slot is taken, each path must
    // either give it back or commit the command buffer whose completion handler does so.
    if (!m_queue) {
        core::log()->warn("drawInMTKView: commandQueue is null");
        return;
    }
    if (!m_secondary) {
        const auto now = clock_type::now();
        if (s_main_draw_count > 0) {
            const auto gap =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - s_last_main_draw).count();
            if (gap > 500)
                core::log()->warn("drawInMTKView: main window draw gap {}ms (count={})", gap,
                                  s_main_draw_count);
        }
        s_last_main_draw = now;
        ++s_main_draw_count;
        // Pacing is updated before the drawable is checked, so the rate still follows idle time
        // and text input on frames that are then skipped.
        updateMainWindowFramePacing();
    }
    MTL::RenderPassDescriptor* pass = view->currentRenderPassDescriptor();
    CA::MetalDrawable* drawable = view->currentDrawable();
    if (!pass || !drawable) return;

    const auto wait_start = clock_type::now();
    // Both windows' controllers take this mutex and hold it until the function returns, so their
    // frames do not overlap. The wait is timed because a slow frame in one window delays the
    // other.
    std::unique_lock draw_lock(g_draw_mutex);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - wait_start).count();
    if (waited > 50)
        core::log()->warn("drawInMTKView: {} window lock took {}ms", m_secondary ? "secondary" : "main",
                          waited);

    make_current();
    double scale = window() ? window()->backingScaleFactor() : 0.0;
    // Zero stands for having no window yet. The main screen's factor is used then, and 1.0 if
    // there is no screen either.
    if (scale <= 0) {
        const auto main_screen = appkit::Screen::mainScreen();
        scale = main_screen ? main_screen->backingScaleFactor() : 1.0;
    }
    const CGRect bounds = view->frame();

    // The semaphore starts at 2, so a third frame blocks here until the GPU has finished one of
    // the two before it.
    m_semaphore->acquire();
    MTL::CommandBuffer* command_buffer = m_queue->commandBuffer();
    if (!command_buffer) {
        // No completion handler exists to return this slot. If it were kept, two such failures
        // would leave the next acquire waiting forever.
        m_semaphore->release();
        core::log()->warn("drawInMTKView: commandBuffer is nil");
        return;
    }
    const bool main = !m_secondary;
    // Metal calls this on a thread of its own, and it must be added before the commit. It captures
    // the shared semaphore and a flag instead of the controller, so it does not depend on the
    // controller's lifetime.
    command_buffer->addCompletedHandler([semaphore = m_semaphore, main](MTL::CommandBuffer* buffer) {
        if (main) {
            system::log_gpu_task("render", buffer->GPUStartTime(), buffer->GPUEndTime(), 0xff71cc2e);
            // The GPU times are in seconds, so a difference of 0.004 is stored as 4.0 ms.
            g_execution_duration_ms = (buffer->GPUEndTime() - buffer->GPUStartTime()) * 1000.0;
            crossplatform_app::execute_complete_frame_callbacks(buffer);
        }
        semaphore->release();  // last: a close sequence waiting on it may release the runtime next
    });
    MTL::CommandBuffer* async_buffer = nullptr;
    if (main) {
        async_buffer = m_queue->commandBuffer();
        if (async_buffer)
            async_buffer->addCompletedHandler(
                [](MTL::CommandBuffer*) { crossplatform_app::execute_async_complete_frame_callbacks(); });
    }

    // Used by both branches. Display size and input have to be in place before ImGui::NewFrame,
    // which reads them to start the frame.
    auto start_interface_frame = [&] {
        ImGui_ImplMetal_NewFrame(pass);
        m_input.new_frame(float(bounds.size.width), float(bounds.size.height), float(scale));
        ImGui::NewFrame();
    };
    // A secondary frame leaves the arena, the frame counter and the task queues alone; those
    // advance once per main frame.
    if (m_secondary) {
        start_interface_frame();
        if (g_application) g_application->draw_secondary();
        clear_native_pan_zoom_for_view(m_view.get());
        ImGui::Render();
    } else {
        system::render_system* rs = system::render_system::ptr;
        // The arena starts every frame zeroed. Only its blocks the last frame handed out were written; a
        // mebibyte cleared every frame cost more than a tenth of a millisecond.
        const bool ours = rs && rs->frame_arena == m_frame_arena.get();
        // This must precede the reset of frame_arena_used below. If the last frame used 4,096
        // bytes, only those are cleared; a count above the capacity is cut to 1,048,576. When the
        // render system does not hold this arena yet, as on the first frame, the whole block is
        // cleared.
        std::memset(m_frame_arena.get(), 0,
                    ours ? std::min(rs->frame_arena_used, frame_arena_bytes) : frame_arena_bytes);
        ++g_current_frame;
        if (rs) {
            rs->frame = g_current_frame;
            rs->frame_arena = m_frame_arena.get();
            rs->frame_arena_capacity = frame_arena_bytes;
            rs->frame_arena_last_used = rs->frame_arena_used;
            rs->frame_arena_used = 0;
            rs->frame_start_us = double(system::clock::now_us());
            rs->reset_current_frame_profilers();
            // Set before run_late_frame_callbacks runs, because that compares its tracked buffers
            // with this one to leave the current frame's alone.
            rs->command_buffer = command_buffer;
            rs->async_command_buffer = async_buffer;
        }
        crossplatform_app::track_frame_buffer(command_buffer);
        // The script steps before the interface frame starts, so what it feeds into the input
        // counts for this same frame.
        if (g_input_script) g_input_script->step(m_input);
        {
            // These tasks run before ImGui::NewFrame and so cannot submit widgets. The queue
            // processed under the next profiler range runs inside the interface frame.
            system::scoped_profiler_task range("main thread events pre-frame", 0xffb98029);
            if (system::task_manager::ptr) system::task_manager::ptr->process_main_thread_queue_pre_frame();
        }
        start_interface_frame();
        {
            system::scoped_profiler_task range("main thread proc", 0xff71cc2e);
            crossplatform_app::run_late_frame_callbacks();
            if (system::task_manager::ptr) system::task_manager::ptr->process_main_thread_queue();
        }
        if (!g_app_settings.run_modal && g_delegate) g_delegate->drawMenuBarBefore();
        if (g_application) g_application->draw();
        if (!g_app_settings.run_modal && g_delegate) g_delegate->drawMenuBarAfter();
        clear_native_pan_zoom_for_view(m_view.get());
        ImGui::Render();
    }

    // 10. Encode the interface. It never reads depth or stencil: their clears would be wasted work.
    pass->colorAttachments()->object(0)->setClearColor(MTL::ClearColor(0, 0, 0, 1));
    pass->depthAttachment()->setLoadAction(MTL::LoadActionDontCare);
    pass->stencilAttachment()->setLoadAction(MTL::LoadActionDontCare);
    MTL::RenderCommandEncoder* encoder = command_buffer->renderCommandEncoder(pass);
    if (!encoder) {
        core::log()->warn("renderEncoder is nil");
        // Committing even without an encoder lets the completion handler run and return the
        // semaphore slot. The drawable is not presented on this path.
        command_buffer->commit();
    } else {
        encoder->pushDebugGroup(NS::String::string("Dear ImGui rendering", NS::UTF8StringEncoding));
        encoder->setLabel(NS::String::string("Dear ImGui rendering", NS::UTF8StringEncoding));
        ImGui_ImplMetal_RenderDrawData(ImGui::GetDrawData(), command_buffer, encoder);
        encoder->popDebugGroup();
        encoder->endEncoding();
        if (m_secondary) {
            command_buffer->presentDrawable(drawable);
            command_buffer->commit();
        } else {
            system::render_system* rs = system::render_system::ptr;
            // The copy needs a blit encoder, and a command buffer allows one open encoder at a
            // time, so it waits for endEncoding above. It also has to come before the commit, and
            // at this point the image includes the interface.
            if (rs && g_current_frame == rs->screenshot_frame) {
                crossplatform_app::take_screenshot(command_buffer, drawable);
                crossplatform_app::notify_screenshot();
            }
            // Buffers of one queue start in commit order, so the async work goes ahead of the
            // frame's own buffer.
            if (async_buffer) async_buffer->commit();
            command_buffer->presentDrawable(drawable);
            command_buffer->commit();
            if (system::resource_system::ptr)
                system::resource_system::ptr->process_delete_queue(g_current_frame);
            if (system::texture_pool::ptr) system::texture_pool::ptr->release_unused(250, 8);
        }
    }
    // 13. A quit request closes this window at the end of this frame.
    if (g_quit_requested && window()) {
        if (g_app_settings.run_modal)
            window()->close();
        else
            window()->performClose();
    }
}

// G. Frame pacing.
bool AppViewController::shouldIgnoreWindowCallbacksAfterModalClose() const {
    // True only for the main window of a detaching modal run, from the moment windowWillClose has
    // begun. The pacing and occlusion code then leaves the view alone.
    return !m_secondary && g_app_settings.run_modal && g_app_settings.detach_on_modal_close &&
           m_main_window_close_in_progress;
}

// The null check matters because shutdown_interface clears m_imgui and the context is dereferenced
// below.
bool AppViewController::hasActiveImGuiTextInput() {
    if (shouldIgnoreWindowCallbacksAfterModalClose() || !m_imgui) return false;
    ImGuiContext& g = *m_imgui;
    if (g.IO.WantTextInput) return true;
    // The test against zero is needed: with nothing active and no text field used yet, both ids
    // would be 0 and compare equal.
    return g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
}

// A secondary window, a closing modal window or a missing application gets the preferred rate
// unchanged. Otherwise the rule weighs the application's idle wait, window interaction and text
// input.
int AppViewController::mainWindowTargetFps() {
    if (m_secondary || shouldIgnoreWindowCallbacksAfterModalClose() || !g_application) return m_preferred_fps;
    return main_window_target_fps(m_preferred_fps, g_application->idle_wait_timeout_seconds(),
                                  g_window_interaction_active, hasActiveImGuiTextInput());
}

void AppViewController::updateMainWindowFramePacing() {
    if (m_secondary || shouldIgnoreWindowCallbacksAfterModalClose() || !m_view) return;
    MTK::View* v = m_view->mtk();
    // The main view is slowed down when idle but not paused, because its frame callback is what
    // drains the main-thread queues.
    v->setPaused(false);
    const int target = mainWindowTargetFps();
    if (v->preferredFramesPerSecond() != target) v->setPreferredFramesPerSecond(target);
}

void AppViewController::updateSecondaryWindowFramePacing() {
    if (!m_secondary || !m_view) return;
    MTK::View* v = m_view->mtk();
    // Undoes the pause that windowDidChangeOcclusionState sets while a secondary window is hidden.
    v->setPaused(false);
    if (v->preferredFramesPerSecond() != m_preferred_fps) v->setPreferredFramesPerSecond(m_preferred_fps);
}

// H.
void AppViewController::windowDidEnterFullScreen(appkit::Window&) {
    // g_fullscreen describes the main window only, so a secondary window must not change it.
    if (m_secondary) return;
    g_fullscreen = true;
    if (m_strip) m_strip->setHidden(true);
}

void AppViewController::windowDidExitFullScreen(appkit::Window&) {
    if (m_secondary) return;
    g_fullscreen = false;
    if (m_strip) m_strip->setHidden(false);
}

void AppViewController::windowDidChangeOcclusionState(appkit::Window& w) {
    if (shouldIgnoreWindowCallbacksAfterModalClose()) return;
    const bool visible = w.occlusionState() & appkit::WindowOcclusionStateVisible;
    core::log()->info("windowDidChangeOcclusionState: isSecondary={} isVisible={}", int(m_secondary),
                      int(visible));
    if (!m_secondary) {
        updateMainWindowFramePacing();
        if (visible && m_view) m_view->mtk()->setNeedsDisplay(true);
    } else if (visible) {
        updateSecondaryWindowFramePacing();
    } else if (m_view) {
        m_view->mtk()->setPaused(true);
    }
}

// I.
void AppViewController::getUrl(const std::string& url) {
    // An empty URL keeps the last one received.
    if (!url.empty()) g_url_params = url;
}

// Holding both slots proves that no frame is still on the GPU; they are then given back so that
// later frames and waits work. Calling this between a frame's acquire and its commit on the same
// thread would block forever.
void AppViewController::waitForFramesInFlight() {
    m_semaphore->acquire();
    m_semaphore->acquire();
    m_semaphore->release(2);
}

// The renderer is shut down while its context is still current and alive. The pointers are cleared
// afterwards so that hasActiveImGuiTextInput and the close sequence can see that the interface has
// gone.
void AppViewController::shutdown_interface() {
    make_current();
    if (m_renderer_ready) ImGui_ImplMetal_Shutdown();
    m_renderer_ready = false;
    ImPlot3D::DestroyContext(m_implot3d);
    ImGui::DestroyContext(m_imgui);
    ImGui::ForgetExtraSettings(m_imgui);
    m_implot3d = nullptr;
    m_imgui = nullptr;
    if (m_view) m_view->setInput(nullptr);
}

// J. The close sequence.
void AppViewController::windowWillClose(appkit::Window& w) {
    // A detaching modal run takes this controller off the window and the view first, so no more
    // frames or window events reach it while the rest is torn down.
    if (!m_secondary && g_app_settings.run_modal && g_app_settings.detach_on_modal_close) {
        m_main_window_close_in_progress = true;
        if (w.delegate() == this) w.setDelegate(nullptr);
        if (m_view) m_view->mtk()->setDelegate(nullptr);
        m_detach_contexts = true;
    }
    // Completion handlers of committed frames still use the runtime and its callbacks, so they
    // must finish before anything below is released.
    waitForFramesInFlight();
    if (m_secondary) {
        const std::string geometry = secondary_window_geometry_string(&w);
        core::log()->info("secondary_window: save on close {}", geometry);
        if (g_application) {
            g_application->save_secondary_window_geometry(geometry);
            g_application->sync_config_now();
        }
        shutdown_interface();
        if (g_secondary_wnd.get() == &w) g_secondary_wnd.reset();
        if (g_application) {
            g_application->set_secondary_window_enabled(false);
            // While the whole application is closing, the main window's sequence has already saved
            // the open state as true, and this must not overwrite it.
            if (!g_app_shutting_down) g_application->save_secondary_window_open(false);
        }
        return;
    }
    // Set before the secondary window is closed below, since that window's own close handler reads
    // it.
    g_app_shutting_down = true;
    if (g_secondary_wnd) {
        // The secondary's close handler resets g_secondary_wnd, so this copy keeps the window
        // alive until performClose has returned.
        const auto secondary = g_secondary_wnd;
        if (g_application) {
            g_application->save_secondary_window_geometry(secondary_window_geometry_string(secondary.get()));
            g_application->sync_config_now();
            g_application->save_secondary_window_open(true);
        }
        secondary->performClose();
    }
    // The application shuts down while the runtime still exists, and the frame resources go next
    // because releasing the screenshot textures needs the resource system.
    if (g_application) g_application->shutdown();
    crossplatform_app::release_frame_resources();
    // Inside a host's modal run the host's own logger outlives the editor's window.
    system::release(g_app_settings.run_modal ? system::logger_release::stop_if_started_by_init
                                             : system::logger_release::stop);
    if (m_imgui) shutdown_interface();
    // Ends the host's modal loop only after the runtime and the interface are gone.
    if (g_app_settings.run_modal) appkit::Application::sharedApplication().stopModal();
    if (g_activation_policy_overridden) {
        appkit::Application::sharedApplication().setActivationPolicy(g_prev_activation_policy);
        g_activation_policy_overridden = false;
    }
    if (g_application) g_application->on_exit();
}

}  // namespace kwel::shell
