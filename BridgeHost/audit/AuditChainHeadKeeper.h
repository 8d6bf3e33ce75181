#pragma once

#include "BridgeHost/audit/AuditChainHeadFile.h"
#include "platform/SecretService.h"
#include "platform/SerialWorker.h"
#include "platform/SqliteKeychain.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrow {

// A copy of the audit chain's head kept beside the keychain's master key, out of the reach of a
// program that deletes or rolls back the files of the user's data directory: the log, its head
// file and the keychain database with the chain's anchor. Where the key is in the Secret
// Service, the head is an item of its own there; where the key is in the key file (a session
// with no Secret Service), the head is an entry of the key file. Either is written on a thread
// of its own, so an append never waits for it; it stores the newest head handed over, a few
// milliseconds after the append. In a burst of appends it stores at most once per spacing: each
// store rewrites the key file with two syncs (or has the service rewrite its keyring), and on
// the same disk those syncs hold up the appends' own commits. The head it keeps then trails the
// newest by at most the spacing, a head the chain has passed through; kept() and the keeper's
// end store the newest at once. In the key file a head never replaces a newer one another
// process kept, so the copy there only moves forward.
class AuditChainHeadKeeper final {
public:
    // How long one question to the service may take.
    static constexpr std::chrono::milliseconds kServiceBound{3'000};
    // The least time between two stores while heads keep coming.
    static constexpr std::chrono::milliseconds kStoreSpacing{1'000};

    enum class State {
        present,     // a head is kept for this log
        absent,      // none is, or there is no Secret Service on this session at all
        unavailable, // the service exists but did not answer; the key file cannot be read
    };
    struct Kept {
        State state = State::absent;
        QByteArray slot;
    };
    // Where the keychain keeps its master key now; nullopt while that cannot be told.
    using MasterKeySource = std::function<std::optional<SqliteKeychain::MasterKeySource>()>;

    AuditChainHeadKeeper(std::shared_ptr<SecretService> service, const QString& logPath);
    // Beside the master key wherever `source` says it is: the key file at `keyFilePath`, or
    // `service`. The source is asked on the caller's thread, until it answers.
    AuditChainHeadKeeper(MasterKeySource source, std::shared_ptr<SecretService> service, QString keyFilePath,
                         const QString& logPath);
    ~AuditChainHeadKeeper();
    // Over `service`, or the Secret Service of the session bus when none is given.
    static std::shared_ptr<AuditChainHeadKeeper> make(std::shared_ptr<SecretService> service, const QString& logPath);
    // Beside the master key of `keychain`: in its key file, or in `service` (the Secret Service
    // of the session bus when none is given).
    static std::shared_ptr<AuditChainHeadKeeper> besideMasterKey(std::shared_ptr<SqliteKeychain> keychain,
                                                                 std::shared_ptr<SecretService> service,
                                                                 const QString& logPath);
    // A role's keeper: beside the master key when `keychain` is the SQLite store; over
    // `service` for another store when one is given; none otherwise.
    static std::shared_ptr<AuditChainHeadKeeper> forKeychain(const std::shared_ptr<Keychain>& keychain,
                                                             std::shared_ptr<SecretService> service,
                                                             const QString& logPath);

    // The name of the head kept for a log (the service's item, the key file's entry), a slot of
    // the head file (AuditChainHeadFile).
    static QString storeIdFor(const QString& logPath);

    // Hands the head's slot over to be stored: at once after a quiet spell, else once the
    // spacing since the last store has passed; a later one replaces one not yet stored. The key
    // file keeps it only when it is newer (AuditChainHead::sequence) than the head it holds.
    void keep(const QByteArray& slot);
    // The spacing between stores; kStoreSpacing unless set.
    void setStoreSpacing(std::chrono::milliseconds spacing);
    // What is kept now, once what was handed over before has been stored.
    Kept kept();
    // The newest head this process handed over or found kept; the place is asked once, at the
    // first call, for the head another process left.
    Kept lastKnown();

private:
    enum class Place { unknown, secretService, keyFile };
    // Where the head goes, once the master key's source is known.
    Place place();
    // Stores the pending head; `spaced`: once the spacing since the last store has passed.
    void storePending(bool spaced);
    void storeInKeyFile(const QByteArray& slot);
    Kept keptInKeyFile();
    Kept keptInService();

    MasterKeySource m_source;
    std::shared_ptr<SecretService> m_service;
    QString m_keyFilePath;
    QString m_storeId;
    Place m_place = Place::unknown;
    std::mutex m_mutex;
    std::optional<QByteArray> m_pending;
    // Whether a store of the pending head is posted to the worker and has not begun.
    bool m_posted = false;
    std::chrono::milliseconds m_spacing = kStoreSpacing;
    // When the last store ended; a store posted before the spacing since has passed waits.
    std::optional<std::chrono::steady_clock::time_point> m_lastStore;
    // Set by kept() (until the store it waits for begins) and by the keeper's end: a waiting
    // store goes ahead.
    bool m_storeNow = false;
    bool m_ending = false;
    std::condition_variable m_storeWake;
    std::optional<Kept> m_known;
    SerialWorker m_worker;
};

} // namespace kestrow
