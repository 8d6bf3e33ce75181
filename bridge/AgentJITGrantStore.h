#pragma once

#include "bridge/AgentJITGrant.h"
#include "bridge/TerminalSessionScope.h"
#include "platform/Error.h"
#include "platform/Paths.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>

namespace kestrow {

enum class AgentJITGrantStoreErrorCode { notFound, corruptedStore };

// The store's own failures. notFound carries the grant's id.
class AgentJITGrantStoreError final : public CodedError<AgentJITGrantStoreErrorCode> {
public:
    static AgentJITGrantStoreError notFound(const QUuid& grantID);
    static AgentJITGrantStoreError corruptedStore();

    const QUuid& grantID() const noexcept { return m_grantID; }
    bool operator==(const AgentJITGrantStoreError& other) const
    {
        return code() == other.code() && m_grantID == other.m_grantID;
    }

private:
    AgentJITGrantStoreError(AgentJITGrantStoreErrorCode code, QString message, QUuid grantID);
    QUuid m_grantID;
};

// The seam through which the host uses the grant store. Every operation may throw FileError,
// AgentJITGrantStoreError or the folder scope's encoding error.
class AgentJITGrantStoring {
public:
    virtual ~AgentJITGrantStoring() = default;

    virtual QList<AgentJITGrant> loadGrants() = 0;
    virtual void saveGrant(const AgentJITGrant& grant) = 0;
    virtual void saveGrants(const QList<AgentJITGrant>& grants) = 0;
    virtual AgentJITGrant markGrantUsed(const QUuid& grantID, const QDateTime& date) = 0;
    virtual AgentJITGrant revokeGrant(const QUuid& grantID, const QDateTime& date) = 0;
    virtual QList<AgentJITGrant> revokeGrantsForClosedSessions(const QDateTime& date) = 0;
    virtual std::optional<AgentJITGrant> useAuthorizingGrant(AgentJITCapability capability,
                                                             const std::optional<QString>& itemFolderPath,
                                                             const QStringList& itemEnvironmentTags,
                                                             const AgentJITCallerFingerprint& caller,
                                                             const QDateTime& date) = 0;
    virtual QList<AgentJITFolderScope> useGrantsMatchingCaller(AgentJITCapability capability,
                                                               const AgentJITCallerFingerprint& caller,
                                                               const QDateTime& date) = 0;
};

// $XDG_DATA_HOME/Kestrow/agent-jit-grants.json: every grant ever given, as one JSON array in the
// order given, pretty-printed with sorted keys, 0600 in a 0700 directory. Grants are never
// deleted; they end revoked or expired. The bridge host and the application both read and
// rewrite the file, so every operation holds a process-wide mutex and the file's flock guard
// from its read to its write, and every write replaces the file atomically. A missing or empty
// file holds no grants; anything else that does not decode fails every operation with
// corruptedStore and is left untouched.
class AgentJITGrantStore final : public AgentJITGrantStoring {
public:
    // Whether the session a grant's caller ran in is still there, given the scope and the start
    // time recorded for its process.
    using SessionLiveness = std::function<TerminalSessionLiveness(const std::optional<QString>& scope,
                                                                  std::optional<std::uint64_t> startTime)>;
    // Replaces the grant file with the bytes; may throw.
    using AtomicWriter = std::function<void(const QByteArray& bytes)>;

    explicit AgentJITGrantStore(QString filePath, SessionLiveness liveness = systemSessionLiveness,
                                AtomicWriter writer = {});

    static QString defaultFilePath(const Paths& paths);
    const QString& filePath() const { return m_filePath; }

    // The terminal or agent scope's process tested through /proc: a recorded start time must be
    // the process's own, so a reused pid reads as closed. A scope without a testable pid is
    // unknown.
    static TerminalSessionLiveness systemSessionLiveness(const std::optional<QString>& scope,
                                                         std::optional<std::uint64_t> startTime);
    // The start time of the process a scope names, to record in a new grant; none when the scope
    // names no live process.
    static std::optional<std::uint64_t> sessionProcessStartTime(const std::optional<QString>& scope);

    // The atomic replacement the store uses by default: 0600, fsynced, renamed over the target.
    static void writeAtomically(const QByteArray& bytes, const QString& path);

    QList<AgentJITGrant> loadGrants() override;
    void saveGrant(const AgentJITGrant& grant) override;
    // Replaces the stored grant of each id in place (the first one with that id) or appends it.
    // A stored revocation survives a save of a copy that carries none, so a revocation made by
    // another process is never undone. An empty list touches nothing.
    void saveGrants(const QList<AgentJITGrant>& grants) override;
    AgentJITGrant markGrantUsed(const QUuid& grantID, const QDateTime& date) override;
    AgentJITGrant revokeGrant(const QUuid& grantID, const QDateTime& date) override;
    QList<AgentJITGrant> revokeGrantsForClosedSessions(const QDateTime& date) override;
    std::optional<AgentJITGrant> useAuthorizingGrant(AgentJITCapability capability,
                                                     const std::optional<QString>& itemFolderPath,
                                                     const QStringList& itemEnvironmentTags,
                                                     const AgentJITCallerFingerprint& caller,
                                                     const QDateTime& date) override;
    QList<AgentJITFolderScope> useGrantsMatchingCaller(AgentJITCapability capability,
                                                       const AgentJITCallerFingerprint& caller,
                                                       const QDateTime& date) override;

    // Every grant, after revoking those whose session has closed (written when any was).
    QList<AgentJITGrant> loadGrantsRevokingClosedSessions(const QDateTime& date);

private:
    class Transaction;

    QList<AgentJITGrant> readGrants() const;
    void writeGrants(const QList<AgentJITGrant>& grants) const;
    QList<AgentJITGrant> applyClosedSessionRevocations(QList<AgentJITGrant>& grants, const QDateTime& date) const;
    void saveGrantsUnlocked(const QList<AgentJITGrant>& grants);
    // Reads, changes the first grant with the id and writes, under the locks; notFound without it.
    AgentJITGrant updateGrant(const QUuid& grantID, const std::function<AgentJITGrant(const AgentJITGrant&)>& change);

    QString m_filePath;
    SessionLiveness m_liveness;
    AtomicWriter m_writer;
};

} // namespace kestrow
