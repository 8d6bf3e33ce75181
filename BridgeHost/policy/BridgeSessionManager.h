#pragma once

#include "bridge/BridgeSession.h"
#include "bridge/BridgeSessionStatusStore.h"
#include "platform/FileIdentity.h"
#include "platform/Paths.h"
#include "platform/ProcessHandle.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <QSet>

namespace kestrow {

// One open CLI session as the application shows it. Never holds the token.
struct BridgeActiveSession {
    std::optional<QString> scope; // absent for the unscoped session
    QDateTime expiresAt;
    std::optional<QString> workingDirectory;
    std::optional<BridgeSessionOrigin> origin;

    // The scope, or "__unscoped__".
    QString identifier() const;

    bool operator==(const BridgeActiveSession&) const = default;
};

// The host's registry of CLI sessions: at most one per terminal session scope, each honoured only
// while the CLI session status file holds its record written by this process. The file is how
// the application, in another process, ends the host's sessions. Every check looks at the file:
// it is decoded again whenever its device, inode, size or change times moved, or its last change
// lay too recently before the look for its times to tell a later rewrite from it; otherwise the
// records decoded last time stand. Safe from any thread: one mutex serialises every operation,
// file access included; the predicate and providers must not call back into the manager.
class BridgeSessionManager final {
public:
    using Clock = std::function<QDateTime()>;
    // The configured session lifetime in seconds, read afresh at every check (the cliSessionTTL
    // setting), so lowering it shortens sessions already open.
    using LifetimeProvider = std::function<double()>;
    using ScopePredicate = std::function<bool(const QString& normalizedScope)>;
    // The start time of the process whose life decides whether a scope is still open (a
    // terminal's session leader, an agent process), or none when it has none or cannot be read.
    using LeaderStartTimeProvider = std::function<std::optional<std::uint64_t>(const QString& normalizedScope)>;

    static inline const QString ttlDefaultsKey = QStringLiteral("cliSessionTTL");
    static constexpr double defaultTTL = 15.0;
    // Request ids remembered per session; the oldest are forgotten first.
    static constexpr int kUsedRequestIdCap = 1000;

    // A session on a scope whose leader's start time could be read when it was opened lasts only
    // while that same process lives: a pid reused by a newer process does not keep it open.
    // Without a provider the start times come from /proc (systemLeaderStartTime), and the leader
    // is held by its pidfd as well: while that process runs its pid names nobody else, so the
    // start time read when the session opened still holds without reading /proc again.
    BridgeSessionManager(QString sessionStatusFilePath, std::int32_t processIdentifier, LifetimeProvider configuredTTL,
                         ScopePredicate terminalScopeIsUsable = defaultScopePredicate(), Clock clock = systemClock(),
                         LeaderStartTimeProvider leaderStartTime = {});

    // Trimmed; absent or empty becomes "__unscoped__".
    static QString normalizeScope(const std::optional<QString>& scope);
    // Usable unless the scope is a terminal scope whose session leader has exited.
    static ScopePredicate defaultScopePredicate();
    static Clock systemClock();
    // From /proc, for terminal and agent scopes.
    static LeaderStartTimeProvider systemLeaderStartTime();

    double configuredTTL() const;

    // Opens a session for the scope, replacing any previous one, and publishes its record.
    // Throws BridgeSession::Error or FileError; nothing is stored then.
    BridgeSession createSession(const std::optional<QString>& scope, double lifetimeSeconds,
                                const std::optional<QString>& workingDirectory = std::nullopt,
                                const std::optional<BridgeSessionOrigin>& origin = std::nullopt);
    // The same, answering no session instead of throwing.
    std::optional<BridgeSession> tryCreateSession(const std::optional<QString>& scope, double lifetimeSeconds,
                                                  const std::optional<QString>& workingDirectory = std::nullopt,
                                                  const std::optional<BridgeSessionOrigin>& origin = std::nullopt);

    // Accepts one request on the scope's session: live, still published by us, the token matches,
    // and the request id was not used on it before.
    bool validateSession(const QUuid& requestId, const QString& sessionToken, const std::optional<QString>& scope);

    std::optional<BridgeSession> session(const std::optional<QString>& scope);
    std::optional<BridgeSession> currentSession();
    bool hasSessionWithToken(const QString& token);
    bool endSessionWithToken(const QString& token, const std::optional<QString>& scope);
    bool endSession(const std::optional<QString>& scope);
    void removeAllSessions();
    QList<BridgeActiveSession> activeSessions();

    // The live records of a status file, for a process without a manager (the application).
    static QList<BridgeActiveSession> loadActiveSessionsFromStatusFile(
        const QString& sessionStatusFilePath, const QDateTime& now = QDateTime::currentDateTimeUtc());

    const QString& sessionStatusFilePath() const { return m_sessionStatusFilePath; }
    std::int32_t processIdentifier() const { return m_processIdentifier; }

private:
    struct StoredSession {
        BridgeSession session;
        QDateTime createdAt;
        // The scope's leader when the session was opened, when it could be read.
        std::optional<std::uint64_t> leaderStartTime;
        // Insertion order, so the oldest ids go first when the cap is reached.
        std::deque<QUuid> usedRequestOrder;
        QSet<QUuid> usedRequestIds;
        // The process that start time was read from, when the system's start times are used
        // and the kernel gave a pidfd.
        std::shared_ptr<const ProcessHandle> leader;
    };

    // The scope's leader start time as the session records it, with the process it was read from.
    StoredSession openedOn(const QString& key, const BridgeSession& session, const QDateTime& now) const;

    // The status file's snapshot as it is now (see the class comment); none when it is missing,
    // unreadable or does not decode.
    const std::optional<BridgeSessionStatusSnapshot>& statusSnapshot() const;
    // Whether the status file, written by this host process, holds an unexpired record of the scope.
    bool isPublished(const QString& key, const QDateTime& now) const;
    // The start time of the host process the status file must name; read once when it is this
    // process, whose start time never changes.
    std::optional<std::uint64_t> hostStartTime() const;
    // Our own write replaced the file: the next check reads it.
    void forgetStatusFile() const;

    bool isSessionValid(const BridgeSession& session, const std::optional<QDateTime>& createdAt,
                        const QDateTime& now) const;
    bool isStoredSessionLive(const QString& key, const StoredSession& stored, const QDateTime& now) const;
    // Whether the process that opened the scope's terminal (or agent) is still the same one.
    bool leaderIsUnchanged(const QString& key, const StoredSession& stored) const;
    void purge(const QDateTime& now);
    void unpublishIfLeaderChanged(const QString& key, const StoredSession& stored, const QDateTime& now);
    void forget(const QString& key);
    static QList<BridgeActiveSession> listSessions(const QString& path, const QDateTime& now,
                                                   const ScopePredicate& usable);

    mutable std::mutex m_mutex;
    // Keys in insertion order too, so currentSession() is deterministic.
    QHash<QString, StoredSession> m_sessionsByScope;
    QList<QString> m_scopeOrder;
    QString m_sessionStatusFilePath;
    std::int32_t m_processIdentifier;
    LifetimeProvider m_configuredTTL;
    ScopePredicate m_terminalScopeIsUsable;
    Clock m_clock;
    LeaderStartTimeProvider m_leaderStartTime;
    // Whether m_leaderStartTime is the system's, which a held pidfd may answer for.
    bool m_leaderFromProc;

    // The status file as last read: its identity taken just before the read, whether that
    // identity alone may be trusted next time, and the snapshot it held.
    struct StatusFileView {
        std::optional<FileIdentity> identity;
        bool settled = false;
        // The bytes the snapshot was decoded from.
        std::optional<QByteArray> bytes;
        std::optional<BridgeSessionStatusSnapshot> snapshot;
    };
    mutable StatusFileView m_statusFile;
    mutable std::optional<std::uint64_t> m_ownStartTime;
};

} // namespace kestrow
