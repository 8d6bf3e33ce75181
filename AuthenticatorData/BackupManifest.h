#pragma once

#include "AuthenticatorData/BackupManifestEntry.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

namespace kestrow {

// The scrape backup manifest: the JSON content of a secure note that lists backups kept as other
// secure notes. Several manifest notes may exist; the vault repository folds them into one
// canonical note in the folder "Kestrow Backups".
//
// Written pretty-printed with keys sorted; dates ISO 8601 in UTC at whole seconds, and a date
// with a fraction of a second does not read.
struct BackupManifest {
    static constexpr const char* kBackupsFolder = "Kestrow Backups";
    static constexpr const char* kCanonicalTitle = "kestrow_scrape_backups_manifest__kestrow_backups";
    static constexpr const char* kManifestTitle = "kestrow_scrape_backups_manifest";
    static constexpr const char* kManifestTitlePrefix = "kestrow_scrape_backups_manifest__";
    static constexpr const char* kCurrentVersion = "1.0";

    QString version{};
    QDateTime lastUpdated{};
    QList<BackupManifestEntry> backups{};

    bool operator==(const BackupManifest&) const = default;

    // Whether a note title names a manifest (the canonical title included); exact, case-sensitive.
    static bool isManifestTitle(QStringView title);

    QJsonObject toJson() const;
    QByteArray encode() const;
    // All three keys are required. Throws JsonDecodingError.
    static BackupManifest fromJson(const QJsonObject& object);
    static BackupManifest decode(const QByteArray& bytes);
};

} // namespace kestrow
