// Scripted input for unattended runs: a text of commands that the shell turns into pointer and key events
// of the main window, one step per frame, before the frame's input reaches the interface. Items are
// pressed by the names the application records (kwel/system/input_targets.h). Read from the file named by
// the environment variable TINTARA_INPUT_SCRIPT when a run starts.
//   wait N            let N frames pass
//   press NAME        click the middle of the item recorded as NAME (waits up to 300 frames for it; without
//                     it the window closes, so that an unattended run never stays open)
//   click X Y         click at X, Y (points, y from the top)
//   key NAME          press and release Enter, Escape, Tab, Space, Backspace, Up, Down, Left or Right
//   screenshot FILE   write the next frame's window contents as a PNG file and wait until it is written
// Blank lines and lines starting with '#' are skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kwel::shell {

class imgui_input;

struct script_step {
    enum class kind { wait, press, click, key, screenshot };
    kind what = kind::wait;
    std::string text;  // item name, key name or file
    float x = 0, y = 0;
    int count = 0;  // frames to wait, or the key code
};

// The steps of a script text; false with the line and the reason on the first malformed line.
bool parse_input_script(const std::string& text, std::vector<script_step>& steps, std::string& error);

class input_script {
public:
    explicit input_script(std::vector<script_step> steps);
    ~input_script();
    // The script named by TINTARA_INPUT_SCRIPT, or null when none is named or it cannot be used (logged).
    static std::unique_ptr<input_script> from_environment();

    // Feeds this frame's part of the script; call on the main thread before the input's new_frame.
    void step(imgui_input& input);
    bool finished() const { return m_next >= m_steps.size(); }

private:
    void request_screenshot(const std::string& file);

    struct screenshot_state;
    std::vector<script_step> m_steps;
    std::size_t m_next = 0;
    int m_phase = 0;   // progress within the current step
    int m_waited = 0;  // frames spent on it
    std::shared_ptr<screenshot_state> m_shot;
};

}  // namespace kwel::shell
