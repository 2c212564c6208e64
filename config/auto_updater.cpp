// Each check makes a wrapper that points the shared updater at the feed again, then asks for the check.
#include "config/auto_updater.h"

#include <QSettings>
#include <QUrl>
#include <QtDebug>
#include <memory>

#include "config/feed_reader.h"

FeedAutoUpdater::FeedAutoUpdater(const QString& feed_address) : updater(&qel::shared_updater()) {
    updater->set_feed_url(QUrl(feed_address));
}

FeedAutoUpdater::~FeedAutoUpdater() = default;

void FeedAutoUpdater::check_in_background() {
    updater->check_in_background();
}

void FeedAutoUpdater::check_interactively() {
    updater->check_interactively();
}

QString update_feed_address() {
    return QSettings("Tintara", "TintaraConfig")
        .value("update_feed", QStringLiteral(TINTARA_UPDATE_FEED))
        .toString();
}

void start_update_check() {
    // Nothing uses a wrapper again once its check has started.
    auto updater = std::make_unique<FeedAutoUpdater>(update_feed_address());
    updater->check_in_background();
}

void check_for_updates(uint8_t mode) {
    qDebug() << "Checking for updates...";
    if (mode > 1) {
        qWarning() << "Unknown update check mode" << mode;
        return;
    }
    auto updater = std::make_unique<FeedAutoUpdater>(update_feed_address());
    qDebug() << "Updater running...";
    if (mode == 0)
        updater->check_in_background();
    else
        updater->check_interactively();
}
