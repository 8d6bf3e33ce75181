#pragma once

// The JSON form of the fields that vault item records and their metadata records share, written
// in one place so the records and the metadata stored beside them can never drift apart.

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"

#include <QJsonObject>
#include <QString>

namespace kestrow::vaultfields {

template <typename Record>
void writeCommonFields(QJsonObject& object, const Record& record)
{
    object.insert(QStringLiteral("id"), json::uuidText(record.id));
    json::insertOptional(object, QStringLiteral("folderPath"), record.folderPath);
    object.insert(QStringLiteral("createdAt"), json::encodeDate(record.createdAt));
    object.insert(QStringLiteral("modifiedAt"), json::encodeDate(record.modifiedAt));
    object.insert(QStringLiteral("isFavorite"), record.isFavorite);
    object.insert(QStringLiteral("isCliEnabled"), record.isCliEnabled);
    object.insert(QStringLiteral("isScraped"), record.isScraped);
    json::insertOptional(object, QStringLiteral("scrapeMachineName"), record.scrapeMachineName);
    json::insertOptional(object, QStringLiteral("scrapeMachineId"), record.scrapeMachineId);
    object.insert(QStringLiteral("environments"), json::toJsonArray(record.environments));
}

// The expiry pair of passwords and API keys: without a stored flag, an item with an expiry
// destroys itself on expiry and one without does not.
template <typename Record>
void readExpiry(const QJsonObject& object, Record& record)
{
    record.expiresAt = json::optionalDate(object, QStringLiteral("expiresAt"));
    record.autoDestroyOnExpiry =
        json::boolOr(object, QStringLiteral("autoDestroyOnExpiry"), record.expiresAt.has_value());
}

template <typename Record>
void writeExpiry(QJsonObject& object, const Record& record)
{
    json::insertOptional(object, QStringLiteral("expiresAt"), record.expiresAt);
    object.insert(QStringLiteral("autoDestroyOnExpiry"), record.autoDestroyOnExpiry);
}

} // namespace kestrow::vaultfields
