#pragma once

// The exact comparison of two vault records: equal in it, they write the same JSON text.
#include "AuthenticatorData/APIKeyMetadata.h"
#include "AuthenticatorData/CertificateMetadata.h"
#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/SSHKeyMetadata.h"
#include "AuthenticatorData/SecureNoteMetadata.h"
#include "AuthenticatorData/VaultDeletionTombstone.h"

#include "platform/Crypto.h"

#include <QVarLengthArray>

#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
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

// What a cache keeps of a record it only needs to tell apart from the record it is given later,
// in place of a copy of the record (a few hundred bytes each, and a large vault keeps one in
// every cache): the first 128 bits of a SHA-256 of every member, each written with its length
// or presence, so two records have the same stamp exactly when writesSameText holds for them
// (texts code unit by code unit, dates as instants), short of a collision of SHA-256.
struct RecordStamp {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    friend bool operator==(const RecordStamp&, const RecordStamp&) = default;
};

namespace recordtext {

using StampBytes = QVarLengthArray<char, 1024>;

template <typename T>
void putRaw(StampBytes& out, const T& value)
{
    static_assert(std::is_trivially_copyable_v<T>);
    out.append(reinterpret_cast<const char*>(&value), qsizetype(sizeof(T)));
}

inline void put(StampBytes& out, const QUuid& value)
{
    putRaw(out, value);
}

inline void put(StampBytes& out, bool value)
{
    out.append(value ? '\1' : '\0');
}

template <typename Enum>
    requires std::is_enum_v<Enum>
void put(StampBytes& out, Enum value)
{
    putRaw(out, static_cast<std::int64_t>(value));
}

inline void put(StampBytes& out, const QString& value)
{
    putRaw(out, std::int64_t(value.size()));
    out.append(reinterpret_cast<const char*>(value.utf16()), value.size() * qsizetype(sizeof(char16_t)));
}

inline void put(StampBytes& out, const QStringList& value)
{
    putRaw(out, std::int64_t(value.size()));
    for (const QString& text : value)
        put(out, text);
}

// Dates compare as instants, as writesSameText compares them; every invalid date is one value.
inline void put(StampBytes& out, const QDateTime& value)
{
    put(out, value.isValid());
    if (value.isValid())
        putRaw(out, std::int64_t(value.toMSecsSinceEpoch()));
}

template <typename T>
void put(StampBytes& out, const std::optional<T>& value)
{
    put(out, value.has_value());
    if (value)
        put(out, *value);
}

} // namespace recordtext

template <typename Record>
RecordStamp stampOf(const Record& record)
{
    recordtext::StampBytes bytes;
    std::apply([&](const auto&... member) { (recordtext::put(bytes, member), ...); }, membersOf(record));
    const QByteArray digest = crypto::sha256(QByteArrayView(bytes.constData(), bytes.size()));
    RecordStamp stamp;
    std::memcpy(&stamp.high, digest.constData(), sizeof stamp.high);
    std::memcpy(&stamp.low, digest.constData() + sizeof stamp.high, sizeof stamp.low);
    return stamp;
}

} // namespace kestrow
