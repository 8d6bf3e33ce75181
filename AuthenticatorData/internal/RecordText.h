#pragma once

// The exact comparison of two vault records: equal in it, they write the same JSON text.
#include "AuthenticatorData/APIKeyMetadata.h"
#include "AuthenticatorData/CertificateMetadata.h"
#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/SSHKeyMetadata.h"
#include "AuthenticatorData/SecureNoteMetadata.h"
#include "AuthenticatorData/VaultDeletionTombstone.h"

#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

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
    const auto& [id, name, publicKey, comment, fingerprint, folderPath, createdAt, modifiedAt, isFavorite, isCliEnabled,
                 isScraped, scrapeMachineName, scrapeMachineId, keyType, approvalPolicy, boundHosts, environments] = r;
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

namespace recordtext {

// Two copies of one value (a list compared with the copies made of it, the usual case) are told
// equal by their shared storage, without reading their contents; anything else is compared as
// before.
template <typename T>
bool sameValue(const T& a, const T& b)
{
    return a == b;
}

inline bool sameValue(const QString& a, const QString& b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

inline bool sameValue(const QStringList& a, const QStringList& b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// One word, a shared pointer or the short form held inline: the same bits are the same value.
inline bool sameValue(const QDateTime& a, const QDateTime& b)
{
    static_assert(sizeof(QDateTime) == sizeof(void*));
    return std::memcmp(static_cast<const void*>(&a), static_cast<const void*>(&b), sizeof(QDateTime)) == 0 || a == b;
}

template <typename T>
bool sameValue(const std::optional<T>& a, const std::optional<T>& b)
{
    return a.has_value() == b.has_value() && (!a || sameValue(*a, *b));
}

template <typename Tuple, std::size_t... I>
bool sameMembers(const Tuple& a, const Tuple& b, std::index_sequence<I...>)
{
    return (sameValue(std::get<I>(a), std::get<I>(b)) && ...);
}

} // namespace recordtext

template <typename Record>
bool writesSameText(const Record& a, const Record& b)
{
    const auto left = membersOf(a);
    const auto right = membersOf(b);
    return recordtext::sameMembers(left, right, std::make_index_sequence<std::tuple_size_v<decltype(left)>>{});
}

} // namespace kestrow
