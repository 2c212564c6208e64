// The interface's platform layer on the AppKit-shaped model: pointer, buttons, wheel, keys and text of
// one window, handed to its ImGui context at the start of each frame. A press and release within one
// frame are both seen (the press for one frame), so quick clicks and taps are never lost.
#pragma once

#include <imgui.h>

#include <array>
#include <chrono>
#include <vector>

namespace kwel::shell {

class imgui_input {
public:
    // Sets up the key map and back-end name of the context.
    void init(ImGuiContext* context);
    // Positions in points of the view, y from the top edge.
    void mouse_moved(float x, float y);
    void mouse_button(int button, bool down);
    void scroll(float dx, float dy);
    // Key codes of the window system (the GLFW values); modifiers shift 1, control 2, alt 4, super 8.
    void key(int key, bool down, int modifiers);
    void character(unsigned codepoint);
    // Hands the input since the last frame to the current context; size in points.
    void new_frame(float width, float height, float scale);

private:
    ImVec2 m_mouse{-FLT_MAX, -FLT_MAX};
    std::array<bool, 5> m_down{}, m_pressed{};
    float m_wheel_x = 0, m_wheel_y = 0;
    std::array<bool, 512> m_keys{}, m_keys_pressed{};
    int m_modifiers = 0;
    std::vector<unsigned> m_chars;
    std::chrono::steady_clock::time_point m_last{};
};

}  // namespace kwel::shell
