#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/ICloudKeychainSyncEnableError.h"
#include "AuthenticatorData/ICloudKeychainSyncSwitch.h"
#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/SystemICloudIdentitySource.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"

#include "AccountTestSupport.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::makeAccount;
using testing::utc;

const QString kAdvice =
    QStringLiteral("Sign in to iCloud and enable iCloud Keychain in System Settings, then try again.");

// The production wiring: the stores ask the stored switch (or a scope's override) at every call.
class ICloudKeychainSyncSwitchTest : public testing::TempHomeTest {
protected:
    // Members are built in declaration order, and the later ones use the earlier: the store takes
    // the keychain and settings, the metadata store takes the store and logger, the repository
    // takes them all. The repository holds plain pointers to the logger and center, so those two
    // must stay declared before it to outlive it.
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::shared_ptr<SettingsStore> defaults = std::make_shared<SettingsStore>(
        home.path() + QStringLiteral("/defaults.conf"), SettingsStore::ReadMode::cached);
    std::shared_ptr<AccountKeychainStore> store =
        std::make_shared<AccountKeychainStore>(keychain, KeychainSyncSettings::policy(defaults));
    testing::RecordingLogger logger;
    std::shared_ptr<AccountMetadataStore> metadata = std::make_shared<AccountMetadataStore>(store, &logger);
    VaultChangeNotificationCenter center;
    AccountRepository repository{AccountRepository::Collaborators{store, metadata, {}, &logger, &center}};
    std::shared_ptr<testing::FakeICloudIdentitySource> identity = std::make_shared<testing::FakeICloudIdentitySource>();
    // A second part of the data (the vault's, in the application), recording what it saw.
    int vaultRewrites = 0;
    bool vaultSawScopes = false;
    bool vaultFails = false;

    // The returned switch's second step captures the fixture, so the switch must not outlive the
    // test. Faults set on the keychain later still reach both the probe and the stores, since they
    // share the same object.
    ICloudKeychainSyncSwitch makeSwitch(std::shared_ptr<const ICloudIdentitySource> source)
    {
        auto probe = std::make_shared<KeychainSyncProbe>(keychain, std::move(source));
        return ICloudKeychainSyncSwitch(
            defaults, probe, {ICloudKeychainSyncSwitch::accountRewriteStep(store, metadata), [this] {
                                  ++vaultRewrites;
                                  // An override that is not set compares unequal to true, so the
                                  // flag needs both scopes active while the step runs. It is
                                  // recorded before the possible throw below.
                                  vaultSawScopes = KeychainSyncSettings::syncEnabledOverride() == true &&
                                                   KeychainSyncSettings::requireSynchronizableWrites() == true;
                                  if (vaultFails)
                                      throw KeychainError::unknown(errSecIO);
                              }});
    }

    int synchronizableCopies() const
    {
        int count = 0;
        // The service filter keeps the count to the account store's items. Anything else put into
        // the shared keychain, such as the probe's item, is left out.
        for (const KeychainItem& item : keychain->items())
            if (item.identity.synchronizable &&
                item.identity.service == QString::fromLatin1(AccountKeychainStore::kService))
                ++count;
        return count;
    }
    // The optional tells a setting that was never written from one stored as false. EXPECT_FALSE
    // on this result tests for absence, so a stored false would fail it; EXPECT_EQ with false
    // needs the value to be present.
    std::optional<bool> storedSwitch() const
    {
        return defaults->optionalBool(QString::fromLatin1(KeychainSyncSettings::defaultsKey));
    }

    void SetUp() override
    {
        // One account stays and one is added and deleted again, which leaves a single secret. That
        // is why the turn-on test expects 4 copies: 1 secret plus 3 blobs.
        repository.addAccount(makeAccount("GitHub", "dev", "seed-1", utc(2025, 1, 1), QStringLiteral("Work")));
        const Account gone = makeAccount("Gone", "x", "seed-2");
        repository.addAccount(gone);
        repository.deleteAccount(gone.id);
        // A fatal failure here keeps the test body from running, so the later counts can rely on
        // starting from zero.
        ASSERT_EQ(synchronizableCopies(), 0);
    }
};

TEST_F(ICloudKeychainSyncSwitchTest, WithThisPlatformsIdentityTheSwitchCannotBeTurnedOn)
{
    // Uses the real identity source instead of the fake, so the result is the one the application
    // gets on this platform.
    ICloudKeychainSyncSwitch syncSwitch = makeSwitch(std::make_shared<SystemICloudIdentitySource>());
    EXPECT_FALSE(syncSwitch.isEnabled());
    EXPECT_EQ(syncSwitch.availability(), ICloudKeychainSyncAvailability::iCloudAccountUnavailable());
    try {
        syncSwitch.turnOn();
        FAIL() << "turned on without an iCloud account";
    } catch (const ICloudKeychainSyncEnableError& error) {
        EXPECT_EQ(error.code(), ICloudKeychainSyncEnableErrorCode::iCloudAccountUnavailable);
        EXPECT_EQ(error.message(), kAdvice);
    }
    EXPECT_FALSE(storedSwitch());
    EXPECT_EQ(vaultRewrites, 0);
    EXPECT_EQ(synchronizableCopies(), 0);
}

TEST_F(ICloudKeychainSyncSwitchTest, AProbeTheKeychainRefusesKeepsTheSwitchOff)
{
    identity->signIn("identity-1");
    // The fault is set after SetUp has stored its accounts, so it hits only the probe's add. The
    // identity is signed in, which takes the check past the account test and on to the keychain.
    keychain->failOn(KeychainOperation::add, KeychainNamespace::file, errSecInteractionNotAllowed);
    ICloudKeychainSyncSwitch syncSwitch = makeSwitch(identity);
    EXPECT_EQ(syncSwitch.availability(),
              ICloudKeychainSyncAvailability::keychainUnavailable(errSecInteractionNotAllowed));
    try {
        syncSwitch.turnOn();
        FAIL();
    } catch (const ICloudKeychainSyncEnableError& error) {
        EXPECT_EQ(error, ICloudKeychainSyncEnableError::keychainUnavailable(errSecInteractionNotAllowed));
        // The message carries the status as a number, -25308 for errSecInteractionNotAllowed,
        // followed by the same advice as in the missing account case.
        EXPECT_EQ(error.message(),
                  QStringLiteral("iCloud Keychain is not available (Keychain error -25308). ") + kAdvice);
    }
    EXPECT_FALSE(storedSwitch());
    EXPECT_EQ(vaultRewrites, 0);
}

TEST_F(ICloudKeychainSyncSwitchTest, TurningOnRewritesEveryItemWithItsSynchronizableCopy)
{
    identity->signIn("identity-1");
    ICloudKeychainSyncSwitch syncSwitch = makeSwitch(identity);
    EXPECT_EQ(syncSwitch.availability(), ICloudKeychainSyncAvailability::available());
    syncSwitch.turnOn();

    EXPECT_EQ(storedSwitch(), true);
    EXPECT_TRUE(syncSwitch.isEnabled());
    EXPECT_EQ(vaultRewrites, 1);
    EXPECT_TRUE(vaultSawScopes);
    // The secret and the three blobs now each have their synchronizable copy.
    EXPECT_EQ(synchronizableCopies(), 4);
    const QList<KeychainDataCandidate> candidates =
        store->loadCandidates(QString::fromLatin1(AccountMetadataStore::kMetadataKey));
    // Must stop the test on a mismatch, because the next lines index the list. The synchronizable
    // copy is expected first, and it decodes to 1 account since the deleted one is gone.
    ASSERT_EQ(candidates.size(), 2);
    EXPECT_TRUE(candidates[0].synchronizable && candidates[0].data);
    EXPECT_EQ(AccountMetadata::decodeList(*candidates[0].data).size(), 1);

    // Off again: only the switch changes; the copies stay and new writes are device-only.
    syncSwitch.turnOff();
    // Turning off stores an explicit false; it does not remove the setting.
    EXPECT_EQ(storedSwitch(), false);
    EXPECT_EQ(synchronizableCopies(), 4);
    // Adding an account writes a new secret and changes the account list, yet the count stays at
    // 4, so neither write made another synchronizable copy.
    repository.addAccount(makeAccount("Later", "y", "seed-3"));
    EXPECT_EQ(synchronizableCopies(), 4);
}

TEST_F(ICloudKeychainSyncSwitchTest, AnyRewriteFailureLeavesTheStoredSwitchUnchanged)
{
    identity->signIn("identity-1");
    ICloudKeychainSyncSwitch syncSwitch = makeSwitch(identity);

    // The probe's item goes through; the account store's synchronizable copies are refused.
    keychain->injectFault(MemoryKeychain::Fault{KeychainOperation::add,
                                                [](const KeychainQuery& query) {
                                                    // Matching on the service as well lets the probe
                                                    // succeed. The switch counts as available, and the
                                                    // failure comes from the account rewrite step.
                                                    return query.synchronizable &&
                                                           query.service ==
                                                               QString::fromLatin1(AccountKeychainStore::kService);
                                                },
                                                errSecMissingEntitlement, -1});
    try {
        syncSwitch.turnOn();
        FAIL() << "a copy that could not be written was tolerated";
    } catch (const KeychainError& error) {
        // A failed rewrite surfaces as the KeychainError itself with its status, not as the
        // ICloudKeychainSyncEnableError used for an unavailable keychain.
        EXPECT_EQ(error.status(), errSecMissingEntitlement);
    }
    EXPECT_FALSE(storedSwitch());

    keychain->clearFaults();
    // With the faults cleared the account step can finish, so this time the failure comes from the
    // later vault step. Even then, with the account copies already written, the setting must stay
    // absent.
    vaultFails = true;
    EXPECT_THROW(syncSwitch.turnOn(), KeychainError);
    EXPECT_FALSE(storedSwitch());
    EXPECT_FALSE(syncSwitch.isEnabled());
    EXPECT_FALSE(KeychainSyncSettings::syncEnabledOverride()) << "the scopes ended with the failure";
    EXPECT_FALSE(KeychainSyncSettings::requireSynchronizableWrites());
}

} // namespace
} // namespace kestrow
