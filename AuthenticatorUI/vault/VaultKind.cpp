/*
 * Turns an optional vault item type into the value the screens use, where both an absent type and
 * a value outside the five kinds become AllKinds.
 */
#include "AuthenticatorUI/vault/VaultKind.h"

namespace kestrow {

VaultKind::Kind VaultKind::of(std::optional<VaultItemType> type)
{
    if (!type)
        return AllKinds;
    switch (*type) {
    case VaultItemType::password:
        return Password;
    case VaultItemType::apiKey:
        return APIKey;
    case VaultItemType::certificate:
        return Certificate;
    case VaultItemType::secureNote:
        return SecureNote;
    case VaultItemType::sshKey:
        return SSHKey;
    }
    return AllKinds;
}

} // namespace kestrow
