// Input of one window handed to ImGui 1.86's polled state.
#include "kwel/app/imgui_input.h"

namespace kwel::shell {

namespace {
// Key codes the window module reports (GLFW's values).
enum : int {
    // The codes also serve as indices into ImGui's KeysDown, so they must stay below its 512
    // entries.
    key_space = 32,
    key_a = 65,
    key_c = 67,
    key_v = 86,
    key_x = 88,
    key_y = 89,
    key_z = 90,
    key_escape = 256,
    key_enter = 257,
    key_tab = 258,
    key_backspace = 259,
    key_insert = 260,
    key_delete = 261,
    key_right = 262,
    key_left = 263,
    key_down = 264,
    key_up = 265,
    key_page_up = 266,
    key_page_down = 267,
    key_home = 268,
    key_end = 269,
    key_kp_enter = 335,
};
}  // namespace

void imgui_input::init(ImGuiContext* context) {
    // The key map belongs to a context, so the window's own is made current for the set-up and the
    // caller's is restored at the end.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.BackendPlatformName = "kwel_appkit";
    const std::pair<ImGuiKey, int> keys[] = {
        {ImGuiKey_Tab, key_tab},
        {ImGuiKey_LeftArrow, key_left},
        {ImGuiKey_RightArrow, key_right},
        {ImGuiKey_UpArrow, key_up},
        {ImGuiKey_DownArrow, key_down},
        {ImGuiKey_PageUp, key_page_up},
        {ImGuiKey_PageDown, key_page_down},
        {ImGuiKey_Home, key_home},
        {ImGuiKey_End, key_end},
        {ImGuiKey_Insert, key_insert},
        {ImGuiKey_Delete, key_delete},
        {ImGuiKey_Backspace, key_backspace},
        {ImGuiKey_Space, key_space},
        {ImGuiKey_Enter, key_enter},
        {ImGuiKey_Escape, key_escape},
        {ImGuiKey_KeyPadEnter, key_kp_enter},
        {ImGuiKey_A, key_a},
        {ImGuiKey_C, key_c},
        {ImGuiKey_V, key_v},
        {ImGuiKey_X, key_x},
        {ImGuiKey_Y, key_y},
        {ImGuiKey_Z, key_z},
    };
    // Maps ImGui's keys to the window's codes, which lets new_frame copy key states by index
    // without translating them.
    for (const auto& [imgui_key, code] : keys) io.KeyMap[imgui_key] = code;
    ImGui::SetCurrentContext(previous);
}

void imgui_input::mouse_moved(float x, float y) {
    m_mouse = ImVec2(x, y);
}

void imgui_input::mouse_button(int button, bool down) {
    if (button < 0 || button >= int(m_down.size())) return;
    m_down[button] = down;
    // Remembers a press until the next frame. A click that goes down and up between two frames
    // would otherwise leave m_down false and never be seen.
    if (down) m_pressed[button] = true;
}

void imgui_input::scroll(float dx, float dy) {
    // Several scroll events can arrive within one frame, so they add up.
    m_wheel_x += dx;
    m_wheel_y += dy;
}

void imgui_input::key(int key, bool down, int modifiers) {
    // Stored before the range check, so a key with an unknown code still updates the modifiers.
    m_modifiers = modifiers;
    if (key < 0 || key >= int(m_keys.size())) return;
    m_keys[key] = down;
    if (down) m_keys_pressed[key] = true;
}

void imgui_input::character(unsigned codepoint) {
    m_chars.push_back(codepoint);
}

// Hands over what the event methods gathered since the last frame. Unlike init it does not switch
// contexts: the window's must be current, and ImGui::NewFrame must come afterwards.
void imgui_input::new_frame(float width, float height, float scale) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    const auto now = std::chrono::steady_clock::now();
    const float dt =
        m_last.time_since_epoch().count() ? std::chrono::duration<float>(now - m_last).count() : 0.0f;
    // ImGui requires a positive time step, so the first frame and two calls on the same clock tick
    // count as 1/60 second.
    io.DeltaTime = dt > 0 ? dt : 1.0f / 60.0f;
    m_last = now;
    io.MousePos = m_mouse;
    for (size_t b = 0; b < m_down.size(); ++b) {
        // After a quick click this reads true for one frame, then false, because the latch is
        // cleared below.
        io.MouseDown[b] = m_down[b] || m_pressed[b];
        m_pressed[b] = false;
    }
    io.MouseWheel = m_wheel_y;
    io.MouseWheelH = m_wheel_x;
    // Without the reset the same scroll would repeat every frame.
    m_wheel_x = m_wheel_y = 0;
    for (size_t k = 0; k < m_keys.size(); ++k) {
        io.KeysDown[k] = m_keys[k] || m_keys_pressed[k];
        m_keys_pressed[k] = false;
    }
    // One bit per modifier: 9 means Shift and Super. The value holds until the next key event.
    io.KeyShift = m_modifiers & 1;
    io.KeyCtrl = m_modifiers & 2;
    io.KeyAlt = m_modifiers & 4;
    io.KeySuper = m_modifiers & 8;
    for (unsigned c : m_chars) io.AddInputCharacter(c);
    // ImGui has queued the characters by now; keeping them would type them again next frame.
    m_chars.clear();
}

}  // namespace kwel::shell
