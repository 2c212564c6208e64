// Keeps TintaraConfig to one running instance: a shared-memory segment whose existence is the signal.
#pragma once

#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>

class SingleInstanceGuard {
public:
    explicit SingleInstanceGuard(const QString& key);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    bool is_another_running();
    bool try_to_run();
    void release();

    // Lower-case hexadecimal SHA-1 of the UTF-8 bytes of key followed by those of suffix.
    static QString derive_key(const QString& key, const QString& suffix);

private:
    QString key;
    QString mem_lock_key;
    QString shared_mem_key;
    QSharedMemory shared_mem;
    QSystemSemaphore mem_lock;
};
