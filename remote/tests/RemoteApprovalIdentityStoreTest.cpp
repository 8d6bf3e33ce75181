// The identity store against Kestrow's real keychain layer, shared by two processes, and its
// status paths against the scripted in-memory keychain.
#include "remote/RemoteApprovalIdentityStore.h"

#include "platform/Crypto.h"
#include "platform/MemoryKeychain.h"
#include "platform/Paths.h"
#include "platform/SqliteKeychain.h"
#include "remote/RemoteApprovalIdentityStoreError.h"
#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>

using namespace kestrow;

namespace {

const QString kIdentity = QStringLiteral("mac-identity");
const QString kPairing = QStringLiteral("active-pairing");
const QString kGroup = QStringLiteral("TEAM.app.kestrow");

// The access group comes from a function returning an optional; the tests here supply a fixed
// group.
std::shared_ptr<RemoteApprovalIdentityStore> storeOver(std::shared_ptr<Keychain> keychain)
{
    return std::make_shared<RemoteApprovalIdentityStore>(std::move(keychain),
                                                         [] { return std::optional<QString>(kGroup); });
}

// The public keys are real and the fingerprints match them, with all other values random, so two
// samples differ even under the same label. The label is what the other process prints to tell
// which pairing it read.
RemoteApprovalStoredPairing samplePairing(const QString& peerLabel)
{
    const crypto::P256KeyPair mac = crypto::p256Generate();
    const crypto::P256KeyPair phone = crypto::p256Generate();
    RemoteApprovalStoredPairing pairing;
    pairing.generationID = QUuid::createUuid();
    pairing.macDeviceID = QUuid::createUuid();
    pairing.iphoneDeviceID = QUuid::createUuid();
    pairing.macSigningPublicKeyX963 = mac.publicKey;
    pairing.iphoneSigningPublicKeyX963 = phone.publicKey;
    pairing.macSigningKeyFingerprint = crypto::sha256(mac.publicKey);
    pairing.iphoneSigningKeyFingerprint = crypto::sha256(phone.publicKey);
    pairing.localLabel = QStringLiteral("workstation");
    pairing.peerLabel = peerLabel;
    pairing.transcriptDigest = crypto::randomBytes(32);
    pairing.routingTag = crypto::randomBytes(16);
    pairing.macToIPhoneRoot = crypto::randomBytes(32);
    pairing.iphoneToMacRoot = crypto::randomBytes(32);
    return pairing;
}

// The other process: the bridge host reading what the window stored.
KESTROW_TEST_PEER("remote-identity-reader", [](const QStringList& args) {
    try {
        // Opens the keychain under the home directory passed as the first argument, the same one
        // the parent uses.
        auto keychain = std::make_shared<SqliteKeychain>(Paths::forHome(args.value(0)), SqliteKeychain::Options{});
        RemoteApprovalIdentityStore store(keychain, [] { return std::optional<QString>(kGroup); });
        // This call would create an identity if it found none. The parent creates one first and
        // compares the result, so a second identity would be noticed.
        const RemoteApprovalMacIdentity identity = store.loadOrCreateMacIdentity();
        const std::optional<RemoteApprovalStoredPairing> pairing = store.loadActivePairing();
        // One line of three fields separated by spaces, which the parent splits again; a label
        // containing a space would break that.
        std::printf("%s %s %s\n", qPrintable(identity.deviceID().toString(QUuid::WithoutBraces)),
                    identity.signingPublicKeyX963().toHex().constData(),
                    pairing ? qPrintable(pairing->peerLabel) : "none");
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "remote-identity-reader: %s\n", error.what());
        return 1;
    }
});

// Runs the reader above as a separate process and returns its three fields: device id, public key
// in hex, and label or "none".
QStringList readInAnotherProcess(const QString& home)
{
    QProcess process;
    process.setProcessEnvironment(kestrow::testing::peerEnvironment(QStringLiteral("remote-identity-reader")));
    // Errors go straight to the test's own error output, which leaves just the three fields on
    // standard output.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(kestrow::testing::peerProgram(),
                  kestrow::testing::peerArguments(QStringLiteral("remote-identity-reader"), {home}));
    EXPECT_TRUE(process.waitForFinished(120'000));
    EXPECT_EQ(process.exitCode(), 0);
    // Without output the list has a single empty string. Callers that want the label use value(2),
    // which then gives an empty string and does not run past the end.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed().split(u' ');
}

// Returns the error itself, so a test can compare its kind and status in one expectation.
// Exceptions of other types pass through.
template <typename Call>
RemoteApprovalIdentityStoreError storeError(Call call)
{
    try {
        call();
    } catch (const RemoteApprovalIdentityStoreError& error) {
        return error;
    }
    // Reached when the call did not throw. The failure is recorded before the filler value is
    // returned, so a test that expects missingData cannot pass by accident.
    ADD_FAILURE() << "no store error";
    return RemoteApprovalIdentityStoreError::missingData();
}

// An item as it lies before migration: same service and account names, but in the file namespace
// and with an empty access group.
KeychainItem legacyItem(const QString& account, const QByteArray& data)
{
    return {{QStringLiteral("app.kestrow.remote-jit-approval.v1"), account, QString(), false, KeychainNamespace::file},
            KeychainAccessibility::afterFirstUnlockThisDeviceOnly,
            data};
}

} // namespace

using RemoteApprovalIdentityStoreTest = kestrow::testing::TempHomeTest;

TEST_F(RemoteApprovalIdentityStoreTest, TwoProcessesShareOneIdentityAndThePairing)
{
    auto keychain = std::make_shared<SqliteKeychain>(Paths::forHome(home.path()), SqliteKeychain::Options{});
    const auto store = storeOver(keychain);
    // No stored pairing is an ordinary state and gives an empty optional, not an error.
    EXPECT_FALSE(store->loadActivePairing());

    const RemoteApprovalMacIdentity created = store->loadOrCreateMacIdentity();
    const QByteArray publicKey = created.signingPublicKeyX963();
    EXPECT_EQ(created.signingKey().size(), 32);
    // The first call created the identity; later ones must return the stored key and device id.
    EXPECT_EQ(store->loadOrCreateMacIdentity().signingKey(), created.signingKey());
    EXPECT_EQ(store->loadOrCreateMacIdentity().deviceID(), created.deviceID());

    EXPECT_EQ(readInAnotherProcess(home.path()),
              (QStringList{created.deviceID().toString(QUuid::WithoutBraces), QString::fromLatin1(publicKey.toHex()),
                           QStringLiteral("none")}));

    const RemoteApprovalStoredPairing first = samplePairing(QStringLiteral("phone-one"));
    store->saveActivePairing(first);
    EXPECT_EQ(store->loadActivePairing(), first);
    EXPECT_EQ(readInAnotherProcess(home.path()).value(2), QStringLiteral("phone-one"));
    const RemoteApprovalStoredPairing second = samplePairing(QStringLiteral("phone-two"));
    // There is one active pairing at a time, so the second save replaces the first. The other
    // process is asked after each step to show that the change reaches beyond this store object.
    store->saveActivePairing(second);
    EXPECT_EQ(store->loadActivePairing(), second);
    EXPECT_EQ(readInAnotherProcess(home.path()).value(2), QStringLiteral("phone-two"));
    store->deleteActivePairing();
    EXPECT_FALSE(store->loadActivePairing());
    // Deleting when nothing is stored is allowed, so callers need not look first.
    store->deleteActivePairing();
    // Removing the pairing leaves the identity in place, with the same device id and key.
    EXPECT_EQ(readInAnotherProcess(home.path()),
              (QStringList{created.deviceID().toString(QUuid::WithoutBraces), QString::fromLatin1(publicKey.toHex()),
                           QStringLiteral("none")}));
}

TEST(RemoteApprovalIdentityStore, ItemsAreDeviceOnlyInTheDataProtectionNamespace)
{
    auto keychain = std::make_shared<MemoryKeychain>();
    const auto store = storeOver(keychain);
    const RemoteApprovalMacIdentity identity = store->loadOrCreateMacIdentity();
    store->saveActivePairing(samplePairing(QStringLiteral("phone")));
    // Looks at the raw keychain items, since the store's own methods do not show how an item is
    // filed.
    const std::vector<KeychainItem> items = keychain->items();
    ASSERT_EQ(items.size(), 2u);
    for (const KeychainItem& item : items) {
        EXPECT_EQ(item.identity.service, QStringLiteral("app.kestrow.remote-jit-approval.v1"));
        EXPECT_EQ(item.identity.accessGroup, kGroup);
        EXPECT_FALSE(item.identity.synchronizable);
        EXPECT_EQ(item.identity.keychain, KeychainNamespace::dataProtection);
        EXPECT_EQ(item.accessible, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);
    }
    // The identity was saved before the pairing and is expected first, which the checks of
    // items[0] below depend on.
    EXPECT_EQ(items[0].identity.account, kIdentity);
    // The stored record: the device id and the 32-byte scalar in Base64.
    const QJsonObject record = QJsonDocument::fromJson(items[0].data).object();
    // The record holds the device id in upper case, while toString gives lower case.
    EXPECT_EQ(record.value(u"deviceID").toString(), identity.deviceID().toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(QByteArray::fromBase64(record.value(u"privateKey").toString().toLatin1()), identity.signingKey());
    // Compact-representable: y is at most (p - 1) / 2.
    EXPECT_LE(identity.signingPublicKeyX963().sliced(33),
              QByteArray::fromHex("7fffffff800000008000000000000000000000007fffffffffffffffffffffff"));
}

TEST(RemoteApprovalIdentityStore, DamagedIdentityIsNeverReplaced)
{
    auto keychain = std::make_shared<MemoryKeychain>();
    const auto store = storeOver(keychain);
    // The record parses and the key has the right 32 bytes, so the refusal comes from the key
    // itself and surfaces as a CryptoError.
    const QByteArray zeroKey = R"({"deviceID":"55555555-5555-4555-8555-555555555555","privateKey":")" +
                               QByteArray(32, '\0').toBase64() + "\"}";
    store->saveItem(zeroKey, kIdentity);
    // Tried twice: had the first failure deleted or replaced the item, the second call would find
    // a new identity and succeed.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_THROW(store->loadOrCreateMacIdentity(), crypto::CryptoError);
    EXPECT_EQ(keychain->items().front().data, zeroKey);
    // The read is scripted to end with errSecSuccess, which is 0. The two loads answer it
    // differently: the identity reports keychain status 0, the pairing reports missing data.
    keychain->failOn(KeychainOperation::copyMatching, KeychainNamespace::dataProtection, errSecSuccess);
    EXPECT_EQ(storeError([&] { store->loadOrCreateMacIdentity(); }), RemoteApprovalIdentityStoreError::keychain(0));
    EXPECT_EQ(storeError([&] { store->loadActivePairing(); }), RemoteApprovalIdentityStoreError::missingData());
    // The read fault is lifted before the delete fault is set, so the next result can be put down
    // to the delete.
    keychain->clearFaults();
    keychain->failOn(KeychainOperation::remove, KeychainNamespace::dataProtection, errSecInteractionNotAllowed);
    EXPECT_EQ(storeError([&] { store->deleteActivePairing(); }),
              RemoteApprovalIdentityStoreError::keychain(errSecInteractionNotAllowed));
}

// Each block has its own keychain, so its counts of items and calls start from nothing.
TEST(RemoteApprovalIdentityStore, MigrationMovesOnlyWhatIsMissing)
{
    {
        // Only a legacy item: moved, and the legacy copy deleted.
        auto keychain = std::make_shared<MemoryKeychain>();
        // The content is not a valid pairing record, yet it must arrive byte for byte: migration
        // copies the data without interpreting it.
        keychain->put(legacyItem(kPairing, "legacy pairing"));
        storeOver(keychain)->migrateLegacyItems();
        const std::vector<KeychainItem> items = keychain->items();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].identity.keychain, KeychainNamespace::dataProtection);
        EXPECT_EQ(items[0].data, QByteArray("legacy pairing"));
    }
    {
        // In both places: the current one kept, the legacy one untouched.
        auto keychain = std::make_shared<MemoryKeychain>();
        const auto store = storeOver(keychain);
        store->saveItem("current", kIdentity);
        keychain->put(legacyItem(kIdentity, "legacy"));
        // Where both copies exist, migration neither overwrites the current one nor deletes the
        // old, so both remain.
        store->migrateLegacyItems();
        ASSERT_EQ(keychain->items().size(), 2u);
        EXPECT_EQ(keychain->items()[0].data, QByteArray("current"));
        EXPECT_EQ(keychain->items()[1].data, QByteArray("legacy"));
    }
    {
        // The legacy delete fails: the new copy goes again, the status is thrown, and the
        // pairing is not looked at.
        auto keychain = std::make_shared<MemoryKeychain>();
        keychain->put(legacyItem(kIdentity, "legacy identity"));
        keychain->put(legacyItem(kPairing, "legacy pairing"));
        // The fault covers removal in the file namespace alone. Taking back the new copy is a
        // removal in the other namespace and can still succeed.
        keychain->failOn(KeychainOperation::remove, KeychainNamespace::file, errSecInteractionNotAllowed);
        EXPECT_EQ(storeError([&] { storeOver(keychain)->migrateLegacyItems(); }),
                  RemoteApprovalIdentityStoreError::keychain(errSecInteractionNotAllowed));
        const std::vector<KeychainItem> items = keychain->items();
        // Both legacy items are where they were and no new copy is left, so a later attempt starts
        // from the same state.
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].identity.keychain, KeychainNamespace::file);
        EXPECT_EQ(items[1].identity.keychain, KeychainNamespace::file);
        // The identity is handled first, and its failure ends the migration before any call names
        // the pairing account.
        for (const MemoryKeychain::Call& call : keychain->calls())
            EXPECT_NE(call.query.account, std::optional<QString>(kPairing));
    }
    {
        // Nothing anywhere: nothing written.
        auto keychain = std::make_shared<MemoryKeychain>();
        storeOver(keychain)->migrateLegacyItems();
        EXPECT_TRUE(keychain->items().empty());
    }
}
