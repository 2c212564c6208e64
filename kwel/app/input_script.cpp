// The input script: parsing, and the per-frame player that moves, clicks and presses keys.
#include "kwel/app/input_script.h"

#include <MetalCPU/presenter.hpp>

#include <atomic>
#include <cstdlib>
#include <sstream>

#include "kwel/app/imgui_input.h"
#include "kwel/app/shell_state.h"
#include "kwel/core/logger.h"
#include "kwel/fs/safe_file.h"
#include "kwel/system/input_targets.h"
#include "kwel/system/range.h"
#include "kwel/system/render_system.h"
#include "kwel/system/resource_system.h"

namespace kwel::shell {

namespace {

// Turns a text of commands into steps and plays them against the interface's input, one call of
// step per frame. The text is parsed completely before a player exists, so a bad line means that
// nothing is played. Within a step, m_phase and m_waited carry the progress from frame to frame
// and are reset when the next one begins. Screenshots finish in callbacks of the render system,
// which report back through a shared state that step polls.
constexpr int k_press_patience_frames = 300;
constexpr std::size_t k_max_script_bytes = 1u << 20;

struct key_name {
    const char* name;
    int code;  // the window system's key code
};
constexpr key_name k_keys[] = {{"Enter", 257}, {"Escape", 256},    {"Tab", 258},
                               {"Space", 32},  {"Backspace", 259}, {"Up", 265},
                               {"Down", 264},  {"Left", 263},      {"Right", 262}};

// The whole text must be a number, so "12x" and "5 " fail. Leading blanks are skipped by strtof,
// which is why "click 10  20" with two spaces still works.
bool number(const std::string& text, float& out) {
    char* end = nullptr;
    out = std::strtof(text.c_str(), &end);
    return !text.empty() && end && *end == '\0';
}

}  // namespace

// Shared between the player and the render callbacks, so it outlives whichever lets go first. The
// flag is atomic because the callbacks may not run on the thread that polls it.
struct input_script::screenshot_state {
    std::atomic<bool> done{false};
    std::vector<uint8_t> pixels;
};

// Steps are appended to the vector, which is not cleared first; after a failure it still holds
// those of the earlier lines.
bool parse_input_script(const std::string& text, std::vector<script_step>& steps, std::string& error) {
    std::istringstream lines(text);
    std::string line;
    for (int number_of_line = 1; std::getline(lines, line); ++number_of_line) {
        // Files with CRLF line ends would otherwise carry the carriage return into names and
        // numbers.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::size_t space = line.find(' ');
        const std::string word = line.substr(0, space);
        // Only the first space splits the line, so names and files may contain spaces: "press Open
        // file" looks for "Open file".
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        script_step s;
        bool ok = !rest.empty();
        if (word == "wait") {
            float n = 0;
            ok = ok && number(rest, n) && n >= 1 && n <= 100000;
            s.what = script_step::kind::wait;
            // Fractions are cut off, so "wait 2.7" waits 2 frames.
            s.count = static_cast<int>(n);
        } else if (word == "press") {
            s.what = script_step::kind::press;
            s.text = rest;
        } else if (word == "click") {
            const std::size_t gap = rest.find(' ');
            ok = ok && gap != std::string::npos && number(rest.substr(0, gap), s.x) &&
                 number(rest.substr(gap + 1), s.y);
            s.what = script_step::kind::click;
        } else if (word == "key") {
            s.what = script_step::kind::key;
            // The -1 stays if no name matches, and the check after the loop then rejects the line.
            // Names are case-sensitive.
            s.count = -1;
            for (const key_name& k : k_keys)
                if (rest == k.name) s.count = k.code;
            ok = ok && s.count >= 0;
        } else if (word == "screenshot") {
            s.what = script_step::kind::screenshot;
            s.text = rest;
        } else {
            ok = false;
        }
        if (!ok) {
            error = "line " + std::to_string(number_of_line) + ": cannot use \"" + line + "\"";
            return false;
        }
        steps.push_back(std::move(s));
    }
    return true;
}

input_script::input_script(std::vector<script_step> steps) : m_steps(std::move(steps)) {
    // Items are recorded by name only while this is on, and press steps depend on those records.
    system::input_targets::enable(true);
}

input_script::~input_script() {
    system::input_targets::enable(false);
}

std::unique_ptr<input_script> input_script::from_environment() {
    const char* path = std::getenv("TINTARA_INPUT_SCRIPT");
    if (!path || !*path) return nullptr;
    std::string text, error;
    if (!fs::read_regular_file(path, text, {k_max_script_bytes}, &error)) {
        core::log()->error("input script: cannot read {}: {}", path, error);
        return nullptr;
    }
    std::vector<script_step> steps;
    // The error already carries the line number. Returning null here drops the steps parsed so
    // far, so half a script is never run.
    if (!parse_input_script(text, steps, error)) {
        core::log()->error("input script: {}: {}", path, error);
        return nullptr;
    }
    core::log()->info("input script: {} steps from {}", steps.size(), path);
    return std::make_unique<input_script>(std::move(steps));
}

void input_script::request_screenshot(const std::string& file) {
    system::render_system* rs = system::render_system::ptr;
    auto shot = std::make_shared<screenshot_state>();
    m_shot = shot;
    if (!rs) {
        core::log()->error("input script: no runtime for the screenshot {}", file);
        // Marked as done although nothing was written, so that step moves on instead of waiting
        // forever. The failure paths in the callbacks do the same.
        shot->done = true;
        return;
    }
    // The frame after this one: this frame's interface is not yet encoded.
    rs->screenshot_frame = rs->frame + 1;
    // The lambda holds its own reference to the state and a copy of the file name, so it does not
    // depend on this object still being there.
    rs->screenshot_callback = [shot, file](system::texture texture, uint64_t) {
        system::resource_system* resources = system::resource_system::ptr;
        system::texture_data* data = resources ? resources->get_texture_data(texture) : nullptr;
        if (!data || !system::render_system::ptr) {
            core::log()->error("input script: the screenshot {} has no texture", file);
            shot->done = true;
            return;
        }
        const uint32_t w = uint32_t(data->desc.width), h = uint32_t(data->desc.height);
        // Four bytes per pixel; widening before the multiplication keeps large sizes from
        // overflowing 32 bits.
        shot->pixels.assign(std::size_t(w) * h * 4, 0);
        system::render_system::ptr->download_texture_data(
            texture, {shot->pixels.data(), shot->pixels.size()}, [shot, file, w, h](system::range) {
                // The drawable is BGRA.
                for (std::size_t i = 0; i + 3 < shot->pixels.size(); i += 4)
                    std::swap(shot->pixels[i], shot->pixels[i + 2]);
                if (mtl_cpu::write_png(file, w, h, shot->pixels))
                    core::log()->info("input script: screenshot {}", file);
                else
                    core::log()->error("input script: cannot write the screenshot {}", file);
                shot->done = true;
            });
    };
}

void input_script::step(imgui_input& input) {
    // Runs even after the last step, so the recorded targets keep turning over as long as step is
    // called.
    system::input_targets::next_frame();
    if (finished()) return;
    const script_step& s = m_steps[m_next];
    bool advance = false;
    switch (s.what) {
        case script_step::kind::wait:
            // Counts this call too: "wait 3" ends in its third call, and the next step starts in
            // the one after.
            advance = ++m_waited >= s.count;
            break;
        case script_step::kind::press:
        case script_step::kind::click: {
            float x = s.x, y = s.y;
            if (s.what == script_step::kind::press) {
                // Looked up again in each phase, so a target that moves between hover and press is
                // followed.
                const auto target = system::input_targets::find(s.text);
                if (!target && m_phase == 2) {
                    // Gone with the press (a closing list): release where it was pressed.
                    input.mouse_button(0, false);
                    advance = true;
                    break;
                }
                if (!target) {
                    // Returns without touching the phase. The count covers the whole step, and the
                    // 300th call without the item gives up.
                    if (++m_waited < k_press_patience_frames) return;
                    // An unattended run that cannot go on must not stay open forever.
                    core::log()->error("input script: no item \"{}\" to press; the window closes", s.text);
                    // Makes finished() true, so no later step is played while the window closes.
                    m_next = m_steps.size();
                    g_quit_requested = true;
                    return;
                }
                x = (target->x0 + target->x1) / 2;
                y = (target->y0 + target->y1) / 2;
            }
            // One frame each to hover, press and release, at the item's place in that frame (a popup takes
            // its place in its second frame).
            input.mouse_moved(x, y);
            // Phase 0 only hovers, phase 1 presses and phase 2 releases; the count then reaches 3
            // and the step ends. The move comes first so that the button event happens at the
            // right place.
            if (m_phase == 1) input.mouse_button(0, true);
            if (m_phase == 2) input.mouse_button(0, false);
            advance = ++m_phase == 3;
            break;
        }
        case script_step::kind::key:
            // Both events fall into one frame, which works because the input keeps presses apart
            // from the held state.
            input.key(s.count, true, 0);
            input.key(s.count, false, 0);
            advance = true;
            break;
        case script_step::kind::screenshot:
            // The phase is raised on each call, so the request is made once; the later calls only
            // poll the flag.
            if (m_phase++ == 0) request_screenshot(s.text);
            advance = m_shot && m_shot->done.load();
            break;
    }
    if (!advance) return;
    ++m_next;
    // Each kind of step relies on starting from zero here.
    m_phase = 0;
    m_waited = 0;
}

}  // namespace kwel::shell
