// The bytes the vault metadata store writes, save after save: each record is stored exactly as
// Qt's compact writer writes it, a record whose text is remembered from an earlier save is written
// anew whenever any of its members changed (in any way the record's own equality may overlook),
// a load after a save gives what the stored bytes decode to, another writer's list is never
// mistaken for the one remembered, and a failed save is reported and leaves the store as it was.
#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"

#include "platform/MemoryKeychain.h"

#include "StoredListText.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

// Passes false to read the copy that is not synchronizable, the one the fixture's store writes
// with its sync policy off. An absent list comes back as an empty optional, so it cannot pass for
// a stored "[]".
std::optional<QByteArray> stored(Keychain& keychain, const char* key)
{
    return kestrow::testing::storedListText(keychain, QString::fromLatin1(key), false);
}

// Whole hours of one fixed UTC day, so the expected texts can spell dates out: at(1) is stored as
// 2025-03-01T01:00:00Z.
QDateTime at(int hour)
{
    return QDateTime(QDate(2025, 3, 1), QTime(hour, 0), Qt::UTC);
}

// Fixed rather than random because the ids are part of the bytes compared. Alpha's id is the lower
// one, so a list that puts beta first shows that the order comes from names and not from ids.
const QUuid kAlpha = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
const QUuid kBeta = QUuid::fromString(QStringLiteral("21111111-2222-4333-8444-555555555555"));

// The creation date is fixed at hour 0 because text() writes that same date as a literal. The two
// must change together.
PasswordMetadata record(const QUuid& id, const QString& name, const QDateTime& modifiedAt)
{
    return PasswordMetadata::make(
        {.id = id, .name = name, .username = "u", .createdAt = at(0), .modifiedAt = modifiedAt});
}

// One stored password record as the list holds it: keys in Qt's order, compact, dates in UTC.
QByteArray text(const char* id, const QByteArray& name, const char* modifiedAt, bool cli = true)
{
    // The name goes in as given, without escaping, so a caller passes bytes that are already UTF-8
    // and JSON-escaped: a quote in a name is passed as a backslash and a quote.
    return QByteArray(R"({"autoDestroyOnExpiry":false,"createdAt":"2025-03-01T00:00:00Z","environments":[],"id":")") +
           id + R"(","isCliEnabled":)" + (cli ? "true" : "false") +
           R"(,"isFavorite":false,"isScraped":false,"modifiedAt":")" + modifiedAt + R"(","name":")" + name +
           R"(","username":"u"})";
}

const char* const kAlphaId = "11111111-2222-4333-8444-555555555555";
const char* const kBetaId = "21111111-2222-4333-8444-555555555555";

class VaultMetadataStoreEncodingTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Builds a new store and a new keychain wrapper over the same MemoryKeychain. Two stores made
    // here share the stored items but nothing either has remembered, so a second one can play
    // another writer.
    std::unique_ptr<VaultMetadataStore> storeOver() const
    {
        return std::make_unique<VaultMetadataStore>(
            std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, KeychainSyncPolicy{[] { return false; }}),
            [](const MetadataRecordProblem&) {});
    }

    // Must stay declared before the store: members are initialised in declaration order, and
    // storeOver() copies this pointer.
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::unique_ptr<VaultMetadataStore> store = storeOver();
};

TEST_F(VaultMetadataStoreEncodingTest, EverySaveWritesTheWholeListAsItNowIsNeverARememberedText)
{
    // One visible name in two encodings: the composed form ends in the UTF-8 bytes c3 a9, the
    // decomposed one in a plain e followed by cc 81.
    const QString composed = QStringLiteral("caf\u00e9");
    const QString decomposed = QStringLiteral("cafe\u0301");
    // A precondition of the third step: if equality told the two forms apart, that step would
    // prove nothing about changes equality overlooks.
    ASSERT_EQ(record(kAlpha, composed, at(1)), record(kAlpha, decomposed, at(1)))
        << "the two forms are one name to the record's own equality";

    // The steps run in order on one store, so each save after the first meets whatever the store
    // kept from the step before it.
    struct Step {
        const char* name;
        QList<PasswordMetadata> saved;
        QByteArray expected;
    };
    // Takes the name and date of the step before it, which leaves the flag as the only difference
    // a remembered text could miss.
    PasswordMetadata noCli = record(kAlpha, decomposed, at(1));
    noCli.isCliEnabled = false;
    const std::vector<Step> steps = {
        {"a first save",
         {record(kAlpha, composed, at(1))},
         "[" + text(kAlphaId, "caf\xc3\xa9", "2025-03-01T01:00:00Z") + "]"},
        {"a second record, the first one unchanged",
         {record(kAlpha, composed, at(1)), record(kBeta, "beta", at(2))},
         "[" + text(kBetaId, "beta", "2025-03-01T02:00:00Z") + "," +
             text(kAlphaId, "caf\xc3\xa9", "2025-03-01T01:00:00Z") + "]"},
        {"the same name in its decomposed form, nothing else changed",
         {record(kAlpha, decomposed, at(1)), record(kBeta, "beta", at(2))},
         "[" + text(kBetaId, "beta", "2025-03-01T02:00:00Z") + "," +
             text(kAlphaId, "cafe\xcc\x81", "2025-03-01T01:00:00Z") + "]"},
        {"a flag switched without a new date",
         {noCli, record(kBeta, "beta", at(2))},
         "[" + text(kBetaId, "beta", "2025-03-01T02:00:00Z") + "," +
             text(kAlphaId, "cafe\xcc\x81", "2025-03-01T01:00:00Z", false) + "]"},
        {"a fraction of a second later: the same text",
         {noCli, record(kBeta, "beta", at(2).addMSecs(250))},
         "[" + text(kBetaId, "beta", "2025-03-01T02:00:00Z") + "," +
             text(kAlphaId, "cafe\xcc\x81", "2025-03-01T01:00:00Z", false) + "]"},
        {"an empty list", {}, "[]"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        store->writePasswords(step.saved);
        EXPECT_EQ(stored(*keychain, VaultMetadataStore::kPasswordsKey), step.expected);
    }

    // Each record is a row of its own, read back here in name order; a merge-save writes the new
    // record beside the stored ones.
    store->writePasswords({record(kAlpha, "alpha", at(1))});
    // The quote and the newline make the writer escape the name. Alpha is not passed here, so its
    // place in the result comes from the merge with the stored list.
    store->savePasswords({record(kBeta, "Beta \"quoted\"\n", at(2))});
    EXPECT_EQ(stored(*keychain, VaultMetadataStore::kPasswordsKey),
              "[" + text(kAlphaId, "alpha", "2025-03-01T01:00:00Z") + "," +
                  text(kBetaId, "Beta \\\"quoted\\\"\\n", "2025-03-01T02:00:00Z") + "]");
    store->savePasswordTombstones({{kAlpha, at(3)}});
    EXPECT_EQ(stored(*keychain, VaultMetadataStore::kPasswordTombstonesKey),
              QByteArray(R"([{"deletedAt":"2025-03-01T03:00:00Z","id":"11111111-2222-4333-8444-555555555555"}])"));
}

TEST_F(VaultMetadataStoreEncodingTest, ALoadAfterASaveGivesWhatTheStoredBytesDecodeTo)
{
    PasswordMetadata saved = record(kAlpha, "alpha", at(1).addMSecs(750));
    // Two spellings of one tag, which are expected to come back as the single tag "prod".
    saved.environments = {QStringLiteral("prod"), QStringLiteral("PROD")};
    store->savePasswords({saved});

    const QList<PasswordMetadata> loaded = store->loadPasswords();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].modifiedAt, at(1)) << "the fraction of a second is not stored";
    // Checked apart from the value, because QDateTime equality compares moments and would accept
    // the same moment in another time zone.
    EXPECT_EQ(loaded[0].modifiedAt.timeSpec(), Qt::UTC);
    EXPECT_EQ(loaded[0].environments, QStringList{"prod"}) << "tags read back normalised";
    EXPECT_EQ(storeOver()->loadPasswords(), loaded) << "the same as a store that never saw the save";
}

TEST_F(VaultMetadataStoreEncodingTest, AnotherWritersListIsReadAndMergedNeverTheOneRemembered)
{
    // Gives this store a list to remember. The other writer's version differs in content but not
    // in length: "alpha" and "ALPHA" are five letters, and only the hour digits of the date
    // change.
    store->savePasswords({record(kAlpha, "alpha", at(1))});
    // Another writer renames the record to a name of the same length, later.
    storeOver()->savePasswords({record(kAlpha, "ALPHA", at(2))});

    const QList<PasswordMetadata> loaded = store->loadPasswords();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].name, "ALPHA");
    // The merge has to start from the other writer's list. Starting from the remembered one would
    // bring back "alpha" with its 01:00 date.
    store->savePasswords({record(kBeta, "beta", at(3))});
    EXPECT_EQ(stored(*keychain, VaultMetadataStore::kPasswordsKey),
              "[" + text(kAlphaId, "ALPHA", "2025-03-01T02:00:00Z") + "," +
                  text(kBetaId, "beta", "2025-03-01T03:00:00Z") + "]");
}

TEST_F(VaultMetadataStoreEncodingTest, AFailedSaveIsReportedAndTheStoredListStaysAsItWas)
{
    store->savePasswords({record(kAlpha, "alpha", at(1))});
    const QByteArray before = "[" + text(kAlphaId, "alpha", "2025-03-01T01:00:00Z") + "]";
    ASSERT_EQ(stored(*keychain, VaultMetadataStore::kPasswordsKey), before);

    // The list already exists in this keychain, and the save is expected to reach an update there
    // and pass its status on as a KeychainError.
    keychain->failOn(KeychainOperation::update, KeychainNamespace::dataProtection, errSecIO);
    try {
        store->savePasswords({record(kBeta, "beta", at(2))});
        FAIL() << "expected a KeychainError";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error, KeychainError::unknown(errSecIO));
    }
    // Cleared before the checks and the second attempt, which would otherwise still run with the
    // scripted failure.
    keychain->clearFaults();
    EXPECT_EQ(stored(*keychain, VaultMetadataStore::kPasswordsKey), before);
    const QList<PasswordMetadata> loaded = store->loadPasswords();
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].id, kAlpha) << "the record of the failed save is not listed";

    // Saves the very record that failed before. Had the store remembered it as written, this save
    // could leave it out of the stored list.
    store->savePasswords({record(kBeta, "beta", at(2))});
    EXPECT_EQ(stored(*keychain, VaultMetadataStore::kPasswordsKey),
              "[" + text(kAlphaId, "alpha", "2025-03-01T01:00:00Z") + "," +
                  text(kBetaId, "beta", "2025-03-01T02:00:00Z") + "]");
}

} // namespace
