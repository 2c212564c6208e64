// TintaraConfig: one instance at a time; theme, main window, a background update check, the event loop.
#include <QApplication>
#include <QIcon>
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

}  // namespace

int main(int argc, char** argv) {
    // "--root DIR" resolves the install folders under DIR (staging, tests); everything else goes to Qt.
    std::vector<char*> qt_args;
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
