// The scrape backup manifest's JSON form: defaults for entries written before kinds and slots,
// strict dates, and the sorted, pretty-printed form the merge writes.
#include "AuthenticatorData/BackupManifest.h"

#include "core/JsonDecoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

// Builds an entry with just the seven required keys. It has no kind, slot or other optional key,
// so a test sees the decoder's defaults unless it passes them in `extra`.
QJsonObject entry(QJsonObject extra = {})
{
    QJsonObject object{{QStringLiteral("id"), QStringLiteral("e1")},
                       {QStringLiteral("originalPath"), QStringLiteral("/srv/app/.env")},
                       {QStringLiteral("backupNoteName"), QStringLiteral("backup")},
                       {QStringLiteral("timestamp"), QStringLiteral("2025-01-31T09:30:00Z")},
                       {QStringLiteral("description"), QStringLiteral("scrape of .env")},
                       {QStringLiteral("fileHash"), QStringLiteral("abc")},
                       {QStringLiteral("isRestored"), false}};
    // Extras go in last because insert replaces an existing key: a row can swap the description as
    // well as add a kind.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

TEST(BackupManifestTest, MissingKindsAndSlotsTakeTheirDefaults)
{
    struct Row {
        const char* name;
        QJsonObject extra;
        const char* kind;
        const char* slot;
    };
    // Without a kind, the description decides: "SSH Adopted keys from ~/.ssh" gives sshAdoption,
    // "scrape of .env" gives scrape. A missing slot then follows the kind, latest for an adoption
    // and baseline for a scrape, while a slot that is written down wins over that default.
    const Row rows[] = {
        {"adoptionInCapitals",
         {{QStringLiteral("description"), QStringLiteral("SSH Adopted keys from ~/.ssh")}},
         "sshAdoption",
         "latest"},
        {"plainScrape", {}, "scrape", "baseline"},
        {"adoptionWithoutSlot", {{QStringLiteral("kind"), QStringLiteral("sshAdoption")}}, "sshAdoption", "latest"},
        {"scrapeLatestKept",
         {{QStringLiteral("kind"), QStringLiteral("scrape")}, {QStringLiteral("slot"), QStringLiteral("latest")}},
         "scrape",
         "latest"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const BackupManifestEntry decoded = BackupManifestEntry::fromJson(entry(row.extra));
        EXPECT_EQ(decoded.kind, QLatin1String(row.kind));
        EXPECT_EQ(decoded.slot, QLatin1String(row.slot));
    }
}

TEST(BackupManifestTest, RequiredKeysAndWholeSecondDates)
{
    for (const char* key :
         {"id", "originalPath", "backupNoteName", "timestamp", "description", "fileHash", "isRestored"}) {
        SCOPED_TRACE(key);
        // A fresh object each round, so exactly one key is missing and the exception can be put
        // down to it.
        QJsonObject object = entry();
        object.remove(QLatin1String(key));
        EXPECT_THROW(BackupManifestEntry::fromJson(object), JsonDecodingError);
    }
    // Version and the empty backups list are well formed, which leaves the .250 fraction in
    // lastUpdated as the reason for the refusal.
    const QByteArray fractional =
        QJsonDocument(QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0")},
                                  {QStringLiteral("lastUpdated"), QStringLiteral("2025-01-31T09:30:00.250Z")},
                                  {QStringLiteral("backups"), QJsonArray{}}})
            .toJson();
    EXPECT_THROW(BackupManifest::decode(fractional), JsonDecodingError);
}

TEST(BackupManifestTest, WritesSortedKeysAndLeavesAbsentOptionalsOut)
{
    BackupManifest manifest;
    manifest.version = QStringLiteral("1.0");
    manifest.lastUpdated = QDateTime(QDate(2025, 2, 1), QTime(10, 0, 0), QTimeZone::utc());
    // folderPath is the one optional key given. Kind and slot are filled in while decoding, which
    // is why both show up in the encoded keys below.
    manifest.backups = {
        BackupManifestEntry::fromJson(entry({{QStringLiteral("folderPath"), QStringLiteral("Kestrow Backups")}}))};
    const QByteArray bytes = manifest.encode();
    EXPECT_TRUE(bytes.contains('\n')) << "pretty-printed";
    // An absent optional must leave no key at all; writing it as null would fail these checks.
    EXPECT_FALSE(bytes.contains("hostname"));
    EXPECT_FALSE(bytes.contains("machineId"));
    EXPECT_FALSE(bytes.contains("backupNoteId"));

    QStringList keys;
    // Matches a quoted run of letters directly followed by a colon, so string values are passed
    // over, even timestamps with colons inside.
    const QRegularExpression key(QStringLiteral("\"([A-Za-z]+)\":"));
    for (auto match = key.globalMatch(QString::fromUtf8(bytes)); match.hasNext();)
        keys.append(match.next().captured(1));
    // The keys are in text order, and the entry is nested in backups. Its ten sorted keys
    // therefore stand between "backups" and the outer "lastUpdated" and "version", so the list as
    // a whole is not alphabetical.
    EXPECT_EQ(keys,
              (QStringList{QStringLiteral("backups"), QStringLiteral("backupNoteName"), QStringLiteral("description"),
                           QStringLiteral("fileHash"), QStringLiteral("folderPath"), QStringLiteral("id"),
                           QStringLiteral("isRestored"), QStringLiteral("kind"), QStringLiteral("originalPath"),
                           QStringLiteral("slot"), QStringLiteral("timestamp"), QStringLiteral("lastUpdated"),
                           QStringLiteral("version")}));
    EXPECT_EQ(BackupManifest::decode(bytes), manifest);
}

TEST(BackupManifestTest, RecognisesManifestTitlesExactly)
{
    // The bare name counts, as does the name followed by two underscores and a suffix. A single
    // underscore or a capital K makes it an ordinary title.
    EXPECT_TRUE(BackupManifest::isManifestTitle(u"kestrow_scrape_backups_manifest"));
    EXPECT_TRUE(BackupManifest::isManifestTitle(u"kestrow_scrape_backups_manifest__laptop"));
    EXPECT_TRUE(BackupManifest::isManifestTitle(u"kestrow_scrape_backups_manifest__kestrow_backups"));
    EXPECT_FALSE(BackupManifest::isManifestTitle(u"Kestrow_scrape_backups_manifest"));
    EXPECT_FALSE(BackupManifest::isManifestTitle(u"kestrow_scrape_backups_manifest_x"));
}

} // namespace
