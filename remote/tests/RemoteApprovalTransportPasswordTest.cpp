// The WebDAV password lives in Kestrow's keychain only.
#include "remote/transport/RemoteApprovalWebDAVPasswordStore.h"

#include "platform/MemoryKeychain.h"
#include "remote/RemoteApprovalIdentityStoreError.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// Saves, replaces and deletes through the store, then looks into the keychain itself, because
// reading back through the store alone would not show a leftover item or the accessibility it was
// saved with.
TEST(RemoteApprovalWebDAVPasswordStoreTest, thePasswordIsOneDeviceOnlyItemThatCanBeReplacedAndDeleted)
{
    auto keychain = std::make_shared<MemoryKeychain>();
    RemoteApprovalWebDAVPasswordStore store(keychain,
                                            [] { return std::optional<QString>(QStringLiteral("TEAM.app")); });
    EXPECT_EQ(store.loadPassword(), std::nullopt);
    store.savePassword(QString::fromUtf8("p\xc3\xa4ssword"));
    store.savePassword(QStringLiteral("second"));
    EXPECT_EQ(store.loadPassword(), QStringLiteral("second"));

    const KeychainQuery item{QStringLiteral("app.kestrow.remote-jit-approval.v1"), QStringLiteral("webdav-password"),
                             QStringLiteral("TEAM.app"), false, KeychainNamespace::dataProtection};
    // Asks for all matches, so a second item left behind by the repeated save would be counted.
    const auto found = keychain->copyMatching(item, KeychainReturn{true, true}, KeychainMatchLimit::all);
    ASSERT_EQ(found.status, errSecSuccess);
    ASSERT_EQ(found.matches.size(), 1u);
    EXPECT_EQ(found.matches.front().data, QByteArray("second"));
    EXPECT_EQ(found.matches.front().attributes->accessible, KeychainAccessibility::afterFirstUnlockThisDeviceOnly);

    store.deletePassword();
    // Deleting an absent password is no error, so callers need not check first.
    store.deletePassword();
    EXPECT_EQ(store.loadPassword(), std::nullopt);
}

TEST(RemoteApprovalWebDAVPasswordStoreTest, theProviderAnswersNoneWhenTheKeychainCannotAnswer)
{
    auto keychain = std::make_shared<MemoryKeychain>();
    // Without a value from this callback, saving and reading still work.
    auto store = std::make_shared<RemoteApprovalWebDAVPasswordStore>(keychain, [] { return std::optional<QString>(); });
    const auto provider = RemoteApprovalWebDAVPasswordStore::provider(store);
    EXPECT_EQ(provider(), std::nullopt);
    store->savePassword(QStringLiteral("secret"));
    EXPECT_EQ(provider(), QStringLiteral("secret"));
    // The password is still stored, but the read now fails. The provider turns that into the same
    // empty answer as for no password, so its callers can't tell the two cases apart.
    keychain->failOn(KeychainOperation::copyMatching, KeychainNamespace::dataProtection, errSecInteractionNotAllowed);
    EXPECT_EQ(provider(), std::nullopt);
}

} // namespace
} // namespace kestrow
