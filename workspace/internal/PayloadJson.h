#pragma once

#include "core/JsonDecoding.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// Array helpers shared by the workspace plan and selection records.
namespace kestrow::payloadJson {

// The records of an array of objects under `key`; an element that is not an object is a type
// mismatch of that key, so the whole document fails.
template <typename Record>
QList<Record> requireRecords(const QJsonObject& object, const QString& key)
{
    const QJsonArray array = json::requireArray(object, key);
    QList<Record> records;
    records.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
        records.append(Record::fromJson(element.toObject()));
    }
    return records;
}

template <typename Record>
QJsonArray recordsToJson(const QList<Record>& records)
{
    QJsonArray array;
    for (const Record& record : records)
        array.append(record.toJson());
    return array;
}

} // namespace kestrow::payloadJson
