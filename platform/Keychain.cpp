#include "platform/Keychain.h"

#ifndef KESTROW_KEYCHAIN_ACCESS_GROUP
#define KESTROW_KEYCHAIN_ACCESS_GROUP ""
#endif

namespace kestrow {

QStringList keychainAccessGroupEntitlement()
{
    const QString group = QStringLiteral(KESTROW_KEYCHAIN_ACCESS_GROUP);
    return group.isEmpty() ? QStringList{} : QStringList{group};
}

bool KeychainQuery::matches(const KeychainItemIdentity& identity) const
{
    return identity.synchronizable == synchronizable && identity.keychain == keychain &&
           (!service || *service == identity.service) &&
           (!account || *account == identity.account) &&
           (!accessGroup || *accessGroup == identity.accessGroup);
}

KeychainQuery KeychainQuery::exactly(const KeychainItemIdentity& identity)
{
    return KeychainQuery{identity.service, identity.account, identity.accessGroup,
                         identity.synchronizable, identity.keychain};
}

std::vector<OSStatus> Keychain::presence(const KeychainQuery& query, const QStringList& accounts)
{
    std::vector<OSStatus> statuses;
    statuses.reserve(std::size_t(accounts.size()));
    KeychainQuery one = query;
    for (const QString& account : accounts) {
        one.account = account;
        statuses.push_back(copyMatching(one, KeychainReturn{}, KeychainMatchLimit::one).status);
    }
    return statuses;
}

} // namespace kestrow
