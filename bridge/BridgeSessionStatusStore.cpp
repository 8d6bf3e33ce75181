/*
 * Keeps the host's open CLI sessions in a status file and answers questions about them. The record
 * types convert themselves to and from JSON, nested from snapshot to record to origin, and the
 * store functions load, filter, change and rewrite the snapshot as a whole. Changes to the
 * recorded sessions are made under a file lock held from before the read until after the write.
 * Queries take no lock and trust a snapshot only after matching its pid and start time, or after
 * asking the caller's predicate.
 */
#include "bridge/BridgeSessionStatusStore.h"

#include "bridge/BridgeCoder.h"
#include "bridge/internal/StatusFiles.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/ProcessInfo.h"

#include <algorithm>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("bridge", QStringLiteral("SessionStatus"));
    return logger;
}

// Shared by toJson and fromJson, so the written and the read key cannot drift apart.
const QString kStartTimeKey = QStringLiteral("bridgeStartTime");

// Whether the snapshot was written by the process that now has `pid`.
bool writtenBy(const BridgeSessionStatusSnapshot& snapshot, std::int32_t pid)
{
    // The pid is compared first, so the system is asked for a start time only when the pid
    // matches. If no start time is found for the process, the comparison below fails and the
    // snapshot counts as someone else's.
    if (snapshot.bridgePID != pid)
        return false;
    // A file that names no start time could have been written by any earlier holder of the pid.
    return snapshot.bridgeStartTime && snapshot.bridgeStartTime == ProcessInfo::startTime(pid);
}

// Takes the snapshot by value, so filling in the start time leaves the caller's object alone. It
// takes no lock itself: its callers here already hold the one for this path.
void write(BridgeSessionStatusSnapshot snapshot, const QString& path)
{
    // A start time that is already set is kept, and a pid of 0 or below is not looked up.
    if (!snapshot.bridgeStartTime && snapshot.bridgePID > 0)
        snapshot.bridgeStartTime = ProcessInfo::startTime(snapshot.bridgePID);
    internal::writeStatusFile(path, BridgeCoder::encode(snapshot));
}

} // namespace

QJsonObject BridgeSessionOrigin::toJson() const
{
    QJsonObject object{{QStringLiteral("processIdentifier"), processIdentifier},
                       {QStringLiteral("processName"), processName}};
    json::insertOptional(object, QStringLiteral("bundleIdentifier"), bundleIdentifier);
    return object;
}

BridgeSessionOrigin BridgeSessionOrigin::fromJson(const QJsonObject& object)
{
    BridgeSessionOrigin origin;
    origin.processIdentifier = bridgeJson::requireInt32(object, QStringLiteral("processIdentifier"));
    origin.processName = json::requireString(object, QStringLiteral("processName"));
    origin.bundleIdentifier = json::optionalString(object, QStringLiteral("bundleIdentifier"));
    return origin;
}

QJsonObject BridgeSessionStatusRecord::toJson() const
{
    QJsonObject object{{QStringLiteral("scope"), scope}, {QStringLiteral("expiresAt"), json::encodeDate(expiresAt)}};
    json::insertOptional(object, QStringLiteral("workingDirectory"), workingDirectory);
    bridgeJson::insertOptionalRecord(object, QStringLiteral("origin"), origin);
    return object;
}

BridgeSessionStatusRecord BridgeSessionStatusRecord::fromJson(const QJsonObject& object)
{
    BridgeSessionStatusRecord record;
    record.scope = json::requireString(object, QStringLiteral("scope"));
    record.expiresAt = json::requireDate(object, QStringLiteral("expiresAt"));
    record.workingDirectory = json::optionalString(object, QStringLiteral("workingDirectory"));
    record.origin = bridgeJson::optionalRecord<BridgeSessionOrigin>(object, QStringLiteral("origin"));
    return record;
}

QJsonObject BridgeSessionStatusSnapshot::toJson() const
{
    QJsonObject object{{QStringLiteral("bridgePID"), bridgePID},
                       {QStringLiteral("sessions"), bridgeJson::toJsonArray(sessions)},
                       {QStringLiteral("updatedAt"), json::encodeDate(updatedAt)}};
    // Without a start time the key is left out altogether. The cast selects QJsonValue's signed
    // 64-bit constructor, as there is none for unsigned integers.
    if (bridgeStartTime)
        object.insert(kStartTimeKey, qint64(*bridgeStartTime));
    return object;
}

BridgeSessionStatusSnapshot BridgeSessionStatusSnapshot::fromJson(const QJsonObject& object)
{
    BridgeSessionStatusSnapshot snapshot;
    snapshot.bridgePID = bridgeJson::requireInt32(object, QStringLiteral("bridgePID"));
    snapshot.sessions = bridgeJson::requireRecordList<BridgeSessionStatusRecord>(object, QStringLiteral("sessions"));
    snapshot.updatedAt = json::requireDate(object, QStringLiteral("updatedAt"));
    snapshot.bridgeStartTime = internal::optionalStartTime(object, kStartTimeKey);
    return snapshot;
}

namespace BridgeSessionStatusStore {

QString defaultFilePath(const Paths& paths)
{
    return Paths::join(paths.kestrowDir(), QStringLiteral("cli-session-status.json"));
}

std::optional<BridgeSessionStatusSnapshot> loadSnapshot(const QString& path)
{
    return internal::loadStatusSnapshot<BridgeSessionStatusSnapshot>(path);
}

std::optional<QByteArray> readBytes(const QString& path)
{
    return internal::readStatusFile(path);
}

std::optional<BridgeSessionStatusSnapshot> decodeSnapshot(const QByteArray& bytes)
{
    return internal::decodeStatusSnapshot<BridgeSessionStatusSnapshot>(bytes);
}

QList<BridgeSessionStatusRecord> activeSessions(const QString& path, const QDateTime& now)
{
    const auto snapshot = loadSnapshot(path);
    if (!snapshot)
        return {};
    // The predicate is handed only a pid, so the recorded start time has to travel in its capture.
    const auto start = snapshot->bridgeStartTime;
    return activeSessionsCheckingProcess(path, now, [start](std::int32_t pid) {
        // Without the writer's start time, a live pid proves nothing about the writer.
        return start && ProcessInfo::isAlive(pid, start);
    });
}

QList<BridgeSessionStatusRecord> activeSessionsCheckingProcess(const QString& path, const QDateTime& now,
                                                               const ProcessPredicate& isAlive)
{
    const auto snapshot = loadSnapshot(path);
    return snapshot ? activeSessionsOf(*snapshot, now, isAlive) : QList<BridgeSessionStatusRecord>();
}

QList<BridgeSessionStatusRecord> activeSessionsOf(const BridgeSessionStatusSnapshot& snapshot, const QDateTime& now,
                                                  const ProcessPredicate& isAlive)
{
    // One answer decides for the whole snapshot, because its records all belong to the process
    // named by bridgePID. A dead writer hides even records that have not expired.
    if (!isAlive(snapshot.bridgePID))
        return {};
    QList<BridgeSessionStatusRecord> active;
    // A record whose expiry equals now is already out, the same strict rule as
    // BridgeSession::isValid.
    std::copy_if(snapshot.sessions.begin(), snapshot.sessions.end(), std::back_inserter(active),
                 [&](const BridgeSessionStatusRecord& record) { return record.expiresAt > now; });
    // For example, scopes b and a both expiring at 12:00 and c at 13:00 come out as c, a, b.
    // Records equal in both expiry and scope keep their order from the file.
    std::stable_sort(active.begin(), active.end(), [](const auto& a, const auto& b) {
        if (a.expiresAt != b.expiresAt)
            return a.expiresAt > b.expiresAt;
        return a.scope < b.scope;
    });
    return active;
}

// Works from its arguments alone, without touching the file or the process table. An empty
// hostStartTime matches nothing, since the snapshot's own value must be present by the time the
// two are compared.
bool containsActiveSession(const BridgeSessionStatusSnapshot& snapshot, const QString& scope, std::int32_t hostPID,
                           const std::optional<std::uint64_t>& hostStartTime, const QDateTime& now)
{
    // A file that names no start time could have been written by any earlier holder of the pid.
    if (snapshot.bridgePID != hostPID || !snapshot.bridgeStartTime || snapshot.bridgeStartTime != hostStartTime)
        return false;
    return std::any_of(snapshot.sessions.begin(), snapshot.sessions.end(),
                       [&](const auto& record) { return record.scope == scope && record.expiresAt > now; });
}

bool containsActiveSession(const QString& scope, std::int32_t hostPID, const QString& path, const QDateTime& now)
{
    const auto snapshot = loadSnapshot(path);
    // Testing the pid here avoids a start time lookup when the file belongs to another process.
    // The overload repeats that test together with the start time.
    return snapshot && snapshot->bridgePID == hostPID &&
           containsActiveSession(*snapshot, scope, hostPID, ProcessInfo::startTime(hostPID), now);
}

void upsertSession(const QString& scope, const QDateTime& expiresAt, std::int32_t hostPID, const QString& path,
                   const QDateTime& now, const std::optional<QString>& workingDirectory,
                   const std::optional<BridgeSessionOrigin>& origin)
{
    // Must come before loadSnapshot: two writers that had read the same records would otherwise
    // each write back a list lacking the other's change. A FileError goes through to the caller.
    files::FileLock lock(files::lockPathFor(path));
    BridgeSessionStatusSnapshot snapshot;
    snapshot.bridgePID = hostPID;
    snapshot.updatedAt = now;
    // Starts from an empty list and copies over what may stay. With A expired and B and C live in
    // this host's file, upserting B gives C, then the new B. A file from another process
    // contributes nothing, so its sessions vanish with this write.
    if (const auto existing = loadSnapshot(path); existing && writtenBy(*existing, hostPID)) {
        for (const auto& record : existing->sessions)
            if (record.scope != scope && record.expiresAt > now)
                snapshot.sessions.append(record);
    }
    snapshot.sessions.append(BridgeSessionStatusRecord{scope, expiresAt, workingDirectory, origin});
    write(snapshot, path);
}

bool removeSession(const QString& scope, const QString& path, const QDateTime& now)
{
    // Unlike upsertSession, a FileError from taking the lock ends here as a logged warning and
    // false.
    try {
        files::FileLock lock(files::lockPathFor(path));
        auto snapshot = loadSnapshot(path);
        if (!snapshot)
            return false;
        // Duplicates of the scope go together. A count of 0 leaves the file as it was, including
        // its updatedAt.
        const auto removed = snapshot->sessions.removeIf([&](const auto& record) { return record.scope == scope; });
        if (removed == 0)
            return false;
        // Expired records of other scopes still count as remaining, since this function does not
        // filter by expiry, so they keep the file in place.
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
        log().warning(error.message());
        return false;
    }
}

void clear(const QString& path)
{
    internal::removeStatusFile(path);
}

void writeSnapshot(const BridgeSessionStatusSnapshot& snapshot, const QString& path)
{
    // Nothing is read or merged, so records missing from the given snapshot are gone afterwards.
    // The lock keeps this write from landing between another process's read and write.
    files::FileLock lock(files::lockPathFor(path));
    write(snapshot, path);
}

} // namespace BridgeSessionStatusStore
} // namespace kestrow
