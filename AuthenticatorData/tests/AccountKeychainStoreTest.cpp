/*
 * Drives an AccountKeychainStore over an in-memory keychain and checks which copies of an item it
 * writes, reads, repairs and removes. A test seeds copies with put, plants statuses with fail,
 * runs the store, then inspects single copies with stored or the recorded call list. The sync
 * switch, the planted faults and the call list are shared fixture state: they must be set before
 * the call they should affect, and cleared between phases of one test. Thrown errors are mostly
 * compared through codeOf.
 */
#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/KeychainSyncSettings.h"

#include "AccountTestSupport.h"

#include "platform/SettingsStore.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::AccountStoreFixture;
using Copy = AccountStoreFixture::Copy;

const QString kKey = QStringLiteral("account_metadata");

// Runs the call and returns the code of the KeychainError it throws, copying the status out when
// asked. If nothing is thrown it records a failure and returns duplicateEntry, a code no test here
// expects, so the caller's comparison fails too. Other exception types pass through.
KeychainErrorCode codeOf(const std::function<void()>& call, OSStatus* status = nullptr)
{
    try {
        call();
    } catch (const KeychainError& error) {
        if (status)
            *status = error.status();
        return error.code();
    }
    ADD_FAILURE() << "no KeychainError";
    return KeychainErrorCode::duplicateEntry;
}

class AccountKeychainStoreTest : public AccountStoreFixture {};

TEST_F(AccountKeychainStoreTest, SavesTheCopiesTheSwitchAsksFor)
{
    store->save("off", kKey);
    EXPECT_EQ(stored(Copy::deviceOnly, kKey), QByteArray("off"));
    EXPECT_FALSE(stored(Copy::synchronizable, kKey));

    // The same key is saved again, so the device-only copy must change from "off" to "on" while
    // the synchronizable copy is created.
    syncOn = true;
    store->save("on", kKey);
    EXPECT_EQ(stored(Copy::deviceOnly, kKey), QByteArray("on"));
    EXPECT_EQ(stored(Copy::synchronizable, kKey), QByteArray("on"));
    for (const KeychainItem& item : keychain->items()) {
        EXPECT_EQ(item.accessible, KeychainAccessibility::whenUnlocked);
        EXPECT_TRUE(item.identity.accessGroup.isEmpty());
    }
}

TEST_F(AccountKeychainStoreTest, AnExistingItemIsUpdatedInPlace)
{
    store->save("first", kKey);
    // Drops the first save's calls, so the list below holds the second save alone.
    keychain->clearCalls();
    store->save("second", kKey);
    const std::vector<MemoryKeychain::Call> calls = keychain->calls();
    // The store tries the add first and updates after a duplicate, with no lookup before it, hence
    // exactly two calls. The assertion is fatal because the indexing below needs both entries.
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].operation, KeychainOperation::add);
    EXPECT_EQ(calls[0].status, errSecDuplicateItem);
    EXPECT_EQ(calls[1].operation, KeychainOperation::update);
    EXPECT_EQ(calls[1].status, errSecSuccess);
    EXPECT_EQ(store->load(kKey), QByteArray("second"));
}

TEST_F(AccountKeychainStoreTest, ADuplicateTheUpdateCannotFindIsClearedAndAddedAgain)
{
    // The add reports a duplicate and the update finds nothing: the legacy device-only item is
    // removed and the add repeated. A device-only copy that still collides counts as written.
    fail(KeychainOperation::add, Copy::deviceOnly, errSecDuplicateItem);
    fail(KeychainOperation::update, Copy::deviceOnly, errSecItemNotFound);
    EXPECT_NO_THROW(store->save("data", kKey));
    bool removedLegacy = false;
    // The removal is recognised by its query, which must equal baseQuery with both flags false;
    // removing another copy would not count.
    for (const MemoryKeychain::Call& call : keychain->calls())
        removedLegacy = removedLegacy || (call.operation == KeychainOperation::remove &&
                                          call.query == AccountKeychainStore::baseQuery(kKey, false, false));
    EXPECT_TRUE(removedLegacy);

    // A synchronizable copy that still collides fails with the duplicate status.
    keychain->clearFaults();
    syncOn = true;
    fail(KeychainOperation::add, Copy::synchronizable, errSecDuplicateItem);
    fail(KeychainOperation::update, Copy::synchronizable, errSecItemNotFound);
    // While this object lives, a failed synchronizable write fails the save, so it has to exist
    // before the call below. WriteOutcomesFoldByTheRequireFlag shows a refused synchronizable
    // write being tolerated without it.
    KeychainSyncSettings::RequiredSynchronizableWrites required;
    OSStatus status = 0;
    EXPECT_EQ(codeOf([&] { store->save("data", kKey); }, &status), KeychainErrorCode::unknown);
    EXPECT_EQ(status, errSecDuplicateItem);
}

TEST_F(AccountKeychainStoreTest, AMissingEntitlementSendsDeviceOnlyCopiesToTheFileKeychain)
{
    fail(KeychainOperation::add, Copy::deviceOnly, errSecMissingEntitlement);
    // Reads are refused as well as adds, so load has to get past the refusal, not just past an
    // absent item, to reach the legacy copy.
    fail(KeychainOperation::copyMatching, Copy::deviceOnly, errSecMissingEntitlement);
    store->save("fallback", kKey);
    EXPECT_EQ(stored(Copy::legacy, kKey), QByteArray("fallback"));
    EXPECT_EQ(store->load(kKey), QByteArray("fallback"));
}

TEST_F(AccountKeychainStoreTest, LoadsRepairTheMissingCopy)
{
    // Sync off, only the synchronizable copy: copied down, nothing written up.
    put(Copy::synchronizable, kKey, "from-icloud");
    EXPECT_EQ(store->load(kKey), QByteArray("from-icloud"));
    EXPECT_EQ(stored(Copy::deviceOnly, kKey), QByteArray("from-icloud"));

    // Sync on, only the device-only copy: pushed up.
    const QString other = QStringLiteral("other");
    // A separate key is needed because the load above has already left kKey with both copies.
    put(Copy::deviceOnly, other, "local");
    syncOn = true;
    EXPECT_EQ(store->load(other), QByteArray("local"));
    EXPECT_EQ(stored(Copy::synchronizable, other), QByteArray("local"));
}

TEST_F(AccountKeychainStoreTest, ARefusedSynchronizableCopyIsNeitherReadNorWritten)
{
    syncOn = true;
    fail(KeychainOperation::copyMatching, Copy::synchronizable, errSecMissingEntitlement);

    // Nothing stored at all: the refusal is the answer, not "not found".
    OSStatus status = 0;
    EXPECT_EQ(codeOf([&] { store->load(kKey); }, &status), KeychainErrorCode::unknown);
    EXPECT_EQ(status, errSecMissingEntitlement);
    EXPECT_EQ(codeOf([&] { store->loadCandidates(kKey); }, &status), KeychainErrorCode::unknown);
    EXPECT_EQ(status, errSecMissingEntitlement);

    put(Copy::deviceOnly, kKey, "local");
    keychain->clearCalls();
    EXPECT_EQ(store->load(kKey), QByteArray("local"));
    // Sync is on and the synchronizable copy is missing, which would normally cause a repair. The
    // fault covers reads alone, so a repair could have succeeded; zero writes shows that the
    // refused read suppresses it.
    EXPECT_EQ(writeCalls(), 0);

    const QList<KeychainDataCandidate> candidates = store->loadCandidates(kKey);
    ASSERT_EQ(candidates.size(), 2);
    // The values are: whether the copy is synchronizable, its data, whether the read was not
    // refused, and whether the current switch makes it a write target. With sync on the
    // synchronizable copy comes first.
    EXPECT_EQ(candidates[0], (KeychainDataCandidate{true, std::nullopt, false, true}));
    EXPECT_EQ(candidates[1], (KeychainDataCandidate{false, QByteArray("local"), true, true}));
}

TEST_F(AccountKeychainStoreTest, AbsenceIsItemNotFound)
{
    // Written out instead of using codeOf because the message is checked too.
    try {
        store->load(kKey);
        FAIL();
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.code(), KeychainErrorCode::itemNotFound);
        EXPECT_EQ(error.message(), QStringLiteral("Keychain item not found"));
    }
    const QList<KeychainDataCandidate> candidates = store->loadCandidates(kKey);
    // With sync off the order is reversed and the synchronizable copy is no write target. An
    // absent copy still has true as its third value, unlike a refused one.
    EXPECT_EQ(candidates,
              (QList<KeychainDataCandidate>{{false, std::nullopt, true, true}, {true, std::nullopt, true, false}}));
    EXPECT_NO_THROW(store->remove(kKey));
}

TEST_F(AccountKeychainStoreTest, ReadFailuresOtherThanAbsenceSurface)
{
    // A match without data is unexpected data; another status is passed on with its number.
    fail(KeychainOperation::copyMatching, Copy::deviceOnly, errSecSuccess, 1);
    // The keychain is empty, so the planted success stands for a match that brings no data. It
    // must be taken neither for absence nor for an empty value.
    EXPECT_EQ(codeOf([&] { store->load(kKey); }), KeychainErrorCode::unexpectedData);

    keychain->clearFaults();
    fail(KeychainOperation::copyMatching, Copy::deviceOnly, errSecInteractionNotAllowed);
    OSStatus status = 0;
    EXPECT_EQ(codeOf([&] { store->load(kKey); }, &status), KeychainErrorCode::unknown);
    EXPECT_EQ(status, errSecInteractionNotAllowed);
}

TEST_F(AccountKeychainStoreTest, RemoveTriesEveryCopyAndReportsTheFirstFailure)
{
    syncOn = true;
    store->save("data", kKey);
    put(Copy::legacy, kKey, "old");
    // One of the three removals fails. The other two copies must still be gone afterwards, so the
    // error may be thrown only once each copy has been tried.
    fail(KeychainOperation::remove, Copy::synchronizable, errSecInteractionNotAllowed);
    OSStatus status = 0;
    EXPECT_EQ(codeOf([&] { store->remove(kKey); }, &status), KeychainErrorCode::unknown);
    EXPECT_EQ(status, errSecInteractionNotAllowed);
    EXPECT_FALSE(stored(Copy::deviceOnly, kKey));
    EXPECT_FALSE(stored(Copy::legacy, kKey));
    EXPECT_TRUE(stored(Copy::synchronizable, kKey));
}

TEST_F(AccountKeychainStoreTest, WriteOutcomesFoldByTheRequireFlag)
{
    syncOn = true;
    // A row gives the status planted on each add, with 0 for no fault, and the status save must
    // throw, with nullopt for none. A refused synchronizable write is tolerated only if the
    // device-only write succeeds: in "both failed" the flag is off, yet the synchronizable status
    // is thrown.
    struct Case {
        const char* name;
        OSStatus synchronizable;
        OSStatus deviceOnly;
        bool require;
        std::optional<OSStatus> failure;
    } const cases[] = {
        {"both written", 0, 0, false, std::nullopt},
        {"iCloud refused, tolerated", errSecMissingEntitlement, 0, false, std::nullopt},
        {"iCloud refused, required", errSecMissingEntitlement, 0, true, errSecMissingEntitlement},
        {"device-only failed", 0, errSecInteractionNotAllowed, false, errSecInteractionNotAllowed},
        {"device-only failed, required", 0, errSecInteractionNotAllowed, true, errSecInteractionNotAllowed},
        {"both failed", errSecMissingEntitlement, errSecInteractionNotAllowed, false, errSecMissingEntitlement},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keychain->clearFaults();
        if (c.synchronizable != 0)
            fail(KeychainOperation::add, Copy::synchronizable, c.synchronizable);
        if (c.deviceOnly != 0) {
            fail(KeychainOperation::add, Copy::deviceOnly, c.deviceOnly);
            // The file keychain must fail as well, or a fallback to it could turn the row's
            // device-only failure into a success.
            fail(KeychainOperation::add, Copy::legacy, c.deviceOnly);
        }
        // The row's name serves as the key, so an item left by an earlier row cannot turn this add
        // into a duplicate.
        const auto save = [&] { store->save("x", QString::fromLatin1(c.name)); };
        std::optional<OSStatus> failure;
        try {
            if (c.require)
                KeychainSyncSettings::withRequiredSynchronizableWrites(save);
            else
                save();
        } catch (const KeychainError& error) {
            failure = error.status();
        }
        EXPECT_EQ(failure, c.failure);
    }
}

TEST_F(AccountKeychainStoreTest, TheSwitchIsAskedAtEveryCallAndScopedOverridesWin)
{
    SettingsStore settings(home.path() + QStringLiteral("/defaults.conf"), SettingsStore::ReadMode::cached);
    auto shared = std::make_shared<SettingsStore>(settings.filePath(), SettingsStore::ReadMode::cached);
    // Shares the fixture's keychain, so stored still works, but takes its switch from the settings
    // and not from syncOn.
    AccountKeychainStore production(keychain, KeychainSyncSettings::policy(shared));

    production.save("absent-key-means-off", kKey);
    EXPECT_FALSE(stored(Copy::synchronizable, kKey));

    shared->setValue(QString::fromLatin1(KeychainSyncSettings::defaultsKey), true);
    // The setting now says on, but the override holds while the lambda runs. Once it returns, the
    // same store follows the setting again, as the last save shows.
    KeychainSyncSettings::withSyncEnabled(false, [&] { production.save("scoped-off", kKey); });
    EXPECT_FALSE(stored(Copy::synchronizable, kKey));
    EXPECT_EQ(stored(Copy::deviceOnly, kKey), QByteArray("scoped-off"));

    production.save("stored-on", kKey);
    EXPECT_EQ(stored(Copy::synchronizable, kKey), QByteArray("stored-on"));
}

TEST_F(AccountKeychainStoreTest, SecretsAreKeyedByTheUpperCaseUuid)
{
    const QUuid id(QStringLiteral("{a1b2c3d4-e5f6-4789-8abc-def012345678}"));
    store->saveSecret("seed", id);
    // The id is given in lower case with braces, and the key must have neither: "{a1b2c3d4-...}"
    // becomes "A1B2C3D4-...".
    EXPECT_EQ(stored(Copy::deviceOnly, QStringLiteral("A1B2C3D4-E5F6-4789-8ABC-DEF012345678")), QByteArray("seed"));
    EXPECT_EQ(store->loadSecret(id), QByteArray("seed"));

    // The device-only read never repairs and ignores the synchronizable copy.
    const QUuid cloudOnly = QUuid::createUuid();
    put(Copy::synchronizable, AccountKeychainStore::secretKey(cloudOnly), "cloud");
    keychain->clearCalls();
    // A missing device-only secret gives an empty result instead of the KeychainError that
    // loadSecret throws. The legacy copy put below does count as device-only.
    EXPECT_FALSE(store->loadDeviceOnlySecret(cloudOnly));
    EXPECT_EQ(writeCalls(), 0);
    put(Copy::legacy, AccountKeychainStore::secretKey(cloudOnly), "legacy");
    EXPECT_EQ(store->loadDeviceOnlySecret(cloudOnly), QByteArray("legacy"));

    store->deleteSecret(id);
    EXPECT_EQ(codeOf([&] { store->loadSecret(id); }), KeychainErrorCode::itemNotFound);
}

} // namespace
} // namespace kestrow
