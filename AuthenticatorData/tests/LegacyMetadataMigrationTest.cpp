/*
 * Checks the move of JSON metadata files from a documents folder into keychain-backed blob stores.
 * The fixture tests write files into that folder, build the job list with jobs() and pass it to
 * run(), which gives a report per job, or pass its first job to migrate(), which throws on
 * failure. They then compare the outcome, whether the file is still there and what the store
 * holds. Account and vault stores sit on the fixture's one keychain, so a test can watch or fail
 * its calls. The tests at the end need no fixture and pin down what counts as content and how
 * outcomes are spelled.
 */
#include "AuthenticatorData/AccountMetadataKeychainAdapter.h"
#include "AuthenticatorData/LegacyMetadataMigration.h"
#include "AuthenticatorData/LegacyMetadataMigrationError.h"
#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultMetadataKeychainAdapter.h"

#include "AccountTestSupport.h"

#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::AccountStoreFixture;
using testing::makeAccount;
using testing::utc;
using Outcome = LegacyMetadataMigrationOutcome;
using Copy = AccountStoreFixture::Copy;

// The indented layout matters to the checks: after a migration the store must hold these very
// bytes, white space included.
QByteArray accountFile()
{
    return AccountMetadata::encodeList({AccountMetadata::fromAccount(makeAccount("GitHub", "dev", "k"))},
                                       QJsonDocument::Indented);
}

// The id is random, so two calls give different bytes. A test that compares later must keep the
// array it wrote instead of calling this again.
QByteArray passwordFile()
{
    PasswordMetadata password;
    password.id = QUuid::createUuid();
    password.name = QStringLiteral("Database");
    password.username = QStringLiteral("admin");
    password.createdAt = utc(2024, 5, 1);
    password.modifiedAt = utc(2024, 5, 2);
    return QJsonDocument(QJsonArray{PasswordMetadata::make(password).toJson()}).toJson();
}

// The documents folder of a user of an earlier version, and the two blob stores it moves into.
class LegacyMetadataMigrationTest : public AccountStoreFixture {
protected:
    // The base class is built first, so home is ready when this initialiser runs.
    QString documents = home.path() + QStringLiteral("/Documents");
    // Takes the keychain that the base fixture owns, not one of its own, so failures set on that
    // keychain can reach the vault jobs too.
    std::shared_ptr<SecurityVaultMetadataKeychainStore> vaultStore =
        std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy);
    std::shared_ptr<LegacyMetadataMigrationKeychain> accountBlobs =
        std::make_shared<AccountMetadataKeychainAdapter>(store);
    // Must stay below vaultStore: members are initialised in declaration order, and this
    // initialiser reads that pointer.
    std::shared_ptr<LegacyMetadataMigrationKeychain> vaultBlobs =
        std::make_shared<VaultMetadataKeychainAdapter>(vaultStore);

    // Without the folder the files of write() would have no place to go; mkpath also succeeds if
    // it already exists.
    LegacyMetadataMigrationTest() { QDir().mkpath(documents); }

    // Passes no explicit folder, so the folder comes from the callback. The list is built afresh
    // on each call, which lets a test call this again after a run.
    QList<LegacyMetadataMigrationJob> jobs()
    {
        return LegacyMetadataMigration::makeJobs(std::nullopt, accountBlobs, vaultBlobs,
                                                 [this] { return std::optional<QString>(documents); });
    }
    void write(const char* name, const QByteArray& data)
    {
        files::writeFileAtomically(QDir(documents).filePath(QLatin1String(name)), data);
    }
    bool exists(const char* name) const { return QFile::exists(QDir(documents).filePath(QLatin1String(name))); }
    // Looks up by keychain key, so callers do not depend on the order of reports. For an unknown
    // key ADD_FAILURE marks the test as failed but does not stop it, and the default report lets
    // the caller's checks go on.
    LegacyMetadataMigrationReport reportFor(const QList<LegacyMetadataMigrationReport>& reports, const char* key)
    {
        for (const LegacyMetadataMigrationReport& report : reports)
            if (report.keychainKey == QLatin1String(key))
                return report;
        ADD_FAILURE() << "no report for " << key;
        return {};
    }
};

// The order is more than cosmetic: the tests that call migrate() take jobs().front() to be the job
// for accounts_metadata.json.
TEST_F(LegacyMetadataMigrationTest, OneJobPerLegacyFileInTableOrder)
{
    const QList<LegacyMetadataMigrationJob> list = jobs();
    QStringList files;
    QStringList keys;
    for (const LegacyMetadataMigrationJob& job : list) {
        files.append(QFileInfo(job.fileURL).fileName());
        keys.append(job.keychainKey);
        EXPECT_EQ(QFileInfo(job.fileURL).absolutePath(), documents);
    }
    EXPECT_EQ(files, (QStringList{"accounts_metadata.json", "accounts_folders.json", "vault_passwords_metadata.json",
                                  "vault_certificates_metadata.json", "vault_notes_metadata.json",
                                  "vault_sshkeys_metadata.json", "vault_folders.json"}));
    EXPECT_EQ(keys, (QStringList{"account_metadata", "account_folders", "vault_passwords_metadata",
                                 "vault_certificates_metadata", "vault_notes_metadata", "vault_sshkeys_metadata",
                                 "vault_folders"}));
    // The first two jobs belong to accounts and the rest to the vault, so positions 0 and 2 are
    // the first of each group. Comparing shared pointers shows that the job holds the very adapter
    // passed in.
    EXPECT_EQ(list[0].keychain, accountBlobs);
    EXPECT_EQ(list[2].keychain, vaultBlobs);

    // An explicit folder wins; no folder at all gives no jobs and no reports.
    EXPECT_EQ(
        QFileInfo(
            LegacyMetadataMigration::makeJobs(QStringLiteral("/elsewhere"), accountBlobs, vaultBlobs).front().fileURL)
            .absolutePath(),
        QStringLiteral("/elsewhere"));
    const QList<LegacyMetadataMigrationJob> none =
        LegacyMetadataMigration::makeJobs(std::nullopt, accountBlobs, vaultBlobs, [] { return std::nullopt; });
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(LegacyMetadataMigration::run(none).isEmpty());
}

// Six of the seven files are written, four good and two bad, and the certificates file is left
// out, so one run shows success, failure and nothing to do side by side.
TEST_F(LegacyMetadataMigrationTest, GoodFilesAreMigratedThenRemovedAndBadFilesKeptAndReported)
{
    const QByteArray accounts = accountFile();
    const QByteArray passwords = passwordFile();
    write("accounts_metadata.json", accounts);
    write("accounts_folders.json", "[\"Work\", \" Personal \"]");
    write("vault_passwords_metadata.json", passwords);
    // The number under an unknown member must not make the folder file invalid: this file is
    // expected to migrate like the others.
    write("vault_folders.json", "{\"password\": [\"Servers\"], \"futureKind\": 3}");
    // Bad: not JSON at all, and a record that lacks a required key.
    write("vault_notes_metadata.json", "title = my notes");
    write("vault_sshkeys_metadata.json", "[{\"name\": \"laptop\"}]");

    const QList<LegacyMetadataMigrationReport> reports = LegacyMetadataMigration::run(jobs());
    // A job gives a report even if its file is absent or is refused.
    ASSERT_EQ(reports.size(), 7);

    for (const char* key : {"account_metadata", "account_folders", "vault_passwords_metadata", "vault_folders"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(reportFor(reports, key).outcome, Outcome::migrated);
        EXPECT_FALSE(reportFor(reports, key).errorDescription);
    }
    EXPECT_FALSE(exists("accounts_metadata.json") || exists("accounts_folders.json") ||
                 exists("vault_passwords_metadata.json") || exists("vault_folders.json"));
    // Equal bytes, not just equal records: the file's content is moved as it stands, not decoded
    // and encoded again.
    EXPECT_EQ(store->load(QStringLiteral("account_metadata")), accounts);
    EXPECT_EQ(metadataStore->loadMetadata().size(), 1);
    // The file lists "Work" before " Personal " with spaces around it; read back through the
    // store, the names are trimmed and sorted.
    EXPECT_EQ(metadataStore->loadFolders(), (QStringList{"Personal", "Work"}));
    EXPECT_EQ(vaultStore->load(QStringLiteral("vault_passwords_metadata")), passwords);

    const LegacyMetadataMigrationReport notes = reportFor(reports, "vault_notes_metadata");
    // An empty outcome is how a report marks a failed job; the reason is then in errorDescription.
    EXPECT_FALSE(notes.outcome);
    EXPECT_EQ(notes.errorDescription,
              QStringLiteral("The legacy file does not hold valid note metadata and was left in place: "
                             "The data is not a valid JSON array"));
    const LegacyMetadataMigrationReport keys = reportFor(reports, "vault_sshkeys_metadata");
    EXPECT_FALSE(keys.outcome);
    // Fatal on purpose, because the next check dereferences the optional.
    ASSERT_TRUE(keys.errorDescription);
    EXPECT_TRUE(
        keys.errorDescription->startsWith(QStringLiteral("The legacy file does not hold valid SSH key metadata")));
    EXPECT_TRUE(exists("vault_notes_metadata.json") && exists("vault_sshkeys_metadata.json"));
    // A refused file must leave no trace in the store, so validation has to come before the write.
    EXPECT_FALSE(vaultStore->load(QStringLiteral("vault_notes_metadata")));
    EXPECT_FALSE(vaultStore->load(QStringLiteral("vault_sshkeys_metadata")));

    EXPECT_EQ(reportFor(reports, "vault_certificates_metadata").outcome, Outcome::nothingToDo);

    // The next run finds nothing new; the bad files are reported again, still in place.
    const QList<LegacyMetadataMigrationReport> again = LegacyMetadataMigration::run(jobs());
    // The file went away in the first run, and a missing file gives nothingToDo even though the
    // keychain now holds content; alreadyMigrated needs a file to be there.
    EXPECT_EQ(reportFor(again, "account_metadata").outcome, Outcome::nothingToDo);
    EXPECT_TRUE(reportFor(again, "vault_notes_metadata").errorDescription);
    EXPECT_TRUE(exists("vault_notes_metadata.json"));
}

// The outcome is the same with an empty file as with none, but an empty file is also removed.
TEST_F(LegacyMetadataMigrationTest, FilesWithoutContentAreDeletedAndNothingIsWritten)
{
    for (const QByteArray& empty : {QByteArray(" \t\r\n"), QByteArray("[ ]"), QByteArray("\n{}\n"), QByteArray()}) {
        SCOPED_TRACE(empty.toStdString());
        write("accounts_metadata.json", empty);
        // Cleared in each round, so that the count below covers this one migration.
        keychain->clearCalls();
        EXPECT_EQ(LegacyMetadataMigration::migrate(jobs().front()), Outcome::nothingToDo);
        EXPECT_FALSE(exists("accounts_metadata.json"));
        EXPECT_EQ(writeCalls(), 0);
    }

    // No file at all: the keychain is not even asked.
    keychain->clearCalls();
    EXPECT_EQ(LegacyMetadataMigration::migrate(jobs().front()), Outcome::nothingToDo);
    EXPECT_TRUE(keychain->calls().empty());
}

// The steps build on each other: the list migrated first is the content that the second and third
// steps find in the keychain.
TEST_F(LegacyMetadataMigrationTest, TheKeychainIsNeverOverwrittenOnceItHoldsContent)
{
    const QString key = QString::fromLatin1(AccountMetadataStore::kMetadataKey);

    // An empty list in the keychain does not count: the file moves over it.
    put(Copy::deviceOnly, key, "[]");
    write("accounts_metadata.json", accountFile());
    EXPECT_EQ(LegacyMetadataMigration::migrate(jobs().front()), Outcome::migrated);
    const QList<AccountMetadata> migrated = AccountMetadata::decodeList(store->load(key));
    // Fatal, since front() on an empty list is undefined.
    ASSERT_EQ(migrated.size(), 1);
    EXPECT_EQ(migrated.front().issuer, QStringLiteral("GitHub"));

    // A non-empty list stays; the (readable) file is deleted as already migrated.
    const QByteArray before = *stored(Copy::deviceOnly, key);
    write("accounts_metadata.json", accountFile());
    EXPECT_EQ(LegacyMetadataMigration::migrate(jobs().front()), Outcome::alreadyMigrated);
    EXPECT_FALSE(exists("accounts_metadata.json"));
    // The bytes are unchanged, so the file's records were not merged into the stored list either.
    EXPECT_EQ(*stored(Copy::deviceOnly, key), before);

    // Even then an unreadable file is not deleted.
    write("accounts_metadata.json", "[{\"issuer\": \"no id\"}]");
    // The record has no id. The file must therefore be decoded before stored content is taken as a
    // reason to delete it. Called directly, migrate() throws; run() turns such an error into a
    // report.
    EXPECT_THROW(LegacyMetadataMigration::migrate(jobs().front()), LegacyMetadataMigrationError);
    EXPECT_TRUE(exists("accounts_metadata.json"));
}

TEST_F(LegacyMetadataMigrationTest, AKeychainFailureEndsTheJobAndKeepsTheFile)
{
    write("accounts_metadata.json", accountFile());
    // Makes the keychain's lookup fail as it does when it is locked, before there is any result
    // that would justify deleting the file.
    keychain->failOn(KeychainOperation::copyMatching, KeychainNamespace::dataProtection, errSecInteractionNotAllowed);
    const QList<LegacyMetadataMigrationReport> reports = LegacyMetadataMigration::run(jobs());
    EXPECT_EQ(reportFor(reports, "account_metadata").errorDescription,
              QStringLiteral("The vault's master key could not be read: unlock your login keyring and try again."));
    EXPECT_TRUE(exists("accounts_metadata.json"));
    // This job has no file and so never needs the keychain; its report shows that the run went on
    // past the failed job.
    EXPECT_EQ(reportFor(reports, "account_folders").outcome, Outcome::nothingToDo) << "later jobs still run";
}

// Content does not mean valid metadata: "hello" and 42 count, so that text which cannot be read is
// not taken for an empty file and deleted. The white space row includes vertical tab and form
// feed, which JSON itself does not accept as space.
TEST(LegacyMetadataContentTest, WhatCountsAsContent)
{
    struct Case {
        const char* name;
        // Absent data and a present but empty array are separate inputs with the same answer.
        std::optional<QByteArray> data;
        bool content;
    } const cases[] = {
        {"no data", std::nullopt, false},
        {"empty", QByteArray(), false},
        {"white space", QByteArray(" \t\n\v\f\r"), false},
        {"empty array", QByteArray(" [ ] "), false},
        {"empty object", QByteArray("{}"), false},
        {"array", QByteArray("[1]"), true},
        {"object", QByteArray("{\"a\": 1}"), true},
        {"not JSON", QByteArray("hello"), true},
        {"a bare number", QByteArray("42"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LegacyMetadataMigration::hasContent(c.data), c.content);
    }
}

// The names are written out here, so renaming an enumerator together with its text still fails
// this test.
TEST(LegacyMetadataContentTest, OutcomesReadAsTheirCaseNames)
{
    EXPECT_EQ(rawValue(Outcome::migrated), QStringLiteral("migrated"));
    EXPECT_EQ(rawValue(Outcome::alreadyMigrated), QStringLiteral("alreadyMigrated"));
    EXPECT_EQ(rawValue(Outcome::nothingToDo), QStringLiteral("nothingToDo"));
}

} // namespace
} // namespace kestrow
