#pragma once

#include "BridgeHost/audit/AuditChainHeadFile.h"
#include "platform/SecretService.h"
#include "platform/SerialWorker.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace kestrow {

// A copy of the audit chain's head kept beside the keychain's master key, in the Secret Service,
// out of the reach of a program that deletes or rolls back the files of the user's data
// directory: the log, its head file and the keychain database with the chain's anchor. The
// service is asked on a thread of its own, so an append never waits for it; it stores the newest
// head handed over, a few milliseconds after the append.
class AuditChainHeadKeeper final {
public:
    // How long one question to the service may take.
    static constexpr std::chrono::milliseconds kServiceBound{3'000};

    enum class State {
        present,     // the service holds a head for this log
        absent,      // it holds none, or there is no Secret Service on this session at all
        unavailable, // the service exists but did not answer
    };
    struct Kept {
        State state = State::absent;
        QByteArray slot;
    };

    AuditChainHeadKeeper(std::shared_ptr<SecretService> service, const QString& logPath);
    ~AuditChainHeadKeeper();
    // Over `service`, or the Secret Service of the session bus when none is given.
    static std::shared_ptr<AuditChainHeadKeeper> make(std::shared_ptr<SecretService> service, const QString& logPath);

    // The head the service keeps for a log, as a slot of the head file (AuditChainHeadFile).
    static QString storeIdFor(const QString& logPath);

    // Hands the head's slot over to be stored; a later one replaces one not yet stored.
    void keep(const QByteArray& slot);
    // What the service holds now, once what was handed over before has been stored.
    Kept kept();
    // The newest head this process handed over or found kept; the service is asked once, at
    // the first call, for the head another process left.
    Kept lastKnown();

private:
    void storePending();

    std::shared_ptr<SecretService> m_service;
    QString m_storeId;
    std::mutex m_mutex;
    std::optional<QByteArray> m_pending;
    std::optional<Kept> m_known;
    SerialWorker m_worker;
};

} // namespace kestrow
