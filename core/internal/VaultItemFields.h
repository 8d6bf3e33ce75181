/*
 * Compares, reads and writes the members that the vault item records have in common, as templates
 * over any record type with these field names. There are two ways to write: writeCommonFields
 * fills a QJsonObject, while the three run functions at the end send members to a
 * json::MemberWriter and leave gaps for the record's own. A new shared field therefore has to be
 * added to the comparison, the reader and both writers.
 */
#pragma once

// The fields the five vault item records share, written, read and compared once. Private to core.

#include "core/JsonDates.h"
#include "core/JsonMemberWriter.h"
#include "core/VaultRecordFields.h"
#include "core/JsonDecoding.h"
#include "core/Text.h"
#include "core/VaultEnvironmentTagList.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace kestrow::internal {

using vaultfields::readExpiry;
using vaultfields::writeCommonFields;
using vaultfields::writeExpiry;

// Canonical equality, not a comparison of code units: "é" as one character equals "e" followed by
// a combining accent.
inline bool sameText(const QString& a, const QString& b)
{
    return text::canonicallyEqual(a, b);
}

inline bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    // An absent text differs from an empty one. Past this test either both are set or neither is,
    // so !a settles the absent pair and *b is read only when it exists.
    if (a.has_value() != b.has_value())
        return false;
    return !a || text::canonicallyEqual(*a, *b);
}

inline bool sameText(const QStringList& a, const QStringList& b)
{
    return text::canonicallyEqual(a, b);
}

// Dates compare as instants; their time specs do not matter.
inline bool sameDate(const QDateTime& a, const QDateTime& b)
{
    return a == b;
}

// Follows the rule for optional texts: two absent dates are equal, an absent and a present one are
// not.
inline bool sameDate(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || *a == *b;
}

// The expiry pair is not compared here, because only some kinds have it; those records must
// compare it themselves. A shared field missing from this chain would let two records that differ
// only in it count as equal.
template <typename Record>
bool commonFieldsEqual(const Record& a, const Record& b)
{
    return a.id == b.id && sameText(a.folderPath, b.folderPath) && sameDate(a.createdAt, b.createdAt) &&
           sameDate(a.modifiedAt, b.modifiedAt) && a.isFavorite == b.isFavorite && a.isCliEnabled == b.isCliEnabled &&
           a.isScraped == b.isScraped && sameText(a.scrapeMachineName, b.scrapeMachineName) &&
           sameText(a.scrapeMachineId, b.scrapeMachineId) && sameText(a.environments, b.environments);
}

// Assigns field by field, so an exception partway leaves the record partly filled.
template <typename Record>
void readCommonFields(const QJsonObject& object, Record& record)
{
    record.id = json::requireUuid(object, QStringLiteral("id"));
    record.folderPath = json::optionalString(object, QStringLiteral("folderPath"));
    record.createdAt = json::requireDate(object, QStringLiteral("createdAt"));
    record.modifiedAt = json::requireDate(object, QStringLiteral("modifiedAt"));
    record.isFavorite = json::boolOr(object, QStringLiteral("isFavorite"), false);
    // The one shared flag that defaults to true: a record stored without the key reads as enabled
    // for the CLI.
    record.isCliEnabled = json::boolOr(object, QStringLiteral("isCliEnabled"), true);
    record.isScraped = json::boolOr(object, QStringLiteral("isScraped"), false);
    record.scrapeMachineName = json::optionalString(object, QStringLiteral("scrapeMachineName"));
    record.scrapeMachineId = json::optionalString(object, QStringLiteral("scrapeMachineId"));
    record.environments = decodeEnvironmentTags(object).value();
}

// The runs of shared members a record's writeJson writes between its own, in key order:
// createdAt, environments | folderPath, id, isCliEnabled, isFavorite, isScraped | scrapeMachineId,
// scrapeMachineName.
template <typename Record>
void writeCreatedAndEnvironments(json::MemberWriter& out, const Record& record)
{
    out.date(QLatin1StringView("createdAt"), record.createdAt);
    out.texts(QLatin1StringView("environments"), record.environments);
}

// A record's own members go between the runs by key: expiresAt, for one, sorts after environments
// and before folderPath, so it belongs just ahead of this call. QJsonObject writes its members in
// key order too.
template <typename Record>
void writeFolderThroughScraped(json::MemberWriter& out, const Record& record)
{
    out.optionalText(QLatin1StringView("folderPath"), record.folderPath);
    out.text(QLatin1StringView("id"), json::uuidText(record.id));
    out.boolean(QLatin1StringView("isCliEnabled"), record.isCliEnabled);
    out.boolean(QLatin1StringView("isFavorite"), record.isFavorite);
    out.boolean(QLatin1StringView("isScraped"), record.isScraped);
}

// Id comes before Name to keep key order. writeCommonFields inserts them the other way round,
// which does not matter there because QJsonObject sorts its keys.
template <typename Record>
void writeScrapeMachine(json::MemberWriter& out, const Record& record)
{
    out.optionalText(QLatin1StringView("scrapeMachineId"), record.scrapeMachineId);
    out.optionalText(QLatin1StringView("scrapeMachineName"), record.scrapeMachineName);
}

} // namespace kestrow::internal
