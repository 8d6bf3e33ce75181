/*
 * Maps one backup record to and from JSON. Reading is more tolerant than writing: toJson puts out
 * kind and slot every time, while fromJson works them out when they are absent, so an older entry
 * gains both once it is read and written again.
 */
#include "AuthenticatorData/BackupManifestEntry.h"

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"
#include "core/Text.h"

namespace kestrow {

QJsonObject BackupManifestEntry::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("originalPath"), originalPath);
    json::insertOptional(object, QStringLiteral("folderPath"), folderPath);
    json::insertOptional(object, QStringLiteral("backupNoteId"), backupNoteId);
    object.insert(QStringLiteral("backupNoteName"), backupNoteName);
    object.insert(QStringLiteral("timestamp"), json::encodeDate(timestamp));
    object.insert(QStringLiteral("description"), description);
    object.insert(QStringLiteral("kind"), kind);
    object.insert(QStringLiteral("slot"), slot);
    object.insert(QStringLiteral("fileHash"), fileHash);
    object.insert(QStringLiteral("isRestored"), isRestored);
    json::insertOptional(object, QStringLiteral("hostname"), hostname);
    json::insertOptional(object, QStringLiteral("machineId"), machineId);
    return object;
}

BackupManifestEntry BackupManifestEntry::fromJson(const QJsonObject& object)
{
    BackupManifestEntry entry;
    entry.id = json::requireString(object, QStringLiteral("id"));
    entry.originalPath = json::requireString(object, QStringLiteral("originalPath"));
    entry.folderPath = json::optionalString(object, QStringLiteral("folderPath"));
    entry.backupNoteId = json::optionalString(object, QStringLiteral("backupNoteId"));
    entry.backupNoteName = json::requireString(object, QStringLiteral("backupNoteName"));
    entry.timestamp = json::requireDate(object, QStringLiteral("timestamp"));
    entry.description = json::requireString(object, QStringLiteral("description"));
    entry.fileHash = json::requireString(object, QStringLiteral("fileHash"));
    entry.isRestored = json::requireBool(object, QStringLiteral("isRestored"));
    entry.hostname = json::optionalString(object, QStringLiteral("hostname"));
    entry.machineId = json::optionalString(object, QStringLiteral("machineId"));

    // Entries written before kinds and slots existed.
    const bool mentionsAdoption =
        text::localizedCaseInsensitiveContains(entry.description, QStringLiteral("ssh adopt"));
    // A stored kind wins; the description is consulted just when there is none. "SSH Adopt of a
    // key" then gives kSSHAdoptionKind, and a text without that phrase gives kScrapeKind.
    entry.kind = json::optionalString(object, QStringLiteral("kind"))
                     .value_or(QString::fromLatin1(mentionsAdoption ? kSSHAdoptionKind : kScrapeKind));
    // The kind must be settled first, because the default slot depends on it, whether it was
    // stored or derived. A scrape entry without a slot gets kBaselineSlot and an entry of another
    // kind gets kLatestSlot, so the adoption example above ends in kLatestSlot.
    entry.slot =
        json::optionalString(object, QStringLiteral("slot"))
            .value_or(QString::fromLatin1(entry.kind == QLatin1String(kScrapeKind) ? kBaselineSlot : kLatestSlot));
    return entry;
}

} // namespace kestrow
