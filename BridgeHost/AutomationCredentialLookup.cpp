/*
 * Derives a credential's status from its revocation and expiry dates, names the statuses as text,
 * and builds the default paths of the credential and machine files inside the kestrow directory.
 */
#include "BridgeHost/AutomationCredentialLookup.h"

namespace kestrow::AutomationCredentialLookup {

CredentialRecord::Status CredentialRecord::status(const QDateTime& now) const
{
    // Revocation is tested first, so a credential that is both revoked and expired reports
    // revoked.
    if (revokedAt)
        return Status::revoked;
    // A credential whose expiry equals now is already expired.
    return expiresAt > now ? Status::active : Status::expired;
}

QString rawValue(CredentialRecord::Status status)
{
    switch (status) {
    case CredentialRecord::Status::active:
        return QStringLiteral("active");
    case CredentialRecord::Status::expired:
        return QStringLiteral("expired");
    case CredentialRecord::Status::revoked:
        return QStringLiteral("revoked");
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so a
    // compiler can warn when a new status is added.
    return {};
}

QString defaultCredentialsFilePath(const Paths& paths)
{
    return Paths::join(paths.kestrowDir(), QStringLiteral("access-credentials.json"));
}

QString defaultMachineFilePath(const Paths& paths)
{
    return Paths::join(paths.kestrowDir(), QStringLiteral("machine.json"));
}

Result lookup(const QUuid& /*credentialId*/, const QString& /*credentialsFilePath*/) { return FileMissing{}; }

std::optional<QString> loadMachineID(const QString& /*machineFilePath*/) { return std::nullopt; }

} // namespace kestrow::AutomationCredentialLookup
