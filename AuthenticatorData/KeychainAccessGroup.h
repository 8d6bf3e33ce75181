#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kestrow {

// The access group every vault keychain item carries: the first group of the entitlement list
// that ends with ".app.kestrow"; none when no entry does (queries then carry no group).
std::optional<QString> resolveKeychainAccessGroup(const QStringList& entitlementGroups);

// Asked anew each time a query is built; nothing is cached.
using KeychainAccessGroupProvider = std::function<std::optional<QString>()>;

// The build setting KESTROW_KEYCHAIN_ACCESS_GROUP taken as the entitlement list.
KeychainAccessGroupProvider defaultKeychainAccessGroupProvider();

} // namespace kestrow
