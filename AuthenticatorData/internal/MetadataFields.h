#pragma once

// The fields the five vault metadata records share, written, read and compared once.

#include "core/JsonDates.h"
#include "core/VaultRecordFields.h"
#include "core/JsonDecoding.h"
#include "core/Text.h"
#include "core/VaultEnvironmentTags.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <QHash>

#include <optional>

namespace kestrow::metadata {

using vaultfields::writeCommonFields;
using vaultfields::writeExpiry;

// Tag lists repeat across the thousands of records of a vault, and normalising one is the
// costliest step of reading a record; the result depends on the list alone.
inline QStringList normalizedTags(const QStringList& tags)
{
    if (tags.isEmpty())
        return tags;
    constexpr qsizetype kMaxRemembered = 512;
    thread_local QHash<QStringList, QStringList> remembered;
    if (const auto found = remembered.constFind(tags); found != remembered.constEnd())
        return *found;
    if (remembered.size() >= kMaxRemembered)
        remembered.clear();
    return *remembered.insert(tags, VaultEnvironmentTags::normalize(tags));
}

inline bool sameText(const QString& a, const QString& b)
{
    return text::canonicallyEqual(a, b);
}

inline bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    return a.has_value() == b.has_value() && (!a || text::canonicallyEqual(*a, *b));
}

inline bool sameText(const QStringList& a, const QStringList& b)
{
    return text::canonicallyEqual(a, b);
}

inline bool sameDate(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b)
{
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

template <typename Record>
bool commonFieldsEqual(const Record& a, const Record& b)
{
    return a.id == b.id && sameText(a.folderPath, b.folderPath) && a.createdAt == b.createdAt &&
           a.modifiedAt == b.modifiedAt && a.isFavorite == b.isFavorite && a.isCliEnabled == b.isCliEnabled &&
           a.isScraped == b.isScraped && sameText(a.scrapeMachineName, b.scrapeMachineName) &&
           sameText(a.scrapeMachineId, b.scrapeMachineId) && sameText(a.environments, b.environments);
}

// `fields` is a JsonObjectFields or a TextFields (MetadataListText.h): one list of fields for
// both readers.
template <typename Fields, typename Record>
void readCommonFields(const Fields& fields, Record& record)
{
    record.id = fields.requireUuid(u"id");
    record.folderPath = fields.optionalString(u"folderPath");
    record.createdAt = fields.requireDate(u"createdAt");
    record.modifiedAt = fields.requireDate(u"modifiedAt");
    record.isFavorite = fields.boolOr(u"isFavorite", false);
    record.isCliEnabled = fields.boolOr(u"isCliEnabled", true);
    record.isScraped = fields.boolOr(u"isScraped", false);
    record.scrapeMachineName = fields.optionalString(u"scrapeMachineName");
    record.scrapeMachineId = fields.optionalString(u"scrapeMachineId");
    record.environments = normalizedTags(fields.stringListOr(u"environments"));
}

// The expiry pair of passwords and API keys: without a stored flag, an item with an expiry
// destroys itself on expiry and one without does not.
template <typename Fields, typename Record>
void readExpiry(const Fields& fields, Record& record)
{
    record.expiresAt = fields.optionalDate(u"expiresAt");
    record.autoDestroyOnExpiry = fields.boolOr(u"autoDestroyOnExpiry", record.expiresAt.has_value());
}

// The fields every item record and metadata record share, copied across unchanged.
template <typename To, typename From>
void copyCommonFields(To& to, const From& from)
{
    to.id = from.id;
    to.folderPath = from.folderPath;
    to.createdAt = from.createdAt;
    to.modifiedAt = from.modifiedAt;
    to.isFavorite = from.isFavorite;
    to.isCliEnabled = from.isCliEnabled;
    to.isScraped = from.isScraped;
    to.scrapeMachineName = from.scrapeMachineName;
    to.scrapeMachineId = from.scrapeMachineId;
    to.environments = from.environments;
}

} // namespace kestrow::metadata
