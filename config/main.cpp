// TintaraConfig: one instance at a time; theme, main window, a background update check, the event loop.
#include <QApplication>
#include <QIcon>
#include <cstring>
#include <vector>

#include "config/auto_updater.h"
#include "config/install_root.h"
#include "config/main_window.h"
#include "config/single_instance_guard.h"
#include "config/theme.h"

int main(int argc, char** argv) {
    SingleInstanceGuard guard(QStringLiteral("TintaraConfig_app_instance"));
    if (!guard.try_to_run()) return 0;
    // "--root DIR" resolves the install folders under DIR (staging, tests); everything else goes to Qt.
    std::vector<char*> qt_args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc)
            qel::set_install_root(argv[++i]);
        else
            qt_args.push_back(argv[i]);
    }
    int qt_argc = static_cast<int>(qt_args.size());
    qt_args.push_back(nullptr);
    QApplication app(qt_argc, qt_args.data());
    QGuiApplication::setWindowIcon(QIcon(":/RemoteTintara/TintaraConfig.ico"));
    qel::theme::apply(app);
    MainWindow window;
    window.show();
    start_update_check();
    return app.exec();
}
