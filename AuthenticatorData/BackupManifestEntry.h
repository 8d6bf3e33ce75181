#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace kestrow {

// One backup listed in a scrape backup manifest: a file whose secrets were scraped, or whose SSH
// keys were adopted, saved as the content of a secure note. Written by the command-line tool;
// the application only reads, merges and rewrites entries.
struct BackupManifestEntry {
    static constexpr const char* kScrapeKind = "scrape";
    static constexpr const char* kSSHAdoptionKind = "sshAdoption";
    static constexpr const char* kBaselineSlot = "baseline";
    static constexpr const char* kLatestSlot = "latest";

    QString id{}; // entries are unique by this exact text
    QString originalPath{};
    std::optional<QString> folderPath{};   // vault folder of the backup note
    std::optional<QString> backupNoteId{}; // UUID text of the note holding the backup
    QString backupNoteName{};              // title of that note
    QDateTime timestamp{};
    QString description{};
    QString kind{}; // "scrape" or "sshAdoption"
    QString slot{}; // "baseline" or "latest"
    QString fileHash{};
    bool isRestored = false;
    std::optional<QString> hostname{};
    std::optional<QString> machineId{};

    bool operator==(const BackupManifestEntry&) const = default;

    // Every field; the four optionals left out when absent.
    QJsonObject toJson() const;
    // Throws JsonDecodingError. id, originalPath, backupNoteName, timestamp, description,
    // fileHash and isRestored are required. A missing kind is "sshAdoption" when the description
    // mentions "ssh adopt" in any letter case, else "scrape"; a missing slot is "baseline" for
    // the kind "scrape" and "latest" otherwise.
    static BackupManifestEntry fromJson(const QJsonObject& object);
};

} // namespace kestrow
