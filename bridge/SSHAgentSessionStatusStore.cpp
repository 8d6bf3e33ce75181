/*
 * Keeps the SSH agent's remembered approvals in a JSON status file and works out whether one
 * terminal scope, or the agent as a whole, still has an unexpired one. A snapshot names the
 * process that wrote it; the status methods ask a liveness predicate, such as the one from
 * writerLiveness(), about that pid and answer inactive when it says no. saveSnapshot and
 * removeSession take the file's lock before they call write().
 */
#include "bridge/SSHAgentSessionStatusStore.h"

#include "bridge/BridgeCoder.h"
#include "bridge/internal/StatusFiles.h"
#include "platform/Log.h"
#include "platform/ProcessInfo.h"

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("bridge", QStringLiteral("SSHAgentSession"));
    return logger;
}

const QString kStartTimeKey = QStringLiteral("agentStartTime");

SSHAgentSessionStatus summarise(const QList<SSHAgentSessionRecord>& sessions, const QDateTime& now,
                                const std::optional<QString>& scope, bool currentTerminal)
{
    SSHAgentSessionStatus status = SSHAgentSessionStatus::inactive();
    for (const auto& record : sessions) {
        // A record that expires exactly now no longer counts. Without a scope, records of every
        // scope are counted.
        if (record.expiresAt <= now || (scope && record.scope != *scope))
            continue;
        status.active = true;
        ++status.activeKeyCount;
        // The latest expiry wins: records ending at 10:00 and 10:30 give a count of 2 and an
        // expiry of 10:30.
        if (!status.expiresAt || record.expiresAt > *status.expiresAt)
            status.expiresAt = record.expiresAt;
    }
    // The flag is set only when something counted, so an empty summary stays equal to inactive(),
    // even for overallStatus, which passes false.
    if (status.active)
        status.currentTerminal = currentTerminal;
    return status;
}

void write(SSHAgentSessionSnapshot snapshot, const QString& path)
{
    // The snapshot is a by-value copy, so filling in the start time leaves the caller's object
    // alone. Without a start time in the file, a reader using writerLiveness() would take the
    // writer for dead.
    if (!snapshot.agentStartTime && snapshot.agentPID > 0)
        snapshot.agentStartTime = ProcessInfo::startTime(snapshot.agentPID);
    internal::writeStatusFile(path, BridgeCoder::encode(snapshot));
}

} // namespace

QJsonObject SSHAgentSessionRecord::toJson() const
{
    return QJsonObject{{QStringLiteral("scope"), scope}, {QStringLiteral("expiresAt"), json::encodeDate(expiresAt)}};
}

SSHAgentSessionRecord SSHAgentSessionRecord::fromJson(const QJsonObject& object)
{
    return SSHAgentSessionRecord{json::requireString(object, QStringLiteral("scope")),
                                 json::requireDate(object, QStringLiteral("expiresAt"))};
}

SSHAgentSessionStatus SSHAgentSessionSnapshot::statusForTerminal(const QDateTime& now,
                                                                 const std::optional<QString>& scope,
                                                                 const ProcessPredicate& isAlive) const
{
    // The missing scope has to be caught here: passed on to summarise, it would count the records
    // of every terminal.
    if (!isAlive(agentPID) || !scope)
        return SSHAgentSessionStatus::inactive();
    return summarise(sessions, now, scope, true);
}

SSHAgentSessionStatus SSHAgentSessionSnapshot::overallStatus(const QDateTime& now,
                                                             const ProcessPredicate& isAlive) const
{
    if (!isAlive(agentPID))
        return SSHAgentSessionStatus::inactive();
    return summarise(sessions, now, std::nullopt, false);
}

// The start time is copied into the predicate, which can therefore outlive the snapshot.
SSHAgentSessionSnapshot::ProcessPredicate SSHAgentSessionSnapshot::writerLiveness() const
{
    // Without the writer's start time, a live pid proves nothing about the writer.
    return [start = agentStartTime](std::int32_t pid) { return start && ProcessInfo::isAlive(pid, start); };
}

QJsonObject SSHAgentSessionSnapshot::toJson() const
{
    QJsonObject object{{QStringLiteral("agentPID"), agentPID},
                       {QStringLiteral("sessions"), bridgeJson::toJsonArray(sessions)},
                       {QStringLiteral("updatedAt"), json::encodeDate(updatedAt)}};
    // QJsonValue holds signed 64-bit integers, hence the cast. The key is left out when the time
    // is unknown.
    if (agentStartTime)
        object.insert(kStartTimeKey, qint64(*agentStartTime));
    return object;
}

SSHAgentSessionSnapshot SSHAgentSessionSnapshot::fromJson(const QJsonObject& object)
{
    SSHAgentSessionSnapshot snapshot;
    snapshot.agentPID = bridgeJson::requireInt32(object, QStringLiteral("agentPID"));
    snapshot.sessions = bridgeJson::requireRecordList<SSHAgentSessionRecord>(object, QStringLiteral("sessions"));
    snapshot.updatedAt = json::requireDate(object, QStringLiteral("updatedAt"));
    snapshot.agentStartTime = internal::optionalStartTime(object, kStartTimeKey);
    return snapshot;
}

namespace SSHAgentSessionStatusStore {

QString defaultFilePath(const Paths& paths)
{
    return Paths::join(paths.kestrowDir(), QStringLiteral("ssh-agent-session.json"));
}

std::optional<SSHAgentSessionSnapshot> loadSnapshot(const QString& path)
{
    return internal::loadStatusSnapshot<SSHAgentSessionSnapshot>(path);
}

std::optional<SSHAgentSessionSnapshot> decodeSnapshot(const QByteArray& bytes)
{
    return internal::decodeStatusSnapshot<SSHAgentSessionSnapshot>(bytes);
}

void saveSnapshot(const SSHAgentSessionSnapshot& snapshot, const QString& path)
{
    files::FileLock lock(files::lockPathFor(path));
    write(snapshot, path);
}

bool removeSession(const QString& scope, const QString& path, const QDateTime& now)
{
    try {
        // The lock is taken before loading, so another process using the same lock cannot change
        // the file between this read and the write below.
        files::FileLock lock(files::lockPathFor(path));
        auto snapshot = loadSnapshot(path);
        if (!snapshot)
            return false;
        // A scope can hold several records, one per approved key, and all of them go. When none
        // matches, the file is left untouched.
        if (snapshot->sessions.removeIf([&](const auto& record) { return record.scope == scope; }) == 0)
            return false;
        if (snapshot->sessions.isEmpty()) {
            internal::removeStatusFile(path);
        } else {
            snapshot->updatedAt = now;
            try {
                write(*snapshot, path);
            } catch (const FileError& error) {
                log().warning(error.message());
            }
        }
        return true;
    } catch (const FileError& error) {
        // A FileError from outside the inner try ends here and is reported as nothing removed,
        // whereas saveSnapshot lets it reach the caller.
        log().warning(error.message());
        return false;
    }
}

void clear(const QString& path)
{
    internal::removeStatusFile(path);
}

} // namespace SSHAgentSessionStatusStore
} // namespace kestrow
