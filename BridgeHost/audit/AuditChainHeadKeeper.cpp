/*
 * Keeps the newest audit chain head in a second place, the Secret Service or the keychain's key
 * file, without making the appender wait. A head handed to keep goes into a single pending field,
 * and a task on the worker thread takes it from there and stores it, spaced out from the store
 * before. Reading back through kept first flushes the pending head on that same thread, while
 * lastKnown answers from memory when it can. The mutex guards the fields both threads share and is
 * released before the service or the key file is used.
 */
#include "BridgeHost/audit/AuditChainHeadKeeper.h"

#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/KeychainKeyFile.h"
#include "platform/Log.h"
#include "platform/SystemSecretService.h"

#include <QFileInfo>
#include <QScopeGuard>

#include <condition_variable>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("bridgehost.audit-head", QStringLiteral("Audit"));
    return logger;
}

} // namespace

AuditChainHeadKeeper::AuditChainHeadKeeper(std::shared_ptr<SecretService> service, const QString& logPath)
    : m_service(std::move(service)), m_storeId(storeIdFor(logPath)), m_place(Place::secretService)
{}

AuditChainHeadKeeper::AuditChainHeadKeeper(MasterKeySource source, std::shared_ptr<SecretService> service,
                                           QString keyFilePath, const QString& logPath)
    : m_source(std::move(source)),
      m_service(std::move(service)),
      m_keyFilePath(std::move(keyFilePath)),
      m_storeId(storeIdFor(logPath))
{}

// m_worker is the last member declared and so the first destroyed: the mutex, the condition
// variable and the pending head still exist while it finishes. Setting m_ending first cuts short a
// store waiting out the spacing.
AuditChainHeadKeeper::~AuditChainHeadKeeper()
{
    // The worker, ended next, runs the store still posted; it waits no more.
    {
        std::lock_guard guard(m_mutex);
        m_ending = true;
    }
    m_storeWake.notify_all();
}

void AuditChainHeadKeeper::setStoreSpacing(std::chrono::milliseconds spacing)
{
    {
        std::lock_guard guard(m_mutex);
        m_spacing = spacing;
    }
    m_storeWake.notify_all();
}

std::shared_ptr<AuditChainHeadKeeper> AuditChainHeadKeeper::make(std::shared_ptr<SecretService> service,
                                                                 const QString& logPath)
{
    if (!service)
        service = std::make_shared<SystemSecretService>(kServiceBound);
    return std::make_shared<AuditChainHeadKeeper>(std::move(service), logPath);
}

std::shared_ptr<AuditChainHeadKeeper> AuditChainHeadKeeper::besideMasterKey(std::shared_ptr<SqliteKeychain> keychain,
                                                                            std::shared_ptr<SecretService> service,
                                                                            const QString& logPath)
{
    if (!service)
        service = std::make_shared<SystemSecretService>(kServiceBound);
    // The path is read before the keychain pointer is moved into the lambda below. That lambda
    // then shares ownership, so the keychain lives as long as the keeper can ask it.
    QString keyFile = SqliteKeychain::keyFilePath(keychain->databaseFilePath());
    return std::make_shared<AuditChainHeadKeeper>(
        [keychain = std::move(keychain)] { return keychain->masterKeySource(); }, std::move(service),
        std::move(keyFile), logPath);
}

std::shared_ptr<AuditChainHeadKeeper> AuditChainHeadKeeper::forKeychain(const std::shared_ptr<Keychain>& keychain,
                                                                        std::shared_ptr<SecretService> service,
                                                                        const QString& logPath)
{
    if (auto store = std::dynamic_pointer_cast<SqliteKeychain>(keychain))
        return besideMasterKey(std::move(store), std::move(service), logPath);
    // For another kind of store a missing service means no keeper, whereas the SQLite branch above
    // falls back to the session's Secret Service.
    return service ? make(std::move(service), logPath) : nullptr;
}

QString AuditChainHeadKeeper::storeIdFor(const QString& logPath)
{
    // The absolute path makes "audit.log", opened from /data, and "/data/audit.log" share one
    // name. Changing this format would leave heads already stored under the old name unfound.
    return QStringLiteral("audit-chain-head:") + QFileInfo(logPath).absoluteFilePath();
}

AuditChainHeadKeeper::Place AuditChainHeadKeeper::place()
{
    {
        std::lock_guard guard(m_mutex);
        if (m_place != Place::unknown || !m_source)
            return m_place;
    }
    // Asked on the caller's thread, never the keeper's: the caller may hold the keychain.
    const std::optional<SqliteKeychain::MasterKeySource> source = m_source();
    // The source was asked without the lock, so another thread may have settled the place
    // meanwhile; the first answer stays. Without an answer the place remains unknown and the next
    // call asks again.
    std::lock_guard guard(m_mutex);
    if (source && m_place == Place::unknown)
        m_place = *source == SqliteKeychain::MasterKeySource::keyFile ? Place::keyFile : Place::secretService;
    return m_place;
}

void AuditChainHeadKeeper::keep(const QByteArray& slot)
{
    if (!m_service && m_keyFilePath.isEmpty())
        return;
    // Called for its effect: storePending only reads m_place and does not ask the source itself.
    place();
    bool post = false;
    {
        std::lock_guard guard(m_mutex);
        // Only the first head since the last store began posts a task. Three calls in quick
        // succession post once, and the third slot is the one stored.
        post = !std::exchange(m_posted, true);
        m_pending = slot;
        m_known = Kept{State::present, slot};
    }
    if (post && !m_worker.post([this] { storePending(true); }))
        storePending(false);
}

void AuditChainHeadKeeper::storePending(bool spaced)
{
    std::optional<QByteArray> slot;
    Place where = Place::unknown;
    {
        // The wait releases the lock, so keep can still swap the pending head. With a spacing of 1
        // s and the last store ended at 10.0 s, a task begun at 10.3 s waits until 11.0 s, and one
        // begun at 12.0 s goes ahead at once.
        std::unique_lock guard(m_mutex);
        // Heads handed over meanwhile replace the pending one without posting another store.
        if (spaced && m_pending && m_lastStore)
            m_storeWake.wait_until(guard, *m_lastStore + m_spacing, [this] { return m_storeNow || m_ending; });
        // Both flags are cleared under the lock that also covers taking the slot, so a head
        // arriving after this posts a task of its own and is not left behind.
        m_storeNow = false;
        m_posted = false;
        where = m_place;
        if (where == Place::unknown)
            return; // kept until the place is known, and handed over again by the next keep
        slot = std::exchange(m_pending, std::nullopt);
    }
    if (!slot)
        return;
    // Runs on every way out below, so a failed store counts towards the spacing too, and the time
    // is measured from the store's end, not its start.
    const auto stored = qScopeGuard([this] {
        std::lock_guard guard(m_mutex);
        m_lastStore = std::chrono::steady_clock::now();
    });
    if (where == Place::keyFile) {
        storeInKeyFile(*slot);
        return;
    }
    if (!m_service)
        return;
    try {
        m_service->store(m_storeId, *slot);
    } catch (const SecretServiceError& error) {
        log().warning(QStringLiteral("The audit chain's head could not be kept in the Secret Service: ") +
                      error.message());
    }
}

void AuditChainHeadKeeper::storeInKeyFile(const QByteArray& slot)
{
    const std::optional<qint64> sequence = AuditChainHeadFile::sequenceOf(slot);
    try {
        KeychainKeyFile::changeEntry(m_keyFilePath, m_storeId, [&](const std::optional<QByteArray>& current) {
            // Another process may have kept a newer head after this one was handed over.
            const std::optional<qint64> kept = current ? AuditChainHeadFile::sequenceOf(*current) : std::nullopt;
            // With sequence 9 in the file, a slot of 8 or 9 is turned down and one of 10 is
            // written. If either sequence cannot be read, the new slot is written.
            return kept && sequence && *kept >= *sequence ? std::nullopt : std::optional<QByteArray>(slot);
        });
    } catch (const FileError& error) {
        log().warning(QStringLiteral("The audit chain's head could not be kept in the keychain's key file: ") +
                      error.message());
    }
}

AuditChainHeadKeeper::Kept AuditChainHeadKeeper::kept()
{
    const Place where = place();
    if (where == Place::unknown)
        return Kept{m_source ? State::unavailable : State::absent, {}};
    // Whatever was handed over is stored first, on the keeper's own thread, in order.
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    const auto flushed = [&] {
        // Notifying under the lock matters: the condition variable lives on the waiting caller's
        // stack, which could be gone if the caller woke between the unlock and the notification.
        std::lock_guard guard(doneMutex);
        done = true;
        doneChanged.notify_all();
    };
    {
        // A store waiting out the spacing goes ahead now.
        std::lock_guard guard(m_mutex);
        m_storeNow = true;
    }
    m_storeWake.notify_all();
    // The task queues behind stores already posted, so they finish first. Calling kept() from the
    // worker's own thread would wait forever for a task that cannot start.
    if (m_worker.post([this, &flushed] {
            storePending(false);
            flushed();
        })) {
        std::unique_lock guard(doneMutex);
        doneChanged.wait(guard, [&] { return done; });
    } else {
        storePending(false);
    }
    return where == Place::keyFile ? keptInKeyFile() : keptInService();
}

AuditChainHeadKeeper::Kept AuditChainHeadKeeper::keptInKeyFile()
{
    try {
        std::optional<KeychainKeyFile::Contents> contents = KeychainKeyFile::read(m_keyFilePath);
        if (!contents) {
            // The keychain keeps its key there: a key file gone is no proof that nothing was kept.
            log().warning(QStringLiteral("The keychain's key file, which keeps the audit chain's head, is missing"));
            return Kept{State::unavailable, {}};
        }
        // Only the entries are needed here, so the master key read along with them is wiped from
        // memory at once.
        crypto::secureWipe(contents->key);
        const auto found = contents->entries.find(m_storeId);
        return found == contents->entries.end() ? Kept{} : Kept{State::present, found->second};
    } catch (const FileError& error) {
        log().warning(QStringLiteral("The audit chain's head kept in the keychain's key file could not be read: ") +
                      error.message());
        return Kept{State::unavailable, {}};
    }
}

AuditChainHeadKeeper::Kept AuditChainHeadKeeper::keptInService()
{
    if (!m_service)
        return {};
    try {
        const std::optional<QByteArray> slot = m_service->lookup(m_storeId);
        return slot ? Kept{State::present, *slot} : Kept{};
    } catch (const SecretServiceError& error) {
        // A session without a Secret Service counts as nothing kept. Other errors give
        // unavailable, so that a silent service is not mistaken for an empty one.
        if (error.code() == SecretServiceErrorCode::absent)
            return {};
        log().warning(QStringLiteral("The audit chain's head kept in the Secret Service could not be read: ") +
                      error.message());
        return Kept{State::unavailable, {}};
    }
}

AuditChainHeadKeeper::Kept AuditChainHeadKeeper::lastKnown()
{
    {
        std::lock_guard guard(m_mutex);
        if (m_known)
            return *m_known;
    }
    // Called without the lock, because kept() takes the same non-recursive mutex itself.
    Kept found = kept();
    std::lock_guard guard(m_mutex);
    if (found.state == State::unavailable)
        return found; // asked again next time
    // A head handed to keep() in the meantime is newer than the one just read and must not be
    // overwritten. An absent answer is remembered as well.
    if (!m_known)
        m_known = found;
    return *m_known;
}

} // namespace kestrow
