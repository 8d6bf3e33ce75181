/*
 * Converts deletion records to JSON and back, singly or as whole lists. Both directions use the
 * same two key constants, and dates go through the accountblob helpers.
 */
#include "AuthenticatorData/AccountDeletionTombstone.h"

#include "AuthenticatorData/internal/AccountBlobJson.h"

#include "core/JsonDecoding.h"

namespace kestrow {

namespace {
const QString kId = QStringLiteral("id");
const QString kDeletedAt = QStringLiteral("deletedAt");
} // namespace

QJsonObject AccountDeletionTombstone::toJson() const
{
    return QJsonObject{{kId, json::uuidText(id)}, {kDeletedAt, accountblob::encodeDate(deletedAt)}};
}

AccountDeletionTombstone AccountDeletionTombstone::fromJson(const QJsonObject& object)
{
    // Braced initialisers run left to right, so a bad id is reported before a bad deletedAt. Their
    // order must follow the member order of the struct.
    return AccountDeletionTombstone{json::requireUuid(object, kId), accountblob::requireDate(object, kDeletedAt)};
}

QByteArray AccountDeletionTombstone::encodeList(const QList<AccountDeletionTombstone>& tombstones,
                                                QJsonDocument::JsonFormat format)
{
    return accountblob::encodeArray(tombstones, format);
}

QList<AccountDeletionTombstone> AccountDeletionTombstone::decodeList(const QByteArray& bytes)
{
    return accountblob::decodeArray<AccountDeletionTombstone>(bytes);
}

} // namespace kestrow
