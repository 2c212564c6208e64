// The main view's two modal message dialogs, "Information" and "Runtime Error", with their icon font.
#include <imgui.h>

#include "kwel/app/imgui_extras.h"
#include "qel/common/custom_font_loader.h"
#include "remote/main_view.h"
#include "remote/viewer_images.h"

namespace qel {

// What tells the two dialogs apart.
struct MainView::dialog_kind {
    // Pointers to members let draw_message_dialog serve both queues; the caller's this supplies
    // the actual vector, mutex and flag.
    std::vector<message_data> MainView::*messages;
    std::mutex MainView::*mutex;
    bool MainView::*open;
    const char* popup;
    const char* icon;
    float text_offset_y;
    // Set for the information dialog, which also has to get the error dialog drawn, since
    // render_ui calls draw_info_msg alone.
    bool nests_error_dialog;
    ImVec2* size;  // remembered between frames
};

// Puts a blank line after each message, so "a" and "b" become "a\n\nb\n\n". The caller must hold
// the queue's mutex.
std::string MainView::dialog_text(const std::vector<message_data>& queue) {
    std::string text;
    for (const auto& m : queue) text += m.text + "\n\n";
    return text;
}

void MainView::close_shown_messages(std::vector<message_data>& queue, std::mutex& mutex, std::size_t shown) {
    // Only the messages the dialog showed go; one queued since then shows from the next frame.
    std::vector<message_data> closed;
    {
        std::lock_guard lock(mutex);
        // Clamped in case the queue has become shorter than it was when drawn. With shown = 2 and
        // three messages queued, the first two go and the third stays.
        const auto end = queue.begin() + static_cast<std::ptrdiff_t>(std::min(shown, queue.size()));
        closed.assign(std::make_move_iterator(queue.begin()), std::make_move_iterator(end));
        queue.erase(queue.begin(), end);
    }
    // The callbacks run after the lock is released: one that queues another message would
    // otherwise block on a mutex its own thread holds.
    for (auto& m : closed)
        if (m.on_close) m.on_close();
}

void MainView::draw_info_msg() {
    // A first guess; the dialog overwrites it with its measured size once it has been drawn.
    static ImVec2 size(600, 400);
    static const dialog_kind kind{&MainView::info_messages,
                                  &MainView::info_mutex,
                                  &MainView::info_open,
                                  "Information",
                                  "i",
                                  20.0f,
                                  true,
                                  &size};
    draw_message_dialog(kind);
}

// Reached from draw_message_dialog while the information dialog is handled: directly when that
// queue is empty, otherwise from inside its popup.
void MainView::draw_error_msg() {
    static ImVec2 size(600, 400);
    static const dialog_kind kind{&MainView::error_messages,
                                  &MainView::error_mutex,
                                  &MainView::error_open,
                                  "Runtime Error",
                                  "x",
                                  0.0f,
                                  false,
                                  &size};
    draw_message_dialog(kind);
}

// Copies title and text under the lock, then draws from the copies, so threads that queue messages
// do not wait for the drawing. The count taken with them tells close_shown_messages how many
// messages the user has really seen.
void MainView::draw_message_dialog(const dialog_kind& kind) {
    std::string title, text;
    std::size_t shown = 0;
    {
        std::lock_guard lock(this->*kind.mutex);
        const auto& queue = this->*kind.messages;
        // Recomputed from the queue on each call, so a message that arrives after OK opens the
        // dialog again.
        this->*kind.open = !queue.empty();
        shown = queue.size();
        // Messages queued together share one dialog, under the title of the oldest.
        if (shown > 0) title = queue.front().title;
        text = dialog_text(queue);
    }
    // An empty information queue hands over to the error dialog.
    if (kind.nests_error_dialog && shown == 0) return draw_error_msg();
    bool& open = this->*kind.open;
    ImVec2& size = *kind.size;
    const ImVec2 viewport = ImGui::GetMainViewport()->Size;
    if (open) {
        ImGui::OpenPopup(kind.popup);
        // Centred with the size of the previous frame, because an auto-resized window knows its
        // height only after layout.
        ImGui::SetNextWindowPos(ImVec2(viewport.x / 2 - size.x / 2, viewport.y / 2 - size.y / 2));
        // The width is pinned to 600 and the height left free, so long text wraps and the dialog
        // grows downwards.
        ImGui::SetNextWindowSizeConstraints(ImVec2(600, 0), ImVec2(600, FLT_MAX));
        ImGui::SetNextWindowBgAlpha(1.0f);
    }
    ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(30, 30));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 18));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                       ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoBackground;
    // EndPopup may be called only when BeginPopupModal returned true, hence its place inside this
    // block.
    if (open && ImGui::BeginPopupModal(kind.popup, &open, flags)) {
        // Built when a dialog is first shown, and shared by both dialogs from then on.
        if (!icon_font) {
            icon_font = std::make_unique<CustomFontLoader>(&font_msg_icon);
            icon_font->init(msg_icon_atlas_width, msg_icon_atlas_height, msg_icon_font_data(), 4, true);
        }
        const ImVec2 p = ImGui::GetWindowPos();
        // The window has no background of its own, so this rounded black panel stands in for it,
        // inset by 10.5 on each side and sized from the last measurement.
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(p.x + 10.5f, p.y + 10.5f),
                                                  ImVec2(p.x + size.x - 10.5f, p.y + size.y - 10.5f),
                                                  IM_COL32(0, 0, 0, 255), 20.0f);
        icon_font->print(ImGui::GetWindowDrawList(), {p.x + 45.5f, p.y + 1.5f}, kind.icon, IM_COL32_WHITE);
        auto move_cursor = [](float dx, float dy) {
            const ImVec2 c = ImGui::GetCursorPos();
            ImGui::SetCursorPos(ImVec2(c.x + dx, c.y + dy));
        };
        if (!title.empty()) {
            ImGui::PushBigFont();
            move_cursor(110, 20);
            ImGui::Text("%s", title.c_str());
            ImGui::PopFont();
        }
        move_cursor(110, kind.text_offset_y);
        ImGui::TextWrapped("%s", text.c_str());
        ImGui::Dummy(ImVec2(20, 10));
        ImGui::SetCursorPosX(ImGui::GetWindowWidth() / 2 - 75);
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 1));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.05f, 0.05f, 0.05f, 1));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.08f, 0.08f, 0.08f, 1));
        if (ImGui::Button("OK", ImVec2(120, 40))) {
            ImGui::CloseCurrentPopup();
            open = false;
            close_shown_messages(this->*kind.messages, this->*kind.mutex, shown);
        }
        ImGui::PopStyleColor(3);
        size = ImGui::GetWindowSize();
        // Drawn before EndPopup so that the error popup nests in this one and appears on top of
        // it; opened outside, it would compete with the modal already showing.
        if (kind.nests_error_dialog) draw_error_msg();
        ImGui::EndPopup();
    }
    // Outside the popup block, so that the pushes above are balanced even when no dialog is drawn.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
}

}  // namespace qel
