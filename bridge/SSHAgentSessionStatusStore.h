#pragma once

#include "platform/Paths.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace kestrow {

// One remembered SSH approval: one approved key for one terminal scope.
struct SSHAgentSessionRecord {
    QString scope;
    QDateTime expiresAt;

    bool operator==(const SSHAgentSessionRecord&) const = default;
    QJsonObject toJson() const;
    static SSHAgentSessionRecord fromJson(const QJsonObject& object);
};

// A summary computed from a snapshot; never stored.
struct SSHAgentSessionStatus {
    bool active = false;
    std::int64_t activeKeyCount = 0;
    std::optional<QDateTime> expiresAt; // the latest expiry counted; absent when inactive
    bool currentTerminal = true;        // false when it summarises every scope

    // What both computations answer when nothing counts.
    static SSHAgentSessionStatus inactive() { return {false, 0, std::nullopt, true}; }

    bool operator==(const SSHAgentSessionStatus&) const = default;
};

// The whole content of ~/.kestrow/ssh-agent-session.json.
struct SSHAgentSessionSnapshot {
    using ProcessPredicate = std::function<bool(std::int32_t pid)>;

    std::int32_t agentPID = 0;
    QList<SSHAgentSessionRecord> sessions;
    QDateTime updatedAt;
    // The writer's process start time (key "agentStartTime"); see writerLiveness().
    std::optional<std::uint64_t> agentStartTime;

    // For the asking scope: the unexpired records of that scope, when the predicate says the
    // writer is alive; inactive otherwise, and for no scope.
    SSHAgentSessionStatus statusForTerminal(const QDateTime& now, const std::optional<QString>& scope,
                                            const ProcessPredicate& isAlive) const;
    // Over every scope, currentTerminal false; inactive when nothing counts.
    SSHAgentSessionStatus overallStatus(const QDateTime& now, const ProcessPredicate& isAlive) const;

    // The signal-0 test, also requiring the recorded start time when the file has one, so a pid
    // reused by another process does not revive the file.
    ProcessPredicate writerLiveness() const;

    bool operator==(const SSHAgentSessionSnapshot&) const = default;
    QJsonObject toJson() const;
    static SSHAgentSessionSnapshot fromJson(const QJsonObject& object);
};

// The SSH agent's remembered approvals, for the agent and the application. Reads never fail;
// every read-modify-write holds the file's flock guard; writes are atomic, 0600, in the 0700
// ~/.kestrow.
namespace SSHAgentSessionStatusStore {

// ~/.kestrow/ssh-agent-session.json of these paths.
QString defaultFilePath(const Paths& paths);

std::optional<SSHAgentSessionSnapshot> loadSnapshot(const QString& path);
// A file's bytes as loadSnapshot reads them: nullopt when empty or malformed.
std::optional<SSHAgentSessionSnapshot> decodeSnapshot(const QByteArray& bytes);
// Throws FileError. Fills in the writer's start time when absent and the process is found.
void saveSnapshot(const SSHAgentSessionSnapshot& snapshot, const QString& path);
// Drops the scope's records (others stay, expired or not); deletes the file when none remain.
// True when one was removed. Never fails.
bool removeSession(const QString& scope, const QString& path, const QDateTime& now = QDateTime::currentDateTimeUtc());
void clear(const QString& path);

} // namespace SSHAgentSessionStatusStore
} // namespace kestrow
