// kwel-shell-demo: a kwel::app on the shell: menu bar, the interface extras and the ImGui demo window.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demo_app.h"
#include "kwel/core/app_data.h"
#include "kwel/core/command_line.h"
#include "kwel/fs/fs.h"

namespace {
namespace cl = kwel::core::command_line;

// Turns the command line into shell_demo::options plus the modal flag, fills the window settings
// and hands a demo_app to kwel::app::run. Options are read in one pass, and the first bad one ends
// the program with the usage error's status before a window is asked for. The exit status after
// run depends on modal, since only a modal run is expected to come back.
constexpr const char k_program[] = "kwel-shell-demo";

const cl::command k_usage{
    "", "[--frames N] [--screenshot FILE] [--modal] [--secondary]",
    "A kwel::app on the shell: menu bar, the interface extras and the ImGui demo window.\n"
    "  --frames N         quit after N frames, N 1 or more (with --screenshot, once the PNG is written)\n"
    "  --screenshot FILE  write the last frame as PNG through the shell's screenshot path\n"
    "  --modal            run as a modal window and print \"modal returned\" when it returns\n"
    "  --secondary        open the secondary window\n"};

int usage_error(const std::string& message) {
    return cl::usage_error(k_program, message);
}
}  // namespace

int main(int argc, char** argv) {
    shell_demo::options opts;
    bool modal = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            return cl::print_command_help(k_program, k_usage);
        } else if (arg == "--frames" || arg == "--screenshot") {
            // Both options take the next argument as it stands, so "--screenshot --modal" names a
            // file called "--modal".
            if (i + 1 >= argc) return usage_error(arg + " needs a value");
            const std::string value = argv[++i];
            if (arg == "--screenshot") {
                opts.screenshot = value;
                continue;
            }
            char* end = nullptr;
            // strtoll sets errno on overflow but does not clear it on success, so an older error
            // would otherwise reject a good number.
            errno = 0;
            const long long n = std::strtoll(value.c_str(), &end, 10);
            // *end rejects trailing text such as "10x", errno a number too large for long long,
            // and n < 1 keeps out 0, which options uses for "run until closed".
            if (value.empty() || *end || errno || n < 1)
                return usage_error(cl::bad_value("--frames", "a count of 1 or more", value));
            opts.frames = n;
        } else if (arg == "--modal") {
            modal = true;
        } else if (arg == "--secondary") {
            opts.secondary = true;
        } else {
            return usage_error("unknown option " + arg);
        }
    }
    const std::string folder = kwel::fs::combine(kwel::core::utils::get_app_data_dir(false), "Tintara");
    const std::string log_path = kwel::fs::combine(folder, "shell_demo.log");
    kwel::app_settings settings;
    settings.title = "Tintara Shell Demo";
    settings.log_path = log_path.c_str();
    // No layout file: the demo's windows start where it places them on every run.
    settings.run_modal = modal;
    settings.window_x = 40;
    settings.window_y = 200;
    shell_demo::demo_app app(opts);
    kwel::app::run(app, settings);
    // A normal run ends the process itself; returning from it means no window could be opened.
    if (!modal) return 1;
    std::printf("modal returned\n");
    // The app outlives run, so its screenshot result can still be asked for here.
    if (!opts.screenshot.empty() && app.screenshot_failed()) return 1;
    return 0;
}
