/*
 * Checks how AccountMetadataStore merges the keychain copies of account records and deletion
 * tombstones, how it stores folders, and how read failures surface as MetadataLoadError. Tests
 * write encoded lists straight into a chosen copy or go through the save methods, then compare the
 * loaded result, often as a list of issuers. The sync switch decides which copy is read first, and
 * so the order and the winner of ties, and which copies are write targets. Saving metadata loads
 * and merges first, so a failed load also stops the save.
 */
#include "AuthenticatorData/AccountMetadataStore.h"
#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/MetadataLoadError.h"

#include "AccountTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::AccountStoreFixture;
using testing::utc;
using Copy = AccountStoreFixture::Copy;

const QString kMetadata = QString::fromLatin1(AccountMetadataStore::kMetadataKey);
const QString kTombstones = QString::fromLatin1(AccountMetadataStore::kTombstonesKey);
const QString kFolders = QString::fromLatin1(AccountMetadataStore::kFoldersKey);

// Builds a record that differs by issuer, last use and id. The default id is evaluated at each
// call, so records made without one never share an id; pass the id to make two versions of the
// same account.
AccountMetadata record(const char* issuer, const QDateTime& lastUsed, QUuid id = QUuid::createUuid())
{
    AccountMetadata metadata =
        AccountMetadata::fromAccount(testing::makeAccount(QString::fromLatin1(issuer), "me", "k"));
    metadata.id = id;
    metadata.lastUsed = lastUsed;
    return metadata;
}

// Keeps the list order, so a comparison checks both which version of a record won and where it
// stands.
QStringList issuers(const QList<AccountMetadata>& records)
{
    QStringList names;
    for (const AccountMetadata& entry : records)
        names.append(entry.issuer);
    return names;
}

class AccountMetadataStoreTest : public AccountStoreFixture {
protected:
    // The tests rely on t1 being earlier than t2.
    const QDateTime t1 = utc(2025, 1, 1, 9);
    const QDateTime t2 = utc(2025, 1, 2, 9);

    // Bypasses the store, so nothing is merged. The blob is indented, which lets a test tell it
    // from a compact repair.
    void putList(Copy copy, const QList<AccountMetadata>& records)
    {
        put(copy, kMetadata, AccountMetadata::encodeList(records, QJsonDocument::Indented));
    }
    void putTombstones(Copy copy, const QList<AccountDeletionTombstone>& tombstones)
    {
        put(copy, kTombstones, AccountDeletionTombstone::encodeList(tombstones, QJsonDocument::Indented));
    }

    // Returns the MetadataLoadError the call throws. Without one it returns a decodeFailed error,
    // which some tests expect, so it is the recorded failure that makes the test fail.
    MetadataLoadError loadError(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const MetadataLoadError& error) {
            return error;
        }
        ADD_FAILURE() << "no MetadataLoadError";
        return MetadataLoadError::decodeFailed(QString());
    }
};

TEST_F(AccountMetadataStoreTest, TheCopyUsedLastWinsAndCopiesThatBothHoldDataStayAsTheyAre)
{
    const QUuid a = QUuid::createUuid();
    const QUuid c = QUuid::createUuid();
    // A was used later on this device; C was used later in the synchronisable copy; D ties.
    const QUuid d = QUuid::createUuid();
    putList(Copy::synchronizable, {record("A-cloud", t1, a), record("C-cloud", t2, c), record("D-cloud", t1, d)});
    putList(Copy::deviceOnly,
            {record("A-local", t2, a), record("B", t1), record("C-local", t1, c), record("D-local", t1, d)});
    keychain->clearCalls();

    // Whichever copy is read first, the later record of each id wins; a tie keeps the first read.
    syncOn = true;
    // The synchronizable list sets the order A, C, D, and B, known to the device alone, follows.
    // Winners take the place of the first read: A-local has t2 against t1, C-cloud has t2 against
    // t1, and D ties at t1, so the cloud version stays.
    EXPECT_EQ(issuers(metadataStore->loadMetadata()), (QStringList{"A-local", "C-cloud", "D-cloud", "B"}));
    // The copies differ, but both hold data, so a load writes nothing back.
    EXPECT_EQ(writeCalls(), 0);

    syncOn = false;
    // Now the device-only list sets the order A, B, C, D. C-cloud still wins by date, while the
    // tie on D goes to the local version.
    EXPECT_EQ(issuers(metadataStore->loadMetadata()), (QStringList{"A-local", "B", "C-cloud", "D-local"}));
    EXPECT_EQ(writeCalls(), 0);
    EXPECT_EQ(logger.lines.count(QStringLiteral("Loaded metadata from Keychain")), 2);
}

TEST_F(AccountMetadataStoreTest, ANewerDeviceOnlyEditSurvivesTheNextSave)
{
    syncOn = true;
    const QUuid a = QUuid::createUuid();
    putList(Copy::synchronizable, {record("A-old", t1, a)});
    putList(Copy::deviceOnly, {record("A-new", t2, a)});
    // The save passes B alone. It has to merge both copies first, where A-new at t2 beats A-old at
    // t1; starting from the synchronizable copy alone would overwrite the newer device-only edit
    // with A-old.
    metadataStore->saveMetadata({record("B", t1)});
    syncOn = false;
    EXPECT_EQ(issuers(metadataStore->loadMetadata()), (QStringList{"A-new", "B"}));
    syncOn = true;
    EXPECT_EQ(issuers(metadataStore->loadMetadata()), (QStringList{"A-new", "B"}));
}

TEST_F(AccountMetadataStoreTest, AWriteTargetWithoutTheBlobIsRepairedCompactly)
{
    syncOn = true;
    putList(Copy::deviceOnly, {record("A", t1), record("B", t1)});
    EXPECT_EQ(issuers(metadataStore->loadMetadata()), (QStringList{"A", "B"}));

    const std::optional<QByteArray> repaired = stored(Copy::synchronizable, kMetadata);
    ASSERT_TRUE(repaired);
    // The seeded blob is indented, so a blob without line breaks shows that the repair encoded the
    // list anew and did not copy the bytes.
    EXPECT_FALSE(repaired->contains('\n'));
    EXPECT_EQ(issuers(AccountMetadata::decodeList(*repaired)), (QStringList{"A", "B"}));

    // With sync off only the device-only copy is a write target: it alone is repaired.
    syncOn = false;
    keychain->clearCalls();
    putList(Copy::synchronizable, {record("C", t1)});
    keychain->remove(AccountKeychainStore::baseQuery(kMetadata, false, true));
    // Clears the calls again so that the removal above stays out of the write count.
    keychain->clearCalls();
    EXPECT_EQ(issuers(metadataStore->loadMetadata()), (QStringList{"C"}));
    EXPECT_EQ(writeCalls(), 1);
    EXPECT_TRUE(stored(Copy::deviceOnly, kMetadata));
}

TEST_F(AccountMetadataStoreTest, TombstonesHideRecordsUpToAndIncludingTheirDate)
{
    const QUuid a = QUuid::createUuid();
    putTombstones(Copy::deviceOnly, {{a, t1}});
    putList(Copy::deviceOnly, {record("A", t1, a), record("B", t1)});
    // A was last used exactly at its tombstone's date, and equality still hides it.
    EXPECT_EQ(issuers(metadataStore->loadMetadata()), (QStringList{"B"}));

    // One second past the tombstone is enough to bring A back, although the tombstone is still
    // stored.
    putList(Copy::deviceOnly, {record("A", t1.addSecs(1), a), record("B", t1)});
    EXPECT_EQ(issuers(metadataStore->loadMetadata()), (QStringList{"A", "B"}));
}

TEST_F(AccountMetadataStoreTest, SavesMergeIntoTheStoredListAndNeverRemove)
{
    const AccountMetadata a = record("A", t1);
    AccountMetadata b = record("B", t1);
    metadataStore->saveMetadata({a, b});
    metadataStore->saveMetadata({record("C", t1)});
    EXPECT_EQ(issuers(metadataStore->loadMetadata()), (QStringList{"A", "B", "C"}));

    b.issuer = QStringLiteral("B'");
    // The changed record has the same id and the same date as the stored one. On a save the
    // incoming record wins such a tie, and it keeps its place between A and C.
    metadataStore->saveMetadata({b});
    EXPECT_EQ(issuers(metadataStore->loadMetadata()), (QStringList{"A", "B'", "C"}));
    EXPECT_TRUE(stored(Copy::deviceOnly, kMetadata)->contains('\n')) << "saves are pretty-printed";
    EXPECT_TRUE(logger.lines.contains(QStringLiteral("Saved metadata to Keychain")));

    // A record its tombstone outdates is left out without failing the save.
    const AccountMetadata deleted = record("D", t1);
    metadataStore->saveTombstones({{deleted.id, t2}});
    EXPECT_NO_THROW(metadataStore->saveMetadata({deleted}));
    // Reads the stored blob directly, because loadMetadata would hide D behind its tombstone even
    // if the save had written it.
    EXPECT_EQ(issuers(AccountMetadata::decodeList(*stored(Copy::deviceOnly, kMetadata))),
              (QStringList{"A", "B'", "C"}));
}

TEST_F(AccountMetadataStoreTest, TombstoneCopiesMergeToTheLaterDateAndTheStaleCopyIsRewritten)
{
    syncOn = true;
    const QUuid x = QUuid::createUuid();
    const QUuid y = QUuid::createUuid();
    putTombstones(Copy::synchronizable, {{x, t2}, {y, t1}});
    putTombstones(Copy::deviceOnly, {{x, t1}});

    const QList<AccountDeletionTombstone> merged = metadataStore->loadTombstones();
    // For x the later date t2 wins, and y is found in one copy alone. The result runs from the
    // earlier date to the later.
    EXPECT_EQ(merged, (QList<AccountDeletionTombstone>{{y, t1}, {x, t2}}));
    // The device-only copy had an old date for x and lacked y. Unlike metadata, a tombstone copy
    // that holds data is still rewritten when it falls behind the merge.
    EXPECT_EQ(AccountDeletionTombstone::decodeList(*stored(Copy::deviceOnly, kTombstones)), merged);

    // Saving merges too, keeping the later date per id.
    // (Tombstones of equal dates come in no fixed order.)
    metadataStore->saveTombstones({{x, t1}, {y, t2}});
    QHash<QUuid, QDateTime> dates;
    for (const AccountDeletionTombstone& tombstone : metadataStore->loadTombstones())
        dates.insert(tombstone.id, tombstone.deletedAt);
    EXPECT_EQ(dates, (QHash<QUuid, QDateTime>{{x, t2}, {y, t2}}));
}

TEST_F(AccountMetadataStoreTest, MergeAccountTombstonesKeepsTheStrictlyLaterDate)
{
    const QUuid x = QUuid::createUuid();
    const QUuid y = QUuid::createUuid();
    const QList<AccountDeletionTombstone> merged =
        AccountMetadataStore::mergeAccountTombstones({{x, t1}, {y, t1}}, {{x, t2}, {y, t1}});
    EXPECT_EQ(merged, (QList<AccountDeletionTombstone>{{y, t1}, {x, t2}}));
}

TEST_F(AccountMetadataStoreTest, FoldersAreNormalisedAndReplacedNotMerged)
{
    EXPECT_TRUE(metadataStore->loadFolders().isEmpty());
    EXPECT_TRUE(logger.lines.isEmpty()) << "a missing folder item logs nothing";

    // " a " is trimmed and then falls together with "a", and "B/ c" is trimmed within the path to
    // "B/c". The result ignores case in its order, since plain character order would put "B/c"
    // first.
    metadataStore->saveFolders(
        {QStringLiteral("b"), QStringLiteral(" a "), QStringLiteral("a"), QStringLiteral("B/ c")});
    EXPECT_EQ(metadataStore->loadFolders(), (QStringList{"a", "b", "B/c"}));
    metadataStore->saveFolders({QStringLiteral("z")});
    EXPECT_EQ(metadataStore->loadFolders(), QStringList{"z"});
    EXPECT_TRUE(logger.lines.contains(QStringLiteral("Saved account folders to Keychain")));
    EXPECT_TRUE(logger.lines.contains(QStringLiteral("Loaded account folders from Keychain")));

    // Valid JSON, but a number where a folder name belongs: the load must fail and not skip the
    // entry.
    put(Copy::deviceOnly, kFolders, "[1]");
    EXPECT_EQ(loadError([&] { metadataStore->loadFolders(); }).code(), MetadataLoadErrorCode::decodeFailed);
}

TEST_F(AccountMetadataStoreTest, LoadFailuresBecomeMetadataLoadErrors)
{
    // One copy refused for the entitlement and the other empty.
    syncOn = true;
    fail(KeychainOperation::copyMatching, Copy::synchronizable, errSecMissingEntitlement);
    // The device-only copy is merely absent, yet the refusal of the other must be reported and not
    // passed off as an empty list.
    MetadataLoadError refused = loadError([&] { metadataStore->loadMetadata(); });
    EXPECT_EQ(refused, MetadataLoadError::keychainUnavailable(errSecMissingEntitlement));
    EXPECT_EQ(refused.message(), QStringLiteral("This program is not allowed to use the vault's keychain: run the "
                                                "Kestrow installed for this user."));

    keychain->clearFaults();
    fail(KeychainOperation::copyMatching, Copy::deviceOnly, errSecInteractionNotAllowed);
    EXPECT_EQ(loadError([&] { metadataStore->loadTombstones(); }),
              MetadataLoadError::keychainUnavailable(errSecInteractionNotAllowed));
}

TEST_F(AccountMetadataStoreTest, AnUndecodableCopyFailsTheLoadAndNothingIsRewritten)
{
    syncOn = true;
    putList(Copy::deviceOnly, {record("A", t1)});
    put(Copy::synchronizable, kMetadata, "[{\"id\": \"not-a-uuid\"}]");
    keychain->clearCalls();

    // The device-only copy decodes well, but returning its records alone would hide that the other
    // copy could not be read, and a save built on them could overwrite it.
    const MetadataLoadError error = loadError([&] { metadataStore->loadMetadata(); });
    EXPECT_EQ(error.code(), MetadataLoadErrorCode::decodeFailed);
    EXPECT_TRUE(error.message().startsWith(QStringLiteral("Kestrow could not decode the keychain metadata: ")));

    // A save whose load fails writes nothing.
    EXPECT_THROW(metadataStore->saveMetadata({record("B", t1)}), MetadataLoadError);
    // The calls were cleared before the load, so this covers both the failed load and the failed
    // save.
    EXPECT_EQ(writeCalls(), 0);
    EXPECT_EQ(*stored(Copy::synchronizable, kMetadata), QByteArray("[{\"id\": \"not-a-uuid\"}]"));
}

TEST_F(AccountMetadataStoreTest, AFailedRepairNeverFailsTheLoad)
{
    syncOn = true;
    putList(Copy::deviceOnly, {record("A", t1)});
    // The synchronizable copy is missing, so the load tries to repair it and the add fails. The
    // records were already read, so they are returned all the same.
    fail(KeychainOperation::add, Copy::synchronizable, errSecInteractionNotAllowed);
    EXPECT_EQ(issuers(metadataStore->loadMetadata()), QStringList{"A"});
    // The add fault is still planted; this one makes the file keychain's transaction fail as well,
    // and the load must survive that too.
    keychain->failOn(KeychainOperation::transaction, KeychainNamespace::file, errSecIO);
    EXPECT_EQ(issuers(metadataStore->loadMetadata()), QStringList{"A"});
}

} // namespace
} // namespace kestrow
