// The update checker behind the software-update calls: reads the feed over HTTP(S), reports a newer
// version and installs nothing.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace qel {

// The four calls the application makes of its update framework.
class update_framework {
public:
    virtual ~update_framework() = default;
    virtual void set_feed_url(const QUrl& url) = 0;
    virtual void check_in_background() = 0;
    virtual void check_interactively() = 0;
};

// The process-wide updater: the feed reader unless a test replaced it (not owned then).
update_framework& shared_updater();
void replace_shared_updater(update_framework* updater);

// The highest version a feed lists ("<version>4.0.9</version>" elements); empty when none is valid.
QString newest_feed_version(const QByteArray& feed);
// True when dotted version a is higher than b, component by component.
bool is_newer_version(const QString& a, const QString& b);

class feed_reader : public QObject, public update_framework {
    Q_OBJECT
public:
    explicit feed_reader(QObject* parent = nullptr);

    void set_feed_url(const QUrl& url) override;
    void check_in_background() override;
    void check_interactively() override;

signals:
    void newer_version_found(const QString& version, bool interactive);
    void up_to_date(bool interactive);
    void check_failed(const QString& reason, bool interactive);

private:
    void check(bool interactive);
    void finished(QNetworkReply* reply, bool interactive);

    QNetworkAccessManager* m_network;
    QUrl m_url;
};

}  // namespace qel
