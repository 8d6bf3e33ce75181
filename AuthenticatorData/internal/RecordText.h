#pragma once

// The exact comparison of two vault records: equal in it, they write the same JSON text.
#include "AuthenticatorData/APIKeyMetadata.h"
#include "AuthenticatorData/CertificateMetadata.h"
#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/SSHKeyMetadata.h"
#include "AuthenticatorData/SecureNoteMetadata.h"
#include "AuthenticatorData/VaultDeletionTombstone.h"

#include <tuple>

namespace kestrow {

// Every member of a record, for an exact comparison: two records equal in all of them write the
// same JSON text (dates compare as instants, and the text holds the instant in UTC). Unlike the
// records' own equality, texts compare code unit by code unit, so a name changed to another
// Unicode form of itself is written anew. The bindings stop compiling when a member is added, so
// none can be left out.
inline auto membersOf(const PasswordMetadata& r)
{
    const auto& [id, name, username, website, notes, folderPath, createdAt, modifiedAt, isFavorite, isCliEnabled,
                 isScraped, scrapeMachineName, scrapeMachineId, expiresAt, autoDestroyOnExpiry, environments] = r;
    return std::tie(id, name, username, website, notes, folderPath, createdAt, modifiedAt, isFavorite, isCliEnabled,
                    isScraped, scrapeMachineName, scrapeMachineId, expiresAt, autoDestroyOnExpiry, environments);
}

inline auto membersOf(const APIKeyMetadata& r)
{
    const auto& [id, name, website, notes, folderPath, createdAt, modifiedAt, isFavorite, isCliEnabled, isScraped,
                 scrapeMachineName, scrapeMachineId, expiresAt, autoDestroyOnExpiry, environments] = r;
    return std::tie(id, name, website, notes, folderPath, createdAt, modifiedAt, isFavorite, isCliEnabled, isScraped,
                    scrapeMachineName, scrapeMachineId, expiresAt, autoDestroyOnExpiry, environments);
}

inline auto membersOf(const CertificateMetadata& r)
{
    const auto& [id, name, expirationDate, issuer, subject, notes, folderPath, createdAt, modifiedAt, isFavorite,
                 isCliEnabled, isScraped, scrapeMachineName, scrapeMachineId, environments] = r;
    return std::tie(id, name, expirationDate, issuer, subject, notes, folderPath, createdAt, modifiedAt, isFavorite,
                    isCliEnabled, isScraped, scrapeMachineName, scrapeMachineId, environments);
}

inline auto membersOf(const SecureNoteMetadata& r)
{
    const auto& [id, title, folderPath, createdAt, modifiedAt, isFavorite, isCliEnabled, isScraped, scrapeMachineName,
                 scrapeMachineId, environments] = r;
    return std::tie(id, title, folderPath, createdAt, modifiedAt, isFavorite, isCliEnabled, isScraped,
                    scrapeMachineName, scrapeMachineId, environments);
}

inline auto membersOf(const SSHKeyMetadata& r)
{
    const auto& [id, name, publicKey, comment, fingerprint, folderPath, createdAt, modifiedAt, isFavorite,
                 isCliEnabled, isScraped, scrapeMachineName, scrapeMachineId, keyType, approvalPolicy, boundHosts,
                 environments] = r;
    return std::tie(id, name, publicKey, comment, fingerprint, folderPath, createdAt, modifiedAt, isFavorite,
                    isCliEnabled, isScraped, scrapeMachineName, scrapeMachineId, keyType, approvalPolicy, boundHosts,
                    environments);
}

template <VaultItemType Kind>
auto membersOf(const VaultDeletionTombstone<Kind>& r)
{
    const auto& [id, deletedAt] = r;
    return std::tie(id, deletedAt);
}

template <typename Record>
bool writesSameText(const Record& a, const Record& b)
{
    return membersOf(a) == membersOf(b);
}

} // namespace kestrow
