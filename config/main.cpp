// TintaraConfig: one instance at a time; theme, main window, a background update check, the event loop.
#include <QApplication>
#include <QIcon>

#include "config/auto_updater.h"
#include "config/main_window.h"
#include "config/single_instance_guard.h"
#include "config/theme.h"

int main(int argc, char** argv) {
    SingleInstanceGuard guard(QStringLiteral("TintaraConfig_app_instance"));
    if (!guard.try_to_run()) return 0;
    QApplication app(argc, argv);
    QGuiApplication::setWindowIcon(QIcon(":/RemoteTintara/TintaraConfig.ico"));
    qel::theme::apply(app);
    MainWindow window;
    window.show();
    start_update_check();
    return app.exec();
}
