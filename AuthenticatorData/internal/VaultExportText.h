#pragma once

// Reading a vault export file straight from its UTF-8 text into the item records.
//
// A sealed export of 10,000 items opens to several megabytes of JSON; building a QJsonDocument
// of it and a QJsonObject per item, only to copy each into its record, cost more than the key
// derivation that guards it. The reader here walks the text once with the strict token scanner
// and fills each record as its members go by. It takes only files it reads exactly as
// QJsonDocument and the records' fromJson read them: strict JSON, no member the import looks at
// given twice, every value of the one type it must have (or null where a default stands in),
// dates, UUIDs and Base64 in the forms the exporter writes. Anything else it leaves to the Qt
// reading, which gives that file its answer or its error as it always has.

#include "core/APIKeyItem.h"
#include "core/CertificateItem.h"
#include "core/PasswordItem.h"
#include "core/SSHKeyItem.h"
#include "core/SecureNoteItem.h"
#include "core/VaultItemType.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstdint>
#include <optional>

namespace kestrow::vaultexport {

// The items of each kind, in the file's order.
struct Items {
    QList<PasswordItem> passwords;
    QList<APIKeyItem> apiKeys;
    QList<CertificateItem> certificates;
    QList<SecureNoteItem> secureNotes;
    QList<SSHKeyItem> sshKeys;
};

// What the reader took from a file. A header member is set only when it was there with the type
// the import requires of it; a present member of another type makes the reader decline instead.
struct Contents {
    std::optional<QByteArray> format;
    std::optional<std::int64_t> version;
    std::optional<VaultItemType> itemType;
    bool hasExportedAt = false;
    // The kind arrays of an all-kinds file ("passwords", "apiKeys", ...), each flagged when present,
    // in the order of VaultItemType.
    Items kinds;
    bool hasKind[5] = {};
    // The one-kind file's "items", read as the items of `itemType` (which must come before it).
    Items items;
    bool hasItems = false;
};

// The file's contents, or nullopt when it is left to the Qt reading. Secrets read before the
// reader declined are wiped.
std::optional<Contents> read(QByteArrayView text);

// Wipes the secrets of every item.
void wipe(Items& items);

} // namespace kestrow::vaultexport
