#pragma once

#include "bridge/CapabilityCommand.h"
#include "bridge/EnvironmentAccessScope.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

namespace kestrow {

// The host's read-only view of ~/.kestrow/access-credentials.json (written by the command-line
// tool) and ~/.kestrow/machine.json. Every call reads its file afresh; nothing raises or logs,
// and credential ids are never logged.
namespace AutomationCredentialLookup {

struct CredentialRecord {
    enum class Status { active, expired, revoked };

    QUuid id;
    std::optional<QString> scope;
    QDateTime expiresAt;
    std::optional<QDateTime> revokedAt;
    QString machineId;
    // Absent or null in the file: {exec}.
    QSet<CapabilityCommand> allowedCommands{CapabilityCommand::exec};
    std::optional<EnvironmentAccessScope> environmentScope;

    // Revocation wins over expiry; expiresAt equal to now is expired.
    Status status(const QDateTime& now) const;

    bool operator==(const CredentialRecord&) const = default;
};

QString rawValue(CredentialRecord::Status status);

struct Found {
    CredentialRecord record;
    bool operator==(const Found&) const = default;
};
// The file is absent, unreadable, empty, or not a regular 0600 file owned by this user (a
// symlink, a looser mode or another owner is not trusted).
struct FileMissing {
    bool operator==(const FileMissing&) const = default;
};
struct CredentialNotFound {
    bool operator==(const CredentialNotFound&) const = default;
};
struct CorruptedStore {
    bool operator==(const CorruptedStore&) const = default;
};
// The file holds a record with the id, but not one the user approved here, or one edited since
// (AutomationCredentialApprovals).
struct NotApproved {
    bool operator==(const NotApproved&) const = default;
};
using Result = std::variant<Found, FileMissing, CredentialNotFound, CorruptedStore, NotApproved>;

// The refusal of a credential the host has no approval of (NotApproved), the one text the
// bridge host and the SSH agent both answer with.
QString notApprovedMessage();

// ~/.kestrow/access-credentials.json and ~/.kestrow/machine.json of these paths.
QString defaultCredentialsFilePath(const Paths& paths);
QString defaultMachineFilePath(const Paths& paths);

// The first record with this id, in file order. What the file says, and no more: only
// AutomationCredentialApprovals::lookup tells whether the user approved it.
Result lookup(const QUuid& credentialId, const QString& credentialsFilePath);

// One record in the file's form; throws the JSON decoding error of its first bad field.
CredentialRecord decodeRecord(const QJsonObject& object);

// "machineId" of machine.json, as written; absent when the file or the member is missing or not
// text.
std::optional<QString> loadMachineID(const QString& machineFilePath);

} // namespace AutomationCredentialLookup
} // namespace kestrow
