// The controller of one shell window: device, command queue, frames-in-flight semaphore, interface and
// 3-D plot contexts, and the Metal view whose frame callback drains the main-thread queues, lets the
// application draw and presents the interface. The main window's controller starts the runtime and runs
// the close sequence that ends the application's life.
#pragma once

#include <memory>
#include <semaphore>
#include <string>

#include "kwel/app/imgui_input.h"
#include "kwel/app/input_views.h"
#include "platform/appkit/window.h"

struct ImGuiContext;
struct ImPlot3DContext;

namespace MTL {
class Device;
class CommandQueue;
}  // namespace MTL

namespace kwel::shell {

class AppViewController final : public appkit::ViewController,
                                public appkit::WindowDelegate,
                                public MTK::ViewDelegate {
public:
    // initWithSecondary:; valid() is false when no device could be made (logged and shown).
    explicit AppViewController(bool secondary);
    ~AppViewController() override;
    bool valid() const { return m_device != nullptr; }

    // appkit::ViewController
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    MTK::View* mtkView() const override { return m_view ? m_view->mtk() : nullptr; }
    appkit::Responder* responder() override { return m_view.get(); }

    // MTK::ViewDelegate: the frame callback.
    void drawInMTKView(MTK::View* view) override;

    // appkit::WindowDelegate
    void windowWillClose(appkit::Window& window) override;
    void windowDidEnterFullScreen(appkit::Window& window) override;
    void windowDidExitFullScreen(appkit::Window& window) override;
    void windowDidChangeOcclusionState(appkit::Window& window) override;
    void windowWillStartLiveResize(appkit::Window& window) override;
    void windowDidEndLiveResize(appkit::Window& window) override;
    void windowDidMove(appkit::Window& window) override;
    void windowDidResize(appkit::Window& window) override;
    void windowDidBecomeKey(appkit::Window& window) override;
    void windowDidResignKey(appkit::Window& window) override;
    void windowDidMiniaturize(appkit::Window& window) override;
    void windowDidDeminiaturize(appkit::Window& window) override;

    // Frame pacing.
    int mainWindowTargetFps();
    void updateMainWindowFramePacing();
    void updateSecondaryWindowFramePacing();
    bool hasActiveImGuiTextInput();
    bool shouldIgnoreWindowCallbacksAfterModalClose() const;

    // URL events handed to the application by the window system.
    void getUrl(const std::string& url);

    // Waits until every committed frame of this controller has completed (the close sequence's wait).
    void waitForFramesInFlight();

    MTL::Device* device() const { return m_device; }
    MTL::CommandQueue* commandQueue() const { return m_queue; }
    ImGuiContext* imguiContext() const { return m_imgui; }
    ImPlot3DContext* implot3dContext() const { return m_implot3d; }
    bool isSecondary() const { return m_secondary; }
    DragDropMTKView* dragDropView() const { return m_view.get(); }
    MagnifyProxy* magnifyProxy() const { return m_magnify.get(); }
    TitlebarDragView* titlebarDragView() const { return m_strip.get(); }
    int preferredFps() const { return m_preferred_fps; }
    const std::string& iniPathOverride() const { return m_ini_path_override; }

    bool secondaryRestoreInProgress = false;
    CGSize secondaryInitialContentSize{};
    bool hasSecondaryInitialContentSize = false;

private:
    void make_current();
    void shutdown_interface();
    appkit::Window* window() const { return m_view ? m_view->window() : nullptr; }

    bool m_secondary;
    MTL::Device* m_device = nullptr;
    MTL::CommandQueue* m_queue = nullptr;
    std::shared_ptr<std::counting_semaphore<2>> m_semaphore = std::make_shared<std::counting_semaphore<2>>(2);
    ImGuiContext* m_imgui = nullptr;
    ImPlot3DContext* m_implot3d = nullptr;
    imgui_input m_input;
    bool m_renderer_ready = false;
    std::unique_ptr<DragDropMTKView> m_view;
    std::unique_ptr<MagnifyProxy> m_magnify;
    std::unique_ptr<TitlebarDragView> m_strip;
    int m_preferred_fps = 60;
    std::string m_ini_path_override;
    bool m_main_window_close_in_progress = false;
    bool m_detach_contexts = false;
    std::unique_ptr<uint8_t[]> m_frame_arena;
};

}  // namespace kwel::shell
