// The main view's connections: the connection window, subscribing to a plug-in, and disconnecting.
#include <imgui.h>

#include <exception>

#include "kwel/app/imgui_extras.h"
#include "kwel/core/logger.h"
#include "kwel/network/client_zmq.h"
#include "kwel/system/resource_system.h"
#include "kwel/system/system.h"
#include "qel/common/config_utils.h"
#include "remote/main_view.h"

namespace qel {

// Runs a connection from the picker window to the teardown. While device is None, draw_intro shows
// three source buttons; a click records selected_device and hands over to connect, or to
// connect_screen_capture for that source. connect sets device once the subscriber has started,
// which hides the picker and lets the frame display run. disconnect goes the other way and sets
// device back to None, so the picker returns on the next frame.
void MainView::draw_intro() {
    if (device != ConnectDevice::None) return;
    const ImVec2 viewport = ImGui::GetMainViewport()->Size;
    // Half of the fixed 600 x 193 size is taken off the centre: in a 1920 x 1080 viewport the
    // window starts at (660, 443.5).
    ImGui::SetNextWindowPos(ImVec2(viewport.x / 2 - 300, viewport.y / 2 - 96.5f), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(600, 193), ImGuiCond_Always);
    ImGui::Begin("Available Connections", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground);
    const float content_h = ImGui::GetWindowContentRegionMax().y - ImGui::GetWindowContentRegionMin().y;
    ImGui::SetCursorPos(ImGui::GetWindowContentRegionMin());
    ImGui::Image(intro_texture, ImVec2(content_h * 1.0022173f, content_h));
    const struct {
        const char* label;
        ConnectDevice source;
        float y;
    } buttons[] = {{"DaVinci Resolve", ConnectDevice::Ofx, 25},
                   {"Premiere Pro / AE", ConnectDevice::Transmitter, 78},
                   {"Screen Capture", ConnectDevice::ScreenCapture, 131}};
    for (const auto& b : buttons) {
        ImGui::SetCursorPos(ImVec2(285, b.y));
        if (!ImGui::Button(b.label, ImVec2(300, 35))) continue;
        selected_device = b.source;
        if (b.source == ConnectDevice::ScreenCapture)
            connect_screen_capture();
        else
            connect(b.source);
    }
    ImGui::End();
}

void MainView::connect(ConnectDevice source) {
    if (source == ConnectDevice::ScreenCapture) return connect_screen_capture();
    const network_source* network = network_source_of(source);
    if (!network) return;
    kwel::system::init_deferred();  // the transfer threads; runs once
    const OfxConfig config = ConfigUtils::read_tintara_ofx_config();
    // Stays false when start returns false or something throws, so these cases end in the same
    // error message below.
    bool started = false;
    if (!config.shared_mem) {
        try {
            client = std::make_shared<kwel::network::client_zmq>(pool, network->id,
                                                                 kwel::network::client_zmq_type::ipc);
            started = client->start([] { kwel::core::log()->debug("Disconnected signal received"); });
        } catch (const std::exception& e) {
            kwel::core::log()->error("MainView::connect: cannot create the subscriber: {}", e.what());
            client.reset();
        }
    }
    if (started) {
        // The first frames are received into heap memory written already, not faulted in one by one while
        // they are late (on a worker: the window keeps drawing meanwhile).
        heap.connected();
        // Set after a successful start, because draw_intro, the menus and the rendering all take a
        // device other than None as connected.
        device = source;
        presets_enabled = source == ConnectDevice::Transmitter;
        return;
    }
    client.reset();
    queue_error_msg(
        std::string("Could not connect to the ") + network->error_word + " plugin.\n\n" + network->hint,
        "Connection Error", nullptr);
}

void MainView::disconnect() {
    if (device == ConnectDevice::None) return;
    kwel::core::log()->debug("Connected - disconnecting...");
    capture_source.reset();  // stops and joins its thread
    // The client is stopped before the hand-off is cleared, so that clearing comes after the
    // source of frames has ended.
    if (client) {
        client->stop();
        client.reset();
    }
    handoff.clear();
    device = ConnectDevice::None;
    if (frame_texture.id && kwel::system::resource_system::ptr)
        kwel::system::resource_system::ptr->release(frame_texture);
    // With a zero id draw_display finds no frame, and a later swap_frame does not release the same
    // texture twice.
    frame_texture = {};
}

}  // namespace qel
