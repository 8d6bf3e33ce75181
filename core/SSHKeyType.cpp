/*
 * Maps key types to their raw texts and back. The reverse lookup walks kAllSSHKeyTypes and
 * compares with rawValue(), so a new type needs an entry in both to survive a round trip.
 */
#include "core/SSHKeyType.h"

namespace kestrow {

QString rawValue(SSHKeyType type)
{
    switch (type) {
    case SSHKeyType::ed25519:
        return QStringLiteral("ed25519");
    case SSHKeyType::rsa2048:
        return QStringLiteral("rsa2048");
    case SSHKeyType::rsa3072:
        return QStringLiteral("rsa3072");
    case SSHKeyType::rsa4096:
        return QStringLiteral("rsa4096");
    }
    return {};
}

std::optional<SSHKeyType> sshKeyTypeFromRawValue(QStringView raw)
{
    for (const SSHKeyType type : kAllSSHKeyTypes) {
        if (raw == rawValue(type))
            return type;
    }
    return std::nullopt;
}

} // namespace kestrow
