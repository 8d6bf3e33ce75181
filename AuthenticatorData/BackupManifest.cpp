/*
 * Converts the backup manifest between its in-memory form and the JSON text of a note, and
 * recognises manifest notes by title. Encoding goes through toJson and decoding through fromJson,
 * with each listed backup handled by BackupManifestEntry.
 */
#include "AuthenticatorData/BackupManifest.h"

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kestrow {

// The prefix ends in two underscores, so "kestrow_scrape_backups_manifest__x" matches while
// "kestrow_scrape_backups_manifest_x" does not.
bool BackupManifest::isManifestTitle(QStringView title)
{
    return title == QLatin1String(kManifestTitle) || title.startsWith(QLatin1String(kManifestTitlePrefix));
}

QJsonObject BackupManifest::toJson() const
{
    QJsonArray entries;
    for (const BackupManifestEntry& entry : backups)
        entries.append(entry.toJson());
    return QJsonObject{{QStringLiteral("version"), version},
                       {QStringLiteral("lastUpdated"), json::encodeDate(lastUpdated)},
                       {QStringLiteral("backups"), entries}};
}

QByteArray BackupManifest::encode() const
{
    // QJsonObject keeps its members sorted by key, so the indented form is the sorted form.
    return QJsonDocument(toJson()).toJson(QJsonDocument::Indented);
}

BackupManifest BackupManifest::fromJson(const QJsonObject& object)
{
    BackupManifest manifest;
    manifest.version = json::requireString(object, QStringLiteral("version"));
    manifest.lastUpdated = json::requireDate(object, QStringLiteral("lastUpdated"));
    const QString key = QStringLiteral("backups");
    for (const QJsonValue& element : json::requireArray(object, key)) {
        // One bad element fails the whole manifest rather than being skipped, so a caller never
        // gets a shortened list that looks complete. The error names the array's key, as elements
        // have none.
        if (!element.isObject())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
        manifest.backups.append(BackupManifestEntry::fromJson(element.toObject()));
    }
    return manifest;
}

BackupManifest BackupManifest::decode(const QByteArray& bytes)
{
    return fromJson(json::parseObject(bytes));
}

} // namespace kestrow
