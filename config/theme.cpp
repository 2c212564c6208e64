// Style, palette, style sheet and the top-level window filter of the dark look.
#include "config/theme.h"

#include <QApplication>
#include <QEvent>
#include <QStyleFactory>
#include <QTimer>
#include <QWidget>

namespace qel::theme {
namespace {

// Posts the title-bar hook once for each shown top-level window; never consumes an event.
class DarkTitleBarFilter : public QObject {
public:
    // Installed on the application, this sees the events of all its objects in the main thread, so
    // the cheap type test comes first. WinIdChange covers a window whose native handle is
    // replaced. Each matching event posts its own call, so showing a window again posts another.
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::Show || type == QEvent::WinIdChange) {
            auto* widget = qobject_cast<QWidget*>(watched);
            // Dialogs pass as well, since their window type includes the Qt::Window bit, while
            // ordinary child widgets do not. The zero timer delays the hook until control is back
            // in the event loop, and with the widget as context the call is dropped if the widget
            // is destroyed first.
            if (widget && widget->windowFlags().testFlag(Qt::Window))
                QTimer::singleShot(0, widget, [] { window_hook(); });
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

QPalette dark_palette() {
    QPalette p;
    // Order counts among the calls below: All writes each colour group, so the Disabled entries
    // have to follow it. Text is first #e6e6ea everywhere, then #6a6a73 for disabled widgets only.
    const auto set = [&p](QPalette::ColorGroup group, QPalette::ColorRole role, const char* colour) {
        p.setBrush(group, role, QBrush(QColor(colour)));
    };
    set(QPalette::All, QPalette::Window, "#1b1b1f");
    set(QPalette::All, QPalette::WindowText, "#e6e6ea");
    set(QPalette::All, QPalette::Base, "#16161a");
    set(QPalette::All, QPalette::AlternateBase, "#202026");
    set(QPalette::All, QPalette::ToolTipBase, "#26262c");
    set(QPalette::All, QPalette::ToolTipText, "#e6e6ea");
    set(QPalette::All, QPalette::Text, "#e6e6ea");
    set(QPalette::All, QPalette::Button, "#2f2f38");
    set(QPalette::All, QPalette::ButtonText, "#e6e6ea");
    set(QPalette::All, QPalette::BrightText, "#ff8f8f");
    set(QPalette::All, QPalette::Highlight, "#ff6a3d");
    set(QPalette::All, QPalette::HighlightedText, "#16161a");
    set(QPalette::Disabled, QPalette::Text, "#6a6a73");
    set(QPalette::Disabled, QPalette::ButtonText, "#6a6a73");
    return p;
}

// Names after # are matched against objectName, such as "CardTitle" or "Primary" set in
// plugin_card.cpp, so a rename has to be made in both places. A named rule wins over the plain one
// but inherits what it leaves out: #Primary changes the background and keeps the 7px 16px padding.
// #Danger has only a hover rule and looks like a plain button until pointed at.
const QString& style_sheet() {
    static const QString sheet = QStringLiteral(
        "* { font-size: 13px; color: #e6e6ea; }\n"
        "QMainWindow, QDialog, QWidget#Root { background: #1b1b1f; }\n"
        "QMessageBox, QFileDialog { background: #1b1b1f; }\n"
        "QToolTip { background: #26262c; color: #e6e6ea; border: 1px solid #36363f; }\n"
        "QLabel#Brand { font-size: 20px; font-weight: 700; }\n"
        "QLabel#WebLink { color: #8a8a93; }\n"
        "QLabel#SectionLabel { color: #80808a; font-size: 11px; font-weight: 700; letter-spacing: 1.5px; }\n"
        "QFrame#Card { background: #232329; border: 1px solid #303039; border-radius: 10px; }\n"
        "QFrame#Card:hover { border: 1px solid #3c3c47; }\n"
        "QLabel#CardTitle { font-size: 14px; font-weight: 600; }\n"
        "QLabel#CardHosts { color: #80808a; font-size: 12px; }\n"
        "QLabel#CardStatus { color: #b6b6bf; font-size: 12px; }\n"
        "QLabel#CardVersion { color: #80808a; font-size: 12px; }\n"
        "QPushButton { background: #2f2f38; border: none; border-radius: 7px; padding: 7px 16px; color: "
        "#e6e6ea; }\n"
        "QPushButton:hover { background: #3a3a45; }\n"
        "QPushButton:pressed { background: #44444f; }\n"
        "QPushButton#Primary { background: #ff6a3d; color: #16161a; font-weight: 600; }\n"
        "QPushButton#Primary:hover { background: #ff7e57; }\n"
        "QPushButton#Primary:pressed { background: #e85e34; }\n"
        "QPushButton#Danger:hover { background: #3a2626; color: #ff8f8f; }\n"
        "QPushButton#Ghost { background: transparent; color: #b6b6bf; padding: 7px 12px; }\n"
        "QPushButton#Ghost:hover { background: #2a2a31; color: #e6e6ea; }\n"
        "QMenu { background: #26262c; border: 1px solid #36363f; }\n"
        "QMenu::item { padding: 6px 18px; }\n"
        "QMenu::item:selected { background: #3a3a45; }\n");
    return sheet;
}

void window_hook() {}

void apply(QApplication& app) {
    // An unknown style name yields null; the current style then stays and the palette and sheet
    // are still applied. The application takes ownership of the style.
    if (QStyle* style = QStyleFactory::create("Fusion")) app.setStyle(style);
    app.setPalette(dark_palette());
    app.setStyleSheet(style_sheet());
    // installEventFilter does not take ownership, so the filter is static to outlive this call.
    // Applying the theme again reuses the same object, and Qt does not install it twice.
    static DarkTitleBarFilter filter;
    app.installEventFilter(&filter);
}

}  // namespace qel::theme
