#pragma once

#include "platform/Paths.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace kestrow {

// One SSH automation grant: signing requests from a terminal scope, or from below a root process,
// may run under an automation credential until the grant expires.
struct SSHAutomationGrantRecord {
    QUuid id;
    QUuid credentialID;
    std::optional<QString> sessionScope; // trimmed, never empty
    std::optional<std::int32_t> rootProcessID;
    QDateTime createdAt;
    QDateTime expiresAt;
    // The root process's start time when the grant was recorded (key "rootProcessStartTime"):
    // a pid now held by a process with another start time no longer matches.
    std::optional<std::uint64_t> rootProcessStartTime;

    bool operator==(const SSHAutomationGrantRecord&) const = default;
    QJsonObject toJson() const;
    static SSHAutomationGrantRecord fromJson(const QJsonObject& object);
};

// ~/.kestrow/ssh-automation-grants.json: a JSON array of grants in the order recorded, written
// pretty-printed with sorted keys, atomically, 0600 in a 0700 directory. Reads never fail (a
// missing, empty or malformed file is the empty list); every read-modify-write holds the file's
// flock guard.
namespace SSHAutomationGrantStore {

QString defaultFilePath(const Paths& paths);

// Trimmed of white space and line breaks; absent when nothing is left.
std::optional<QString> normalizedScope(const std::optional<QString>& scope);

// Sets a well-formed file to 0600 after reading it.
QList<SSHAutomationGrantRecord> loadRecords(const QString& path);
// Throws FileError.
void saveRecords(const QList<SSHAutomationGrantRecord>& records, const QString& path);
// The file's bytes as loadRecords reads them (nullopt when they are not a grant list) and as
// saveRecords writes them.
std::optional<QList<SSHAutomationGrantRecord>> decodeRecords(const QByteArray& bytes);
QByteArray encodeRecords(const QList<SSHAutomationGrantRecord>& records);

// Records a new grant (with the root process's start time), dropping expired grants and live
// ones it supersedes (same scope, or same root process). A root process whose start time cannot
// be read is left out of the grant (a bare pid would match a later process). Throws FileError
// when it cannot save.
SSHAutomationGrantRecord recordGrant(const QUuid& credentialID, const std::optional<QString>& sessionScope,
                                     std::optional<std::int32_t> rootProcessID, const QDateTime& expiresAt,
                                     const QString& path, const QDateTime& now);

// The credential of the first live grant matching the scope, or else one whose root process is
// among `processIDs` and is still the process recorded (a grant without a recorded start time
// never matches by process). Expired grants are pruned on the way.
std::optional<QUuid> activeCredentialID(const std::optional<QString>& sessionScope,
                                        const QList<std::int32_t>& processIDs, const QDateTime& now,
                                        const QString& path);

void removeGrant(const QUuid& grantID, const QString& path);
void removeGrantsForScope(const QString& sessionScope, const QString& path);
void clear(const QString& path);

} // namespace SSHAutomationGrantStore
} // namespace kestrow
