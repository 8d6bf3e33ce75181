#pragma once

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"
#include "core/VaultItemType.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QUuid>

namespace kestrow {

// Remembers that the item of one kind with this id was deleted at `deletedAt`, so an older copy
// arriving again through synchronisation stays deleted. One record type per kind.
template <VaultItemType Kind>
struct VaultDeletionTombstone {
    QUuid id{};
    QDateTime deletedAt{};

    bool operator==(const VaultDeletionTombstone& other) const
    {
        return id == other.id && deletedAt == other.deletedAt;
    }

    QJsonObject toJson() const
    {
        return QJsonObject{{QStringLiteral("id"), json::uuidText(id)},
                           {QStringLiteral("deletedAt"), json::encodeDate(deletedAt)}};
    }
    // fromJson over a field reader of MetadataListText.h.
    template <typename Fields>
    static VaultDeletionTombstone readFields(const Fields& fields)
    {
        return VaultDeletionTombstone{fields.requireUuid(u"id"), fields.requireDate(u"deletedAt")};
    }
    // Both keys are required. Throws JsonDecodingError.
    static VaultDeletionTombstone fromJson(const QJsonObject& object)
    {
        return VaultDeletionTombstone{json::requireUuid(object, QStringLiteral("id")),
                                      json::requireDate(object, QStringLiteral("deletedAt"))};
    }
};

// The latest modification of each record of `records` whose id `wanted` accepts: what the
// tombstone of that id is dated against. With two records of one id (a list of an earlier
// version) the later counts, so the tombstone hides both.
template <typename Record, typename Wanted>
QHash<QUuid, QDateTime> latestModifications(const QList<Record>& records, const Wanted& wanted)
{
    QHash<QUuid, QDateTime> modified;
    for (const Record& record : records) {
        if (!wanted(record.id))
            continue;
        const auto found = modified.find(record.id);
        if (found == modified.end())
            modified.insert(record.id, record.modifiedAt);
        else if (record.modifiedAt > *found)
            *found = record.modifiedAt;
    }
    return modified;
}

using PasswordDeletionTombstone = VaultDeletionTombstone<VaultItemType::password>;
using APIKeyDeletionTombstone = VaultDeletionTombstone<VaultItemType::apiKey>;
using CertificateDeletionTombstone = VaultDeletionTombstone<VaultItemType::certificate>;
using NoteDeletionTombstone = VaultDeletionTombstone<VaultItemType::secureNote>;
using SSHKeyDeletionTombstone = VaultDeletionTombstone<VaultItemType::sshKey>;

} // namespace kestrow
