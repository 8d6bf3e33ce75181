/*
 * Writes and reads the JSON fields that the vault item summaries have in common. Both functions
 * are templates that need no common base class, only members of these names and fitting types.
 * They work on an object the caller owns, so a kind can keep its own fields beside the shared
 * ones. The key names appear in both functions and must be changed together.
 */
#pragma once

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"
#include "core/VaultEnvironmentTagList.h"

#include <QJsonObject>

// The fields every vault item summary shares, written and read one way for all five kinds.
namespace kestrow::internal {

// Inserting replaces a value already under the same key, so a kind's own fields must not reuse one
// of these names.
template <typename Summary>
void writeSharedSummaryFields(QJsonObject& object, const Summary& summary)
{
    object.insert(QStringLiteral("id"), json::uuidText(summary.id));
    json::insertOptional(object, QStringLiteral("folderPath"), summary.folderPath);
    object.insert(QStringLiteral("isFavorite"), summary.isFavorite);
    object.insert(QStringLiteral("isCliEnabled"), summary.isCliEnabled);
    object.insert(QStringLiteral("isScraped"), summary.isScraped);
    object.insert(QStringLiteral("createdAt"), json::encodeDate(summary.createdAt));
    object.insert(QStringLiteral("updatedAt"), json::encodeDate(summary.updatedAt));
    json::insertOptional(object, QStringLiteral("scrapeMachineName"), summary.scrapeMachineName);
    json::insertOptional(object, QStringLiteral("scrapeMachineId"), summary.scrapeMachineId);
    object.insert(QStringLiteral("environments"), summary.environments.toJson());
}

// Members are assigned one by one, so if a helper throws midway the summary is left partly filled
// and should be discarded.
template <typename Summary>
void readSharedSummaryFields(const QJsonObject& object, Summary& summary)
{
    summary.id = json::requireUuid(object, QStringLiteral("id"));
    summary.folderPath = json::optionalString(object, QStringLiteral("folderPath"));
    summary.isFavorite = json::requireBool(object, QStringLiteral("isFavorite"));
    summary.isCliEnabled = json::requireBool(object, QStringLiteral("isCliEnabled"));
    summary.isScraped = json::requireBool(object, QStringLiteral("isScraped"));
    summary.createdAt = json::requireDate(object, QStringLiteral("createdAt"));
    summary.updatedAt = json::requireDate(object, QStringLiteral("updatedAt"));
    summary.scrapeMachineName = json::optionalString(object, QStringLiteral("scrapeMachineName"));
    summary.scrapeMachineId = json::optionalString(object, QStringLiteral("scrapeMachineId"));
    // The tag decoder gets the whole object instead of one value, so looking up the key is left to
    // it.
    summary.environments = decodeEnvironmentTags(object);
}

} // namespace kestrow::internal
