// Fetches the update feed with Qt Network and compares the newest listed version with the application's.
#include "config/feed_reader.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <utility>

#include "config/card_state.h"
#include "kwel/core/logger.h"

namespace qel {
namespace {

// Downloads the update feed, picks its highest version and reports by signal whether that beats
// app_version. A check needs the address set beforehand, because check() reads m_url; it then only
// starts the request, and finished() handles the answer later from the event loop. The interactive
// flag changes nothing in the check itself and is handed on to the signals, so that receivers can
// tell the two kinds apart.
constexpr qint64 max_feed_bytes = 1 << 20;
constexpr int transfer_timeout_ms = 15000;

// Returns the static pointer by reference so that replace_shared_updater can assign through it;
// null selects the feed reader.
update_framework*& replaced() {
    static update_framework* updater = nullptr;
    return updater;
}

// One to four numbers of at most nine digits: 4.0.9 passes, 4.0.9-beta does not. The digit limit
// also keeps toULongLong from overflowing, which would turn a component into 0.
bool valid_version(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}$"));
    return pattern.match(text).hasMatch();
}

}  // namespace

update_framework& shared_updater() {
    if (auto* updater = replaced()) return *updater;
    static auto* reader = new feed_reader();  // lives as long as the process, like a framework's updater
    return *reader;
}

void replace_shared_updater(update_framework* updater) {
    replaced() = updater;
}

bool is_newer_version(const QString& a, const QString& b) {
    const auto pa = a.split('.');
    const auto pb = b.split('.');
    // A component missing from the shorter version counts as 0, so 4.1 equals 4.1.0, while 4.0.10
    // is higher than 4.0.9 because 10 > 9 as numbers.
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const qulonglong x = i < pa.size() ? pa[i].toULongLong() : 0;
        const qulonglong y = i < pb.size() ? pb[i].toULongLong() : 0;
        if (x != y) return x > y;
    }
    return false;
}

QString newest_feed_version(const QByteArray& feed) {
    QXmlStreamReader xml(feed);
    QString newest;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("version"))
            continue;
        const auto text = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        // The order of the feed's entries does not matter, and an invalid version is skipped
        // without failing the rest.
        if (valid_version(text) && (newest.isEmpty() || is_newer_version(text, newest))) newest = text;
    }
    // Malformed or truncated XML discards even the versions read before the error.
    return xml.hasError() ? QString() : newest;
}

feed_reader::feed_reader(QObject* parent) : QObject(parent), m_network(new QNetworkAccessManager(this)) {
    // The reader outlives the application object: a check still under way (its host lookup or transfer
    // thread) ends before that goes, never while Qt is torn down around it.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            for (auto* reply : m_network->findChildren<QNetworkReply*>()) {
                // Disconnected first, because abort() emits finished, which would otherwise run
                // finished() and send check_failed while the application quits.
                disconnect(reply, nullptr, this, nullptr);
                reply->abort();
            }
            // Leaves m_network null, which check() tests before it starts a request.
            delete std::exchange(m_network, nullptr);
        });
}

void feed_reader::set_feed_url(const QUrl& url) {
    m_url = url;
}

void feed_reader::check_in_background() {
    check(false);
}

void feed_reader::check_interactively() {
    check(true);
}

void feed_reader::check(bool interactive) {
    const auto scheme = m_url.scheme();
    if (!m_url.isValid() || (scheme != "https" && scheme != "http")) {
        kwel::core::log()->error("Update check failed: invalid feed address \"{}\"",
                                 m_url.toString().toStdString());
        emit check_failed(QStringLiteral("invalid feed address"), interactive);
        return;
    }
    if (!m_network) return;  // the application is quitting
    QNetworkRequest request(m_url);
    request.setTransferTimeout(transfer_timeout_ms);
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // The abort makes the reply finish with an error, so an oversized feed ends in
        // check_failed like a network failure.
        if (received > max_feed_bytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, interactive] { finished(reply, interactive); });
}

void feed_reader::finished(QNetworkReply* reply, bool interactive) {
    // Deferred, because this runs inside a signal of the reply, which is still read below.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        kwel::core::log()->error("Update check failed: {}", reply->errorString().toStdString());
        emit check_failed(reply->errorString(), interactive);
        return;
    }
    // Only a 200 answer is the feed: another status (a page Qt does not count as an error, a redirect it
    // did not follow) fails the check whatever its body says.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        const auto reason = QStringLiteral("HTTP status %1").arg(status);
        kwel::core::log()->error("Update check failed: {}", reason.toStdString());
        emit check_failed(reason, interactive);
        return;
    }
    const auto newest = newest_feed_version(reply->read(max_feed_bytes));
    if (newest.isEmpty()) {
        kwel::core::log()->error("Update check failed: {}", "no version in the feed");
        emit check_failed(QStringLiteral("no version in the feed"), interactive);
        return;
    }
    if (is_newer_version(newest, QString::fromLatin1(app_version))) {
        kwel::core::log()->info("Update available: {}", newest.toStdString());
        emit newer_version_found(newest, interactive);
    } else {
        // Also reached when the feed lists only versions older than the application's.
        kwel::core::log()->info("No update: the feed's newest version is {}", newest.toStdString());
        emit up_to_date(interactive);
    }
}

}  // namespace qel
