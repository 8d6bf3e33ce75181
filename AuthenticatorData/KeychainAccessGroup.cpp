/*
 * Picks the keychain access group out of the entitlement list by its suffix, and wraps that lookup
 * in a closure that asks for the list on every call.
 */
#include "AuthenticatorData/KeychainAccessGroup.h"

#include "platform/Keychain.h"

namespace kestrow {

std::optional<QString> resolveKeychainAccessGroup(const QStringList& entitlementGroups)
{
    for (const QString& group : entitlementGroups)
        if (group.endsWith(QLatin1String(".app.kestrow")))
            return group;
    return std::nullopt;
}

KeychainAccessGroupProvider defaultKeychainAccessGroupProvider()
{
    return [] { return resolveKeychainAccessGroup(keychainAccessGroupEntitlement()); };
}

} // namespace kestrow
