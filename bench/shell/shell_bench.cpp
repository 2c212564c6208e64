// Frame cost of the shell demo at 1280x720 with the ImGui demo window open: wall and CPU milliseconds
// per frame, headless (null presenter) and through the GLFW presenter (when a display is set), on all
// cores and pinned to two. Frames are drawn back to back; the first ones (atlas, layout) are not counted.
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "demo_app.h"
#include "kwel/app/app.h"
#include "kwel/core/command_line.h"
#include "platform/appkit/application.h"
#include "platform/appkit/window_system.h"

namespace {

// The count runs from draw call 10 to draw call 10 + m_frames: with 120 frames, from 10 to 130,
// which spans 120 frame intervals.
constexpr uint64_t warmup_frames = 10;

// CPU time summed over the process's threads, so a frame's CPU milliseconds can exceed its wall
// milliseconds when several threads work at once.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

class bench_app final : public kwel::app {
public:
    // `frames` must not be zero, since both averages divide by it; main rejects 0 before a run
    // starts.
    explicit bench_app(uint64_t frames) : m_frames(frames), m_demo(shell_demo::options{}) {}
    bool on_entry() override { return true; }
    bool init() override { return m_demo.init(); }
    void shutdown() override {}
    void on_exit() override {}
    // The demo is drawn before the clocks are read, so the drawing of the frame that starts the
    // count is left out and that of the last frame is included. Storing the totals comes before
    // quit(), which ends the run that measure() waits on.
    void draw() override {
        m_demo.draw();
        const uint64_t frame = get_frame_count();
        if (frame == warmup_frames) {
            m_wall_start = std::chrono::steady_clock::now();
            m_cpu_start = cpu_ms();
        }
        if (frame == warmup_frames + m_frames) {
            m_wall_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_wall_start)
                    .count();
            m_cpu_ms = cpu_ms() - m_cpu_start;
            quit();
        }
    }
    double wall_per_frame() const { return m_wall_ms / double(m_frames); }
    double cpu_per_frame() const { return m_cpu_ms / double(m_frames); }

private:
    uint64_t m_frames;
    shell_demo::demo_app m_demo;
    std::chrono::steady_clock::time_point m_wall_start{};
    // The two totals stay 0 if the app ends before its last counted frame; the averages are then 0
    // as well.
    double m_cpu_start = 0, m_wall_ms = 0, m_cpu_ms = 0;
};

// Does one complete run with a new app, so warm-up and totals start afresh, and prints one table
// row. The window system must already be set on the application.
void measure(const char* presenter, const char* cores, uint64_t frames) {
    bench_app app(frames);
    kwel::app_settings settings;
    settings.title = "shell bench";
    settings.run_modal = true;  // returns when the window closes
    settings.window_w = 1280;
    settings.window_h = 720;
    kwel::app::run(app, settings);
    // Frames per second follow from the wall time, so 8 ms gives 125.0; a wall time of 0 prints
    // 0.0 instead of dividing by it.
    std::printf("%-8s %-10s %8.2f %8.2f %8.1f\n", presenter, cores, app.wall_per_frame(), app.cpu_per_frame(),
                app.wall_per_frame() > 0 ? 1000.0 / app.wall_per_frame() : 0.0);
}

bool pin_to_two_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    CPU_SET(1, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    namespace cl = kwel::core::command_line;
    const cl::arguments args(argv + 1, argv + argc);
    const cl::command usage{"", "[FRAMES]", "Frames drawn per run (default 120)."};
    if (cl::wants_help(args)) return cl::print_command_help("shell_bench", usage);
    char* end = nullptr;
    // strtoull leaves `end` at the first character it did not read, so "12x" fails the test below
    // on the 'x'. Without an argument `end` stays null, which is why that test checks args.empty()
    // before reading through it.
    const uint64_t frames = args.empty() ? 120 : std::strtoull(argv[1], &end, 10);
    if (args.size() > 1 || (!args.empty() && (frames == 0 || *end != '\0')))
        return cl::usage_error("shell_bench", "expected a positive frame count, got \"" + args.back() + "\"");
    auto& application = appkit::Application::sharedApplication();
    application.setFramePacing(false);
    const bool display = std::getenv("DISPLAY") != nullptr;
    std::printf("%u hardware threads, %llu frames per run\n", std::thread::hardware_concurrency(),
                static_cast<unsigned long long>(frames));
    std::printf("%-8s %-10s %8s %8s %8s\n", "present", "cores", "wall ms", "cpu ms", "fps");
    // The unpinned runs must come first: the pinning is not undone within the process.
    for (const bool pinned : {false, true}) {
        if (pinned && !pin_to_two_cores()) {
            std::fprintf(stderr, "shell_bench: cannot pin to two cores\n");
            return 1;
        }
        const char* cores = pinned ? "2 pinned" : "all";
        application.setWindowSystem(appkit::make_headless_window_system());
        measure("null", cores, frames);
        if (display) {
            application.setWindowSystem(appkit::load_window_module());
            // The module may yield no window system; the glfw row is then left out and the run
            // goes on.
            if (application.windowSystem()) measure("glfw", cores, frames);
        }
    }
    return 0;
}
