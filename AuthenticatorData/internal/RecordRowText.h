#pragma once

// A password record's or a tombstone's stored text written straight from the record, in the bytes Qt's compact
// JSON writer gives for its JSON object (keys in order, the same escapes), without building the
// object and a document around it: one row is written for every record a change saves.

#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/VaultDeletionTombstone.h"

#include <QByteArray>

#include <optional>

namespace kestrow::metadata {

// The record's text; none when it holds something this writer leaves to the JSON object (a date
// that is invalid or outside the years 1000 to 9999, a text with a lone surrogate), which the
// caller then writes the usual way.
std::optional<QByteArray> plainRecordText(const PasswordMetadata& record);

// A tombstone's text; none for a date the writer leaves.
std::optional<QByteArray> plainTombstoneText(const QUuid& id, const QDateTime& deletedAt);

template <VaultItemType Kind>
std::optional<QByteArray> plainRecordText(const VaultDeletionTombstone<Kind>& tombstone)
{
    return plainTombstoneText(tombstone.id, tombstone.deletedAt);
}

} // namespace kestrow::metadata
