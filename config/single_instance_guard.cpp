// The single-instance guard: every step on the segment runs under a cross-process semaphore.
#include "config/single_instance_guard.h"

#include <QCryptographicHash>

namespace {

// Holds the guard's semaphore for one scope.
class semaphore_lock {
public:
    explicit semaphore_lock(QSystemSemaphore& s) : m_s(s) { m_s.acquire(); }
    ~semaphore_lock() { m_s.release(); }
    semaphore_lock(const semaphore_lock&) = delete;
    semaphore_lock& operator=(const semaphore_lock&) = delete;

private:
    QSystemSemaphore& m_s;
};

}  // namespace

QString SingleInstanceGuard::derive_key(const QString& key, const QString& suffix) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(key.toUtf8());
    hash.addData(suffix.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}

SingleInstanceGuard::SingleInstanceGuard(const QString& key_text)
    : key(key_text),
      mem_lock_key(derive_key(key_text, "_memLockKey")),
      shared_mem_key(derive_key(key_text, "_sharedmemKey")),
      shared_mem(shared_mem_key),
      mem_lock(mem_lock_key, 1, QSystemSemaphore::Open) {
    // Attaching and dropping a handle once lets the system clean up a segment whose owner crashed.
    semaphore_lock lock(mem_lock);
    QSharedMemory fix(shared_mem_key);
    fix.attach();
}

SingleInstanceGuard::~SingleInstanceGuard() {
    release();
}

bool SingleInstanceGuard::is_another_running() {
    if (shared_mem.isAttached()) return false;
    semaphore_lock lock(mem_lock);
    const bool attached = shared_mem.attach();
    if (attached) shared_mem.detach();
    return attached;
}

bool SingleInstanceGuard::try_to_run() {
    if (is_another_running()) return false;
    bool created = false;
    {
        semaphore_lock lock(mem_lock);
        created = shared_mem.create(8);
    }
    if (!created) release();
    return created;
}

void SingleInstanceGuard::release() {
    semaphore_lock lock(mem_lock);
    if (shared_mem.isAttached()) shared_mem.detach();
}
