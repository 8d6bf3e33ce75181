#include "AuthenticatorData/ICloudKeychainSyncEnableError.h"
#include "AuthenticatorData/KeychainSyncProbe.h"
#include "AuthenticatorData/SystemICloudIdentitySource.h"

#include "AccountTestSupport.h"

#include "core/JsonDecoding.h"
#include "platform/MemoryKeychain.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using Availability = ICloudKeychainSyncAvailability;

const QString kAdvice =
    QStringLiteral("Sign in to iCloud and enable iCloud Keychain in System Settings, then try again.");

struct ProbeCase {
    const char* name;
    std::optional<QByteArray> identity;
    OSStatus addStatus; // what the keychain answers the probe's add
    Availability availability;
    std::optional<QString> enableError; // the exact text validateCanEnable throws, if any
    bool touchesKeychain;
};

class KeychainSyncProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(KeychainSyncProbeTest, AvailabilityAndTheEnableCheckAgree)
{
    const ProbeCase& c = GetParam();
    auto keychain = std::make_shared<MemoryKeychain>();
    auto identity = std::make_shared<testing::FakeICloudIdentitySource>();
    identity->token = c.identity;
    if (c.addStatus != errSecSuccess)
        keychain->failOn(KeychainOperation::add, KeychainNamespace::file, c.addStatus);
    const KeychainSyncProbe probe(keychain, identity);

    EXPECT_EQ(probe.availability(), c.availability);
    EXPECT_EQ(keychain->calls().empty(), !c.touchesKeychain);
    try {
        probe.validateCanEnable();
        EXPECT_FALSE(c.enableError) << "validateCanEnable returned normally";
    } catch (const ICloudKeychainSyncEnableError& error) {
        ASSERT_TRUE(c.enableError);
        EXPECT_EQ(error.message(), *c.enableError);
        EXPECT_EQ(error.status(), c.availability.status);
    }
    // Whatever happened, the probe leaves nothing behind.
    EXPECT_TRUE(keychain->items().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, KeychainSyncProbeTest,
    ::testing::Values(
        ProbeCase{"SignedOut", std::nullopt, errSecSuccess, Availability::iCloudAccountUnavailable(), kAdvice, false},
        ProbeCase{"TokenThatCouldNotBeArchived", QByteArray(), errSecSuccess, Availability::iCloudAccountUnavailable(),
                  kAdvice, false},
        ProbeCase{"SignedInAndWritable", QByteArray("identity-1"), errSecSuccess, Availability::available(),
                  std::nullopt, true},
        ProbeCase{"MissingEntitlement", QByteArray("identity-1"), errSecMissingEntitlement,
                  Availability::keychainUnavailable(errSecMissingEntitlement),
                  QStringLiteral("iCloud Keychain is not available (Keychain error -34018). ") + kAdvice, true},
        ProbeCase{"KeychainLocked", QByteArray("identity-1"), errSecInteractionNotAllowed,
                  Availability::keychainUnavailable(errSecInteractionNotAllowed),
                  QStringLiteral("iCloud Keychain is not available (Keychain error -25308). ") + kAdvice, true}),
    [](const ::testing::TestParamInfo<ProbeCase>& row) { return std::string(row.param.name); });

TEST(KeychainSyncProbeItemTest, WritesExactlyTheThrowAwayItemAndRemovesIt)
{
    auto keychain = std::make_shared<MemoryKeychain>();
    auto identity = std::make_shared<testing::FakeICloudIdentitySource>();
    const KeychainSyncProbe probe(keychain, identity);
    EXPECT_EQ(probe.probeSynchronizableKeychain(), errSecSuccess);

    const std::vector<MemoryKeychain::Call> calls = keychain->calls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].operation, KeychainOperation::add);
    EXPECT_EQ(calls[0].query.service, QStringLiteral("com.kestrow.icloud-sync-probe"));
    EXPECT_TRUE(calls[0].query.synchronizable);
    EXPECT_EQ(calls[0].query.keychain, KeychainNamespace::file);
    ASSERT_TRUE(calls[0].query.account);
    const std::optional<QUuid> account = json::parseUuid(*calls[0].query.account);
    ASSERT_TRUE(account);
    EXPECT_EQ(json::uuidText(*account), *calls[0].query.account) << "upper-case UUID text";
    EXPECT_EQ(calls[0].data, QByteArray("probe"));
    EXPECT_EQ(calls[1].operation, KeychainOperation::remove);
    EXPECT_EQ(calls[1].query.account, calls[0].query.account);
    EXPECT_TRUE(calls[1].query.synchronizable);

    // A removal that fails is not reported; the item then stays.
    keychain->failOn(KeychainOperation::remove, KeychainNamespace::file, errSecInteractionNotAllowed);
    EXPECT_EQ(probe.probeSynchronizableKeychain(), errSecSuccess);
    EXPECT_EQ(keychain->items().size(), 1U);
}

TEST(KeychainSyncProbeItemTest, TheSystemIdentityOfThisPlatformIsNoAccount)
{
    auto keychain = std::make_shared<MemoryKeychain>();
    const KeychainSyncProbe probe(keychain, std::make_shared<SystemICloudIdentitySource>());
    EXPECT_EQ(probe.availability(), Availability::iCloudAccountUnavailable());
    EXPECT_THROW(probe.validateCanEnable(), ICloudKeychainSyncEnableError);
    EXPECT_TRUE(keychain->calls().empty());
}

} // namespace
} // namespace kestrow
