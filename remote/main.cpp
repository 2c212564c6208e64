// RemoteTintara: picks the start-up source from the command line, reads the configuration and runs the
// viewer on the application shell.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kwel/core/large_allocations.h"
#include "qel/common/config_utils.h"
#include "remote/timed_viewer.h"
#include "remote/viewer_usage.h"

int main(int argc, char** argv) {
    if (const auto status = qel::answer_viewer_help(argc, argv)) return *status;
    qel::timed_run run;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg != "--quit-after-ms" && arg != "--screenshot") continue;
        if (i + 1 >= argc) return qel::viewer_usage_error(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--screenshot") {
            run.screenshot = value;
            continue;
        }
        char* end = nullptr;
        errno = 0;
        const long long ms = std::strtoll(value.c_str(), &end, 10);
        if (value.empty() || *end || errno || ms < 1)
            return qel::viewer_usage_error("--quit-after-ms: not a positive count: " + value);
        run.run_ms = ms;
    }
    if (!run.screenshot.empty() && run.run_ms == 0)
        return qel::viewer_usage_error("--screenshot needs --quit-after-ms");
    kwel::core::keep_large_allocations();  // frames are received and freed at frame rate
    const qel::ConnectDevice source = qel::startup_source(argc, argv);
    const qel::OfxConfig config = qel::ConfigUtils::read_tintara_ofx_config();
    qel::window_title();
    const qel::viewer_paths paths = qel::viewer_file_paths();
    qel::timed_viewer viewer(run);
    viewer.view.set_startup_connection(source);
    // A normal run ends the process; returning here means the viewer could not start (the reason is in
    // the log), or a timed run ended.
    if (!kwel::app::run(viewer, qel::viewer_settings(config, paths))) return 1;
    if (!run.screenshot.empty() && viewer.screenshot_failed()) return 1;
    return 0;
}
