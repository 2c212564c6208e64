// The main window: construction order, cards and their refresh, install and removal requests.
#include "config/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <boost/filesystem/path.hpp>

#include "config/auto_updater.h"
#include "config/card_state.h"
#include "config/feed_reader.h"
#include "config/plugin_card.h"
#include "config/plugin_installer.h"
#include "config/theme.h"
#include "kwel/core/logger.h"
#include "qel/common/config_utils.h"
#include "qel/common/file_utils.h"

#ifndef TINTARA_MAKER_WEB
// Builds the window and turns its buttons into installer and updater calls. The constructor starts
// the logger first, then builds the cards, connects the update reports and fills each card from
// its row's status. Install requests and confirmed removals call the installer directly from the
// slot, warn on failure and end with refresh_cards(), so the cards show a status read again, not
// an assumed result. Showing the window queues the question about an old plug-in, asked at most
// once. Update results arrive as feed_reader signals, and only interactive checks open a dialog.
#define TINTARA_MAKER_WEB "tintara.com"
#endif

namespace {

struct card_text {
    const char* title;
    const char* hosts;
};

card_text card_text_for(qel::PluginKind kind) {
    // There is no default case, so a compiler that warns about unhandled enum values can point out
    // a new kind; the empty texts below serve a value outside the listed ones.
    switch (kind) {
        case qel::PluginKind::Ofx:
            return {"OpenFX", "DaVinci Resolve \u00b7 Nuke \u00b7 Vegas \u00b7 Scratch"};
        case qel::PluginKind::MediaCore:
            return {"Premiere Pro / After Effects", "Adobe MediaCore plug-in"};
        case qel::PluginKind::Transmit:
            return {"Premiere Transmit", "Adobe Premiere Pro"};
        case qel::PluginKind::PhotoshopFilter:
            return {"Photoshop / Affinity", "Adobe Photoshop \u00b7 Affinity Photo"};
    }
    return {"", ""};
}

QPushButton* ghost_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName("Ghost");
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// Needs a live QApplication for applicationDirPath(). A program in /opt/t/bin gives
// /opt/t/bin/../Resources.
std::string resources_dir() {
    return (boost::filesystem::path(QCoreApplication::applicationDirPath().toUtf8().toStdString()) /
            "../Resources")
        .string();
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    // Read before the logger starts, because debug_log picks the log level.
    const auto config = qel::ConfigUtils::read_tintara_ofx_config();
    kwel::core::start_logger(qel::FileUtils::get_qelcfg_log_path(),
                             config.debug_log ? kwel::core::LogLevel::Debug : kwel::core::LogLevel::Default);
    kwel::core::log()->info("Starting Tintara Config v{}.{}.{}", 4, 0, 7);
    qel::PluginInstaller().install_viewer_shortcut();
    setWindowTitle("Tintara 4");
    build_ui();
    qel::theme::window_hook();
    // Queued, so that the slots run once control is back in the event loop and a modal question
    // does not block inside showEvent(). Unique connections need member function pointers, as Qt
    // cannot compare lambdas. The cast is needed because combining the two enum values gives an
    // integer.
    const auto queued_unique = static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection);
    connect(this, &MainWindow::window_was_shown, this, &MainWindow::init_autoupdater, queued_unique);
    connect(this, &MainWindow::window_was_shown, this, &MainWindow::check_legacy_ofx, queued_unique);
    connect_update_reports();
    refresh_cards();
}

MainWindow::~MainWindow() {
    kwel::core::log()->info("Tintara Good Bye!");
    qel::theme::window_hook();
    // Drops the pointers only. The cards are children of the root widget and are deleted with it
    // by the QWidget destructor.
    cards.clear();
}

void MainWindow::init_autoupdater() {
    qel::theme::window_hook();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Can fire more than once, as Qt sends a show event each time the window is shown again;
    // legacy_checked keeps the question to one.
    emit window_was_shown();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->accept();
}

void MainWindow::build_ui() {
    auto* root = new QWidget(this);
    root->setObjectName("Root");
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(22, 20, 22, 18);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    auto* logo = new QLabel(root);
    QPixmap symbol(":/RemoteTintara/tintara-symbol.png");
    if (!symbol.isNull())
        logo->setPixmap(symbol.scaled(30, 30, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* brand = new QLabel("Tintara 4", root);
    brand->setObjectName("Brand");
    // One arg() call replaces both %1 marks, the address and the visible text.
    auto* web = new QLabel(
        QStringLiteral("<a href=\"https://%1\" style=\"color:#8a8a93; text-decoration:none;\">%1</a>")
            .arg(TINTARA_MAKER_WEB),
        root);
    web->setObjectName("WebLink");
    web->setOpenExternalLinks(true);
    header->addWidget(logo);
    header->addWidget(brand);
    header->addStretch();
    header->addWidget(web);
    layout->addLayout(header);
    layout->addSpacing(10);

    auto* section = new QLabel("PLUGINS", root);
    section->setObjectName("SectionLabel");
    layout->addWidget(section);

    for (const auto& record : qel::plugin_table()) {
        const auto text = card_text_for(record.kind);
        auto* card =
            new PluginCard(record.kind, QString::fromUtf8(text.title), QString::fromUtf8(text.hosts), root);
        connect(card, &PluginCard::install_requested, this, &MainWindow::on_install_requested);
        // An update is handled as an install over the present plug-in, so both signals share one
        // slot.
        connect(card, &PluginCard::update_requested, this, &MainWindow::on_install_requested);
        connect(card, &PluginCard::remove_requested, this, &MainWindow::on_remove_requested);
        cards.append(card);
        layout->addWidget(card);
    }
    layout->addStretch();

    auto* footer = new QHBoxLayout();
    footer->setSpacing(8);
    auto* check = ghost_button("Check for Updates", root);
    connect(check, &QPushButton::clicked, this, [this] { on_check_for_updates(); });
    auto* logs = ghost_button("Logs", root);
    connect(logs, &QPushButton::clicked, this, [this] { on_open_logs(); });
    update_notice = new QLabel(root);
    update_notice->setObjectName("CardVersion");
    update_notice->hide();
    auto* version = new QLabel(QStringLiteral("v") + qel::app_version, root);
    version->setObjectName("CardVersion");
    footer->addWidget(check);
    footer->addWidget(logs);
    footer->addStretch();
    footer->addWidget(update_notice);
    footer->addWidget(version);
    layout->addLayout(footer);

    setCentralWidget(root);
    setMinimumWidth(560);
    // sizeHint() counts the cards only once the root is the central widget, so this comes last.
    resize(560, sizeHint().height());
}

void MainWindow::refresh_cards() {
    const auto resources = resources_dir();
    for (auto* card : cards) {
        const auto row = qel::read_row_status(card->kind, resources);
        const auto carried = QString::fromStdString(row.carried_version);
        // The last argument falls back to this program's version when the row carries none: a
        // carried "" passes "" and app_version, a carried "4.0.7" is passed twice.
        card->set_state(row.installed, QString::fromStdString(row.installed_version), carried,
                        carried.isEmpty() ? QString(qel::app_version) : carried);
    }
}

void MainWindow::on_install_requested(qel::PluginKind kind) {
    // The reason is in the log; the dialog names no path.
    if (!qel::PluginInstaller().install_plugin(kind, resources_dir()))
        QMessageBox::warning(this, "Installation failed",
                             "Could not install the plugin. You may need administrator rights, or the host "
                             "application's plugin folder may be missing.",
                             QMessageBox::Ok);
    // Runs after a failure too, once the warning is closed, since a failed attempt may still have
    // changed what is installed.
    refresh_cards();
}

void MainWindow::on_remove_requested(qel::PluginKind kind) {
    // Any answer but Yes, closing the box included, leaves before anything is touched.
    if (QMessageBox::question(this, "Remove plugin", "Remove this Tintara plugin from your computer?",
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    if (!qel::PluginInstaller().uninstall_plugin(kind))
        QMessageBox::warning(this, "Removal failed", "Could not remove the plugin.", QMessageBox::Ok);
    refresh_cards();
}

void MainWindow::check_legacy_ofx() {
    if (legacy_checked) return;
    // Set before the question: its nested event loop can deliver another queued show signal, which
    // would otherwise open a second box.
    legacy_checked = true;
    if (qel::PluginInstaller::legacy_absent() != 0) return;
    if (QMessageBox::question(
            this, "Old plugin found",
            "An OpenFX plugin from Tintara 3 or older is still installed. It can show up as a "
            "duplicate Tintara in DaVinci Resolve and other hosts.\n\nRemove the old plugin now?",
            QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    if (!qel::PluginInstaller().remove_legacy())
        QMessageBox::warning(this, "Removal failed",
                             "Could not remove the old Tintara plugin. You may need administrator rights.",
                             QMessageBox::Ok);
}

void MainWindow::on_check_for_updates() {
    check_for_updates(1);
}

void MainWindow::on_open_logs() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(qel::FileUtils::get_qel_app_dir())));
}

void MainWindow::connect_update_reports() {
    // The pointer form of the cast gives null for any other updater type; the notice then stays
    // hidden and no report is shown.
    auto* reader = dynamic_cast<qel::feed_reader*>(&qel::shared_updater());
    if (!reader) return;
    // Passing the window as context ends the connection with it, so a later report from the shared
    // updater cannot reach a destroyed window.
    connect(reader, &qel::feed_reader::newer_version_found, this,
            [this](const QString& version, bool interactive) {
                update_notice->setText(QStringLiteral("v%1 available").arg(version));
                update_notice->show();
                if (interactive)
                    QMessageBox::information(this, "Software Update",
                                             QStringLiteral("Tintara Config %1 is available.").arg(version));
            });
    connect(reader, &qel::feed_reader::up_to_date, this, [this](bool interactive) {
        if (interactive)
            QMessageBox::information(
                this, "Software Update",
                QStringLiteral("Tintara Config %1 is up to date.").arg(qel::app_version));
    });
    // The first argument stays unnamed because the dialog does not show it; a failed background
    // check opens nothing.
    connect(reader, &qel::feed_reader::check_failed, this, [this](const QString&, bool interactive) {
        if (interactive) QMessageBox::information(this, "Software Update", "Could not check for updates.");
    });
}
