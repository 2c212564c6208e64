// Qt test fixture: one offscreen application for the process, a temporary HOME and install root, and
// message boxes answered automatically.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <functional>

#include "install_fixture.h"

namespace config_test {

inline QApplication& qt_app() {
    static int argc = 1;
    static char name[] = "config_window_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Answers every message box that opens while it lives with `answer` (Ok where the box has no such button),
// noting title and text.
class message_box_answerer {
public:
    explicit message_box_answerer(QMessageBox::StandardButton answer) : m_answer(answer) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            seen.push_back(box->windowTitle() + "|" + box->text());
            auto* button = box->button(m_answer);
            (button ? button : box->button(QMessageBox::Ok))->click();
        });
        m_timer.start(10);
    }
    QStringList seen;

private:
    QMessageBox::StandardButton m_answer;
    QTimer m_timer;
};

// Runs the event loop until `done` answers true or the time is up; the last answer.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

}  // namespace config_test
