#pragma once

// The members of each kind's stored record as its one-pass readers know them: the metadata a
// list holds and, with each kind's secret beside it, an item of an export. One table per reading,
// sorted as the writers emit the keys.
#include "platform/StrictJsonScanner.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace kestrow::recordfields {

enum class Field : unsigned char {
    // Shared by the five kinds.
    createdAt,
    environments,
    folderPath,
    id,
    isCliEnabled,
    isFavorite,
    isScraped,
    modifiedAt,
    scrapeMachineId,
    scrapeMachineName,
    // A kind's own metadata.
    approvalPolicy,
    autoDestroyOnExpiry,
    boundHosts,
    comment,
    expirationDate,
    expiresAt,
    fingerprint,
    issuer,
    keyType,
    name,
    notes,
    publicKey,
    subject,
    title,
    username,
    website,
    // A kind's secret, in an export only.
    certificateData,
    content,
    key,
    password,
    privateKey,
    privateKeyData,
};

struct FieldKey {
    std::string_view key;
    Field field;
    bool required; // absent or null: the reader declines the record
};

inline constexpr std::array<FieldKey, 10> kShared{{
    {"createdAt", Field::createdAt, true},
    {"environments", Field::environments, false},
    {"folderPath", Field::folderPath, false},
    {"id", Field::id, true},
    {"isCliEnabled", Field::isCliEnabled, false},
    {"isFavorite", Field::isFavorite, false},
    {"isScraped", Field::isScraped, false},
    {"modifiedAt", Field::modifiedAt, true},
    {"scrapeMachineId", Field::scrapeMachineId, false},
    {"scrapeMachineName", Field::scrapeMachineName, false},
}};

inline constexpr std::array<FieldKey, 6> kPasswordOwn{{
    {"autoDestroyOnExpiry", Field::autoDestroyOnExpiry, false},
    {"expiresAt", Field::expiresAt, false},
    {"name", Field::name, true},
    {"notes", Field::notes, false},
    {"username", Field::username, true},
    {"website", Field::website, false},
}};
inline constexpr std::array<FieldKey, 5> kAPIKeyOwn{{
    {"autoDestroyOnExpiry", Field::autoDestroyOnExpiry, false},
    {"expiresAt", Field::expiresAt, false},
    {"name", Field::name, true},
    {"notes", Field::notes, false},
    {"website", Field::website, false},
}};
inline constexpr std::array<FieldKey, 5> kCertificateOwn{{
    {"expirationDate", Field::expirationDate, false},
    {"issuer", Field::issuer, false},
    {"name", Field::name, true},
    {"notes", Field::notes, false},
    {"subject", Field::subject, false},
}};
inline constexpr std::array<FieldKey, 1> kNoteOwn{{
    {"title", Field::title, true},
}};
inline constexpr std::array<FieldKey, 7> kSSHKeyOwn{{
    {"approvalPolicy", Field::approvalPolicy, false},
    {"boundHosts", Field::boundHosts, false},
    {"comment", Field::comment, true},
    {"fingerprint", Field::fingerprint, true},
    {"keyType", Field::keyType, false},
    {"name", Field::name, true},
    {"publicKey", Field::publicKey, true},
}};

template <std::size_t A, std::size_t B>
constexpr std::array<FieldKey, A + B> joined(const std::array<FieldKey, A>& a, const std::array<FieldKey, B>& b)
{
    std::array<FieldKey, A + B> all{};
    std::copy(a.begin(), a.end(), all.begin());
    std::copy(b.begin(), b.end(), all.begin() + A);
    return all;
}

// A kind's metadata as a list stores it.
template <std::size_t N>
constexpr auto metadataTable(const std::array<FieldKey, N>& own)
{
    return sortedFieldTable(own, kShared);
}

// A kind's item as an export writes it: its metadata and its secret.
template <std::size_t N, std::size_t S>
constexpr auto exportTable(const std::array<FieldKey, N>& own, const std::array<FieldKey, S>& secret)
{
    return sortedFieldTable(joined(own, secret), kShared);
}

// A table declared longer than its entries would hold keyless entries that match an empty key.
template <std::size_t N>
constexpr bool everyEntryNamed(const std::array<FieldKey, N>& fields)
{
    return N <= 32 &&
           std::all_of(fields.begin(), fields.end(), [](const FieldKey& field) { return !field.key.empty(); });
}

} // namespace kestrow::recordfields
