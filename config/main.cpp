// TintaraConfig: one instance at a time; theme, main window, a background update check, the event loop.
#include <QApplication>
#include <QIcon>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/auto_updater.h"
#include "config/install_root.h"
#include "config/main_window.h"
#include "config/quit_on_sigterm.h"
#include "config/single_instance_guard.h"
#include "config/theme.h"
#include "kwel/core/command_line.h"

namespace {

namespace cl = kwel::core::command_line;

const cl::command k_usage{
    "", "[--root DIR] [Qt options]",
    "Installs, updates and removes the Tintara plug-ins and the viewer link; one instance at a time (a "
    "second\n"
    "start exits at once).\n"
    "  --root DIR   resolve every install folder under DIR instead of / (staging, tests)\n"
    "Other options go to Qt, e.g. -platform offscreen.\n"};

// True when Qt has a window system to open: a display, or a platform chosen by option or environment.
// Without one, Qt would abort the process.
bool window_system_given(const std::vector<char*>& qt_args) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* value = std::getenv(name); value && *value) return true;
    for (const char* arg : qt_args)
        if (std::strcmp(arg, "-platform") == 0 || std::strcmp(arg, "--platform") == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // "--root DIR" resolves the install folders under DIR (staging, tests); everything else goes to Qt.
    std::vector<char*> qt_args;
    // "help" (with or without a word after it: there are no commands) answers like --help.
    if (argc > 1 && std::strcmp(argv[1], "help") == 0)
        return cl::print_command_help("TintaraConfig", k_usage);
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return cl::print_command_help("TintaraConfig", k_usage);
        if (std::strcmp(argv[i], "--root") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0')
                return cl::usage_error("TintaraConfig", "--root needs a folder");
            qel::set_install_root(argv[++i]);
        } else {
            qt_args.push_back(argv[i]);
        }
    }
    SingleInstanceGuard guard(QStringLiteral("TintaraConfig_app_instance"));
    if (!guard.try_to_run()) return 0;
    // After the guard: a second start stays silent, with or without a window system.
    if (!window_system_given(qt_args))
        return cl::runtime_error(
            "TintaraConfig",
            "no display to open the window on (DISPLAY is not set; \"-platform offscreen\" "
            "runs without one)");
    int qt_argc = static_cast<int>(qt_args.size());
    qt_args.push_back(nullptr);
    QApplication app(qt_argc, qt_args.data());
    QGuiApplication::setWindowIcon(QIcon(":/RemoteTintara/TintaraConfig.ico"));
    qel::theme::apply(app);
    qel::quit_on_sigterm(app);
    MainWindow window;
    window.show();
    start_update_check();
    return app.exec();
}
