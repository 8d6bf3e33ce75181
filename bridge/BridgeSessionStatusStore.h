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

// The process on whose behalf a CLI session was opened, as the caller reports it.
struct BridgeSessionOrigin {
    std::int32_t processIdentifier = 0;
    QString processName;
    std::optional<QString> bundleIdentifier;

    bool operator==(const BridgeSessionOrigin&) const = default;
    QJsonObject toJson() const;
    static BridgeSessionOrigin fromJson(const QJsonObject& object);
};

// One open CLI session as published for other processes. Never holds the session token.
struct BridgeSessionStatusRecord {
    QString scope; // a terminal session scope, or "__unscoped__"
    QDateTime expiresAt;
    std::optional<QString> workingDirectory;
    std::optional<BridgeSessionOrigin> origin;

    bool operator==(const BridgeSessionStatusRecord&) const = default;
    QJsonObject toJson() const;
    static BridgeSessionStatusRecord fromJson(const QJsonObject& object);
};

// The whole content of ~/.kestrow/cli-session-status.json.
struct BridgeSessionStatusSnapshot {
    std::int32_t bridgePID = 0;
    QList<BridgeSessionStatusRecord> sessions;
    QDateTime updatedAt;
    // The writer's process start time (key "bridgeStartTime"), so a reused pid is not taken for
    // the writer. Readers that do not know the key ignore it.
    std::optional<std::uint64_t> bridgeStartTime;

    bool operator==(const BridgeSessionStatusSnapshot&) const = default;
    QJsonObject toJson() const;
    static BridgeSessionStatusSnapshot fromJson(const QJsonObject& object);
};

// The CLI sessions the host has open, published in one JSON file that belongs to one host process
// at a time. Every operation reads or replaces the whole file; each read-modify-write holds the
// file's flock guard so two processes never lose each other's update. The file is written
// atomically, 0600, in the 0700 ~/.kestrow. A missing, empty or malformed file reads as nothing
// recorded.
namespace BridgeSessionStatusStore {

using ProcessPredicate = std::function<bool(std::int32_t pid)>;

inline const QString unscopedScope = QStringLiteral("__unscoped__");

// ~/.kestrow/cli-session-status.json of these paths.
QString defaultFilePath(const Paths& paths);

std::optional<BridgeSessionStatusSnapshot> loadSnapshot(const QString& path);
// The file's bytes as loadSnapshot reads them; nullopt when it is missing, empty or cannot be
// read. loadSnapshot(path) is decodeSnapshot of these.
std::optional<QByteArray> readBytes(const QString& path);
// A file's bytes as loadSnapshot reads them: nullopt when empty or malformed.
std::optional<BridgeSessionStatusSnapshot> decodeSnapshot(const QByteArray& bytes);

// Unexpired records of a live writer, latest expiry first, then by scope, stable. The writer is
// alive when bridgePID > 0, signal 0 reaches it (or is refused with EPERM) and the file records
// the start time the process with that pid has; a file without a start time has no live writer.
QList<BridgeSessionStatusRecord> activeSessions(const QString& path, const QDateTime& now);
// The same with `isAlive` deciding about bridgePID (also about 0 and negative ids).
QList<BridgeSessionStatusRecord> activeSessionsCheckingProcess(const QString& path, const QDateTime& now,
                                                               const ProcessPredicate& isAlive);
// The same over a snapshot already read.
QList<BridgeSessionStatusRecord> activeSessionsOf(const BridgeSessionStatusSnapshot& snapshot, const QDateTime& now,
                                                  const ProcessPredicate& isAlive);

// Whether the file was written by this host process (its pid and start time) and holds an
// unexpired record of the scope.
bool containsActiveSession(const QString& scope, std::int32_t hostPID, const QString& path, const QDateTime& now);
// The same over a snapshot already read, with the host's start time as the caller knows it.
bool containsActiveSession(const BridgeSessionStatusSnapshot& snapshot, const QString& scope, std::int32_t hostPID,
                           const std::optional<std::uint64_t>& hostStartTime, const QDateTime& now);

// Replaces the scope's record (appended last), dropping expired records and every record of an
// earlier host process. Throws FileError when the file cannot be written; it is then unchanged.
void upsertSession(const QString& scope, const QDateTime& expiresAt, std::int32_t hostPID, const QString& path,
                   const QDateTime& now, const std::optional<QString>& workingDirectory = std::nullopt,
                   const std::optional<BridgeSessionOrigin>& origin = std::nullopt);

// Drops the scope's records; deletes the file when none remain. True when one was removed.
// Never fails.
bool removeSession(const QString& scope, const QString& path, const QDateTime& now = QDateTime::currentDateTimeUtc());

// Deletes the file; never fails.
void clear(const QString& path);

// Replaces the file with the snapshot (filling in the writer's start time when it is absent and
// the process is found). Throws FileError.
void writeSnapshot(const BridgeSessionStatusSnapshot& snapshot, const QString& path);

} // namespace BridgeSessionStatusStore
} // namespace kestrow
