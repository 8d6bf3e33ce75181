/*
 * Converts record lists to and from JSON arrays in list order, leaving each element to the
 * record's own toJson() and fromJson().
 */
#pragma once

#include "core/JsonDecoding.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>

// Lists of records in the exports' JSON.
namespace kestrow::exportLists {

template <typename Record>
QJsonArray toArray(const QList<Record>& records)
{
    QJsonArray array;
    for (const Record& record : records)
        array.append(record.toJson());
    return array;
}

template <typename Record>
QList<Record> fromArray(const QJsonObject& object, const QString& key)
{
    QList<Record> records;
    for (const QJsonValue& value : json::requireArray(object, key)) {
        // One element that is no object fails the whole list, so a caller never gets a partial
        // one.
        if (!value.isObject())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
        records.append(Record::fromJson(value.toObject()));
    }
    return records;
}

} // namespace kestrow::exportLists
