// The account import and preview, through the repository's doors: round trips under both
// policies, duplicates by id, by issuer and label and by secret, the values checked per item,
// and files that fail as a whole.
#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/ImportExportService.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"

#include "AccountTestSupport.h"

#include "core/JsonDecoding.h"

#include <QFile>

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

// Puts a repository on the stores, keychain, logger and temporary home that come from the base
// fixture, and counts the change notices it posts. Tests build a file, either by exporting or by
// hand, import or preview it here or on an OtherMachine, then compare the result, the log and the
// notice count.
class AccountImportTest : public AccountStoreFixture {
protected:
    // Must be declared before repository, as center must: members are built in order, and the
    // repository is handed the address of center and a lambda that reads clock.
    QDateTime clock = utc(2026, 5, 1, 8);
    VaultChangeNotificationCenter center;
    int notices = 0;
    std::unique_ptr<AccountRepository> repository = makeRepository();

    // The count starts before the test body runs, so accounts a test adds while setting up would
    // show in it too if they posted this notice. Other notice names are ignored.
    AccountImportTest()
    {
        QObject::connect(&center, &VaultChangeNotificationCenter::posted, [this](const QString& name) {
            if (name == QLatin1String(AccountRepository::kAccountsDidChange))
                ++notices;
        });
    }

    std::unique_ptr<AccountRepository> makeRepository()
    {
        // The lambda captures this rather than a copy of the time, so a change to clock is seen by
        // the repository on its next reading.
        return std::make_unique<AccountRepository>(
            AccountRepository::Collaborators{store, metadataStore, [this] { return clock; }, &logger, &center});
    }

    // A second, empty machine: its own keychain and stores.
    struct OtherMachine {
        // Declaration order matters here as well: the store is built from keychain and policy, and
        // the repository, last, takes pointers to logger and center. The fixed time is a month
        // after the fixture's clock, which shows whose import time ended up in an account.
        std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
        KeychainSyncPolicy policy{[] { return false; }};
        std::shared_ptr<AccountKeychainStore> store = std::make_shared<AccountKeychainStore>(keychain, policy);
        RecordingLogger logger;
        std::shared_ptr<AccountMetadataStore> metadata = std::make_shared<AccountMetadataStore>(store, &logger);
        VaultChangeNotificationCenter center;
        AccountRepository repository{
            AccountRepository::Collaborators{store, metadata, [] { return utc(2026, 6, 1); }, &logger, &center}};
    };

    // Gives the account a creation time with 250 milliseconds, so a round trip that dropped the
    // fraction of a second would no longer compare equal.
    static Account every(const QString& issuer, const QString& label, const QByteArray& secret)
    {
        Account account = makeAccount(issuer, label, secret);
        account.createdAt = utc(2026, 3, 1, 9, 30).addMSecs(250);
        return account;
    }

    static QByteArray file(const QByteArray& items) { return "{\"items\": [" + items + "]}"; }
    // Extra is appended after the fixed keys, so it can repeat one of them. A "period": 0 there
    // follows the "period": 30 already written, and the tests rely on the later value being the
    // one that counts.
    static QByteArray item(const char* primary, const char* issuer, const char* extra = "")
    {
        return QByteArray("{\"primary\": \"") + primary + "\", \"account\": \"user\", \"issuer\": \"" + issuer +
               "\", \"secret\": \"c2VlZA==\", \"period\": 30, \"added\": \"2026-03-01T09:30:00Z\"" + extra + "}";
    }
    // Compares parsed QUuid values, so text with or without braces and in either letter case finds
    // the same account. Null means no account has that id.
    const AccountMetadata* find(const AccountRepository& vault, const QString& id)
    {
        for (const AccountMetadata& account : vault.accounts())
            if (account.id == QUuid(id))
                return &account;
        return nullptr;
    }
};

TEST_F(AccountImportTest, AnExportComesBackEqualOnAnotherMachineWithCLIAccessOnOrLowered)
{
    // The explicit length of 4 is needed because the first byte is zero; without it the array
    // would end there and the secret would be empty.
    Account totp = every(QStringLiteral("GitHub"), QStringLiteral("alice"), QByteArray("\x00\x01\xfe\xff", 4));
    totp.algorithm = OTPAlgorithm::sha512;
    totp.digits = 8;
    totp.period = 60;
    totp.folderPath = QStringLiteral("Work/Code");
    totp.isFavorite = true;
    totp.icon = QStringLiteral("github.com");
    totp.hosts = QStringList{QStringLiteral("github.com")};
    totp.isExcludedFromWatch = true;
    totp.isCliEnabled = false;
    Account hotp = every(QStringLiteral("Bank"), QStringLiteral("bob"), QByteArray("12345678901234567890"));
    hotp.type = OTPType::hotp;
    // The largest unsigned 64-bit value, 2^64 - 1. It fits neither a signed 64-bit integer nor a
    // double exactly, so a counter narrowed on its way through JSON would come back different.
    hotp.counter = 18446744073709551615ULL;
    hotp.hosts = QStringList{};
    repository->addAccounts({totp, hotp});
    const QByteArray exported = repository->exportAccounts();

    // A fresh machine for each access value keeps the second import from meeting the first one's
    // accounts and skipping them as duplicates.
    for (const ImportAccess access : {ImportAccess::asInFile, ImportAccess::lowered}) {
        OtherMachine other;
        const AccountImportResult result =
            other.repository.importAccounts(exported, AccountImportConflictPolicy::keepExisting, access);
        EXPECT_EQ(result, (AccountImportResult{2, 0, {}}));
        const QList<Account> imported = other.repository.loadAllAccounts();
        ASSERT_EQ(imported.size(), 2);
        for (Account expected : {totp, hotp}) {
            // Three fields are not expected back as they were set. The last use becomes the
            // importing machine's time, and CLI access depends on the access argument alone: totp
            // had it off, yet comes back with it on under asInFile.
            expected.lastUsed = utc(2026, 6, 1);
            expected.isCliEnabled = access == ImportAccess::asInFile;
            if (expected.hosts && expected.hosts->isEmpty())
                expected.hosts.reset(); // an empty host list is not written
            // Looked up by id, so the test does not depend on the order in which accounts are
            // loaded.
            const auto found = std::find_if(imported.cbegin(), imported.cend(),
                                            [&](const Account& account) { return account.id == expected.id; });
            ASSERT_NE(found, imported.cend());
            EXPECT_EQ(*found, expected) << expected.issuer.toStdString();
        }
    }
}

TEST_F(AccountImportTest, KeepSkipsStoredIdsOverwriteReplacesThemAndLookalikesAreSkippedUnderBoth)
{
    // The file will hold one match of each kind: changed has the id of stored, lookalike has its
    // issuer and label in other letter case, and secretTwin shares just the secret of sameSecret.
    const Account stored = every(QStringLiteral("GitHub"), QStringLiteral("alice"), "seed-a");
    const Account sameSecret = every(QStringLiteral("Other"), QStringLiteral("other"), "seed-b");
    repository->addAccounts({stored, sameSecret});
    Account changed = stored;
    changed.label = QStringLiteral("alice-renamed");
    Account lookalike = every(QStringLiteral("GITHUB"), QStringLiteral("Alice"), "seed-c"); // new id
    Account secretTwin = every(QStringLiteral("Twin"), QStringLiteral("twin"), "seed-b");   // new id
    OtherMachine source;
    source.repository.addAccounts({changed, lookalike, secretTwin});
    const QByteArray exported = source.repository.exportAccounts();

    // The preview counts id matches alone: 3 items less 1 known id gives 2 new ones, although the
    // import below skips those two as lookalikes. The new count is therefore an upper limit here,
    // not a promise.
    EXPECT_EQ(repository->previewImport(exported), (AccountImportPreview{3, 1}));
    EXPECT_EQ(repository->previewImport(exported).newItemCount(), 2);

    // Drops the lines logged so far, so the checks below see what this import wrote.
    logger.lines.clear();
    EXPECT_EQ(repository->importAccounts(exported, AccountImportConflictPolicy::keepExisting),
              (AccountImportResult{0, 3, {}}));
    // The count runs from the start of the test, so neither the addAccounts above nor an import
    // that stores nothing may post the change notice.
    EXPECT_EQ(notices, 0);
    EXPECT_TRUE(logger.lines.contains(QStringLiteral("Skipping duplicate account ID: ") + json::uuidText(stored.id)));
    EXPECT_TRUE(logger.lines.contains(QStringLiteral("Skipping duplicate account: GITHUB - Alice")));
    EXPECT_EQ(logger.lines.last(),
              QStringLiteral("Import summary:\n- Imported: 0\n- Skipped (duplicates): 3\n- Failed: 0"));
    EXPECT_EQ(find(*repository, stored.id.toString())->label, QStringLiteral("alice"));

    // Overwriting applies to the id match and replaces that account in place, so the total stays
    // at 2. The lookalike is still skipped, even though this same run takes the label alice away
    // from the stored account.
    EXPECT_EQ(repository->importAccounts(exported, AccountImportConflictPolicy::overwriteExisting),
              (AccountImportResult{1, 2, {}}));
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(find(*repository, stored.id.toString())->label, QStringLiteral("alice-renamed"));
    EXPECT_EQ(repository->accounts().size(), 2);
}

TEST_F(AccountImportTest, ValuesAreCheckedPerItemAndReportedByIndexWhileTheRestImports)
{
    // Seven items at indexes 0 to 6, of which the first and last are good. BadId also carries a
    // bad secret but is reported once, for its id, so the id is checked first. BadSecret is the
    // usual secret text without its padding, which is refused. Upper and Defaults have the same
    // secret and are both expected to import.
    const QByteArray data =
        file(item("0F8E2C1A-5B3D-4E6F-9A7B-1C2D3E4F5A61", "Upper",
                  ", \"algorithm\": \"SHA256\", \"type\": \"HOTP\", \"counter\": 7") +
             "," + item("abc", "BadId", ", \"secret\": \"***\"") + "," +
             item("0F8E2C1A-5B3D-4E6F-9A7B-1C2D3E4F5A62", "BadSecret", ", \"secret\": \"c2VlZA\"") + "," +
             item("0F8E2C1A-5B3D-4E6F-9A7B-1C2D3E4F5A63", "Zero", ", \"period\": 0") + "," +
             item("0F8E2C1A-5B3D-4E6F-9A7B-1C2D3E4F5A64", "Fraction", ", \"period\": 30.5") + "," +
             item("0F8E2C1A-5B3D-4E6F-9A7B-1C2D3E4F5A65", "Eleven", ", \"digits\": 11") + "," +
             item("0f8e2c1a-5b3d-4e6f-9a7b-1c2d3e4f5a66", "Defaults", ", \"added\": \"yesterday\", \"unknown\": 1"));
    const AccountImportResult result = repository->importAccounts(data, AccountImportConflictPolicy::keepExisting);
    EXPECT_EQ(result.imported, 2);
    // The numbers are zero-based positions in the items array, counting the good items too, so the
    // first failure is 1. The name is built from issuer and account, which makes an item
    // recognisable even when its id cannot be read.
    const QList<ImportItemFailure> failures{
        {1, QStringLiteral("BadId - user"), QStringLiteral("Invalid UUID format: abc")},
        {2, QStringLiteral("BadSecret - user"), QStringLiteral("Invalid Base64 encoded secret")},
        {3, QStringLiteral("Zero - user"),
         QStringLiteral("Invalid period: a whole number of seconds above zero is needed")},
        {4, QStringLiteral("Fraction - user"),
         QStringLiteral("Invalid period: a whole number of seconds above zero is needed")},
        {5, QStringLiteral("Eleven - user"), QStringLiteral("Invalid digits: from 1 to 10 are allowed")},
    };
    EXPECT_EQ(result.failures, failures);
    EXPECT_TRUE(
        logger.lines.contains(QStringLiteral("Failed to import account BadId - user: Invalid UUID format: abc")));

    const AccountMetadata* upper = find(*repository, QStringLiteral("0F8E2C1A-5B3D-4E6F-9A7B-1C2D3E4F5A61"));
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(upper->algorithm, OTPAlgorithm::sha256) << "letter case is not a reason to change the codes";
    EXPECT_EQ(upper->type, OTPType::hotp);
    EXPECT_EQ(upper->counter, 7u);
    EXPECT_EQ(upper->createdAt, utc(2026, 3, 1, 9, 30));
    // The file gives this id in lower case and the lookup uses upper case. Left-out fields take
    // their defaults and the unknown key is ignored, so neither turns the item into a failure.
    const AccountMetadata* defaults = find(*repository, QStringLiteral("0F8E2C1A-5B3D-4E6F-9A7B-1C2D3E4F5A66"));
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(defaults->digits, 6);
    EXPECT_EQ(defaults->counter, 0u);
    EXPECT_EQ(defaults->algorithm, OTPAlgorithm::sha1);
    EXPECT_EQ(defaults->type, OTPType::totp);
    EXPECT_EQ(defaults->createdAt, clock) << "an unreadable date is the time of the import";
    EXPECT_EQ(logger.lines.last(),
              QStringLiteral("Import summary:\n- Imported: 2\n- Skipped (duplicates): 0\n- Failed: 5"));
}

TEST_F(AccountImportTest, AFileThatDoesNotDecodeImportsNothingAndLogsNoDecoderText)
{
    // A missing required key fails the whole file, unlike a key with a bad value, which costs one
    // item. The secret text is the same as in the last entry of the loop, so one search of the log
    // covers both.
    const QByteArray missingIssuer = "{\"items\": [{\"primary\": \"0F8E2C1A-5B3D-4E6F-9A7B-1C2D3E4F5A61\", "
                                     "\"account\": \"u\", \"secret\": \"c2QomdN4YPJ5tQBu\", \"period\": 30, "
                                     "\"added\": \"x\"}]}";
    const QByteArray sealed = "{\"ciphertext\": \"\", \"format\": \"kestrow-encrypted-export\", \"iv\": \"\", "
                              "\"kdf\": \"pbkdf2-sha256\", \"kdfIterations\": 600000, \"salt\": \"\", \"tag\": \"\", "
                              "\"version\": 1}";
    // Four ways to fail decoding: an item without an issuer, a valid object that has no items key,
    // an item that is not an object, and text that is not JSON.
    for (const QByteArray& data :
         {missingIssuer, sealed, QByteArray("{\"items\": [1]}"), QByteArray("c2QomdN4YPJ5tQBu")}) {
        logger.lines.clear();
        try {
            repository->importAccounts(data, AccountImportConflictPolicy::overwriteExisting);
            // ADD_FAILURE does not throw, so an import that wrongly succeeds is recorded and the
            // checks after the catch still run.
            ADD_FAILURE() << "imported " << data.constData();
        } catch (const ImportExportError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Invalid JSON format"));
        }
        EXPECT_TRUE(repository->accounts().isEmpty());
        // The caller gets one fixed message for all four inputs and the log gets exactly one
        // decoding line per file. That line must not quote the input, since the text it failed on
        // may hold a secret.
        const QStringList decoding = logger.lines.filter(QStringLiteral("Failed to decode JSON: "));
        EXPECT_EQ(decoding.size(), 1);
        EXPECT_FALSE(logger.lines.join(QLatin1Char('\n')).contains(QStringLiteral("c2QomdN4YPJ5tQBu")));
    }
    // An empty items array is a valid file: the import returns zero counts without throwing, and
    // no notice is posted.
    EXPECT_EQ(repository->importAccounts("{\"items\": []}", AccountImportConflictPolicy::keepExisting),
              (AccountImportResult{}));
    EXPECT_EQ(notices, 0);
}

TEST_F(AccountImportTest, FilesAreWrittenPrivatelyAndAMissingOneIsAReadError)
{
    repository->addAccount(every(QStringLiteral("GitHub"), QStringLiteral("alice"), "seed-a"));
    const QString path = home.path() + QStringLiteral("/accounts.json");
    repository->exportAccountsToFile(path);
    // Masks out read and write for the owner and the current user, then expects nothing to be
    // left, so any group, other or execute permission fails the test.
    EXPECT_EQ(QFile(path).permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFile::Permissions());
    EXPECT_TRUE(logger.lines.contains(QStringLiteral("Exported accounts to ") + path));
    // The same file gives two answers: here its one account is already stored, so the preview
    // finds 1 known id of 1, while the other machine imports it as new.
    EXPECT_EQ(repository->previewImportFromFile(path), (AccountImportPreview{1, 1}));
    OtherMachine other;
    EXPECT_EQ(other.repository.importAccountsFromFile(path, AccountImportConflictPolicy::keepExisting).imported, 1);
    try {
        repository->previewImportFromFile(home.path() + QStringLiteral("/missing.json"));
        ADD_FAILURE();
    } catch (const ImportExportError& error) {
        // Just the start of the message is compared, because the rest is the reason for this
        // particular failure.
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Failed to read file: ")))
            << error.message().toStdString();
    }
}

TEST_F(AccountImportTest, AnExportLeavingAnAccountOutNamesIt)
{
    const Account kept = every(QStringLiteral("GitHub"), QStringLiteral("alice"), "seed-a");
    const Account lost = every(QStringLiteral("Bank"), QStringLiteral("bob"), "seed-b");
    repository->addAccounts({kept, lost});
    // Set after addAccounts, so both accounts are stored before reads begin to fail. The predicate
    // matches queries for the id of lost, leaving kept readable; it holds lost by reference, so
    // lost must outlive the keychain reads.
    keychain->injectFault(MemoryKeychain::Fault{
        KeychainOperation::copyMatching,
        [&](const KeychainQuery& query) { return query.account == json::uuidText(lost.id); }, -25308, -1});
    ExportOmissions omitted;
    // An unreadable account does not make the export throw. It is left out and named through the
    // out parameter, and the file remains importable with the one account that could be read.
    const QByteArray exported = repository->exportAccounts(&omitted);
    EXPECT_EQ(omitted.names, QStringList{QStringLiteral("Bank - bob")});
    OtherMachine other;
    EXPECT_EQ(other.repository.importAccounts(exported, AccountImportConflictPolicy::keepExisting).imported, 1);
}

} // namespace
} // namespace kestrow::testing
