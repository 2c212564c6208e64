// The software-update wrapper: the updater interface, its feed implementation and the two entry points.
#pragma once

#include <QString>
#include <cstdint>

namespace qel {
class update_framework;
}

class AutoUpdaterMac {
public:
    virtual ~AutoUpdaterMac() = default;
    virtual void check_in_background() = 0;
    virtual void check_interactively() = 0;
};

class FeedAutoUpdater : public AutoUpdaterMac {
public:
    explicit FeedAutoUpdater(const QString& feed_address);
    ~FeedAutoUpdater() override;
    void check_in_background() override;
    void check_interactively() override;

private:
    qel::update_framework* updater;  // the process-wide updater; not owned
};

// The feed address: the setting "update_feed" of TintaraConfig, else the built-in address.
QString update_feed_address();
// The start-up check (background).
void start_update_check();
// 0 background, 1 interactive (the "Check for Updates" button); other values are ignored.
void check_for_updates(uint8_t mode);
