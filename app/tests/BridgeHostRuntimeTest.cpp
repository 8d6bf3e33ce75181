#include "app/BridgeHostRuntime.h"

#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/AccountMetadataStore.h"
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "BridgeHost/BridgeSettings.h"
#include "BridgeHost/XPCRequestHandler.h"
#include "platform/MemoryKeychain.h"
#include "platform/SettingsStore.h"
#include "testing/TempHome.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

class BridgeHostRuntimeComposition : public testing::TempHomeTest {};

// Remote approval is offered only while keychain sync is on, and the switch is read anew on
// every request, so another process turning it off holds from the next request on.
TEST_F(BridgeHostRuntimeComposition, RemoteApprovalFollowsTheKeychainSyncSettingOnEveryCall)
{
    BridgeHostRuntime runtime(BridgeHostRuntime::Options{paths(), QStringLiteral("/opt/kestrow"), nullptr, {},
                                                         std::make_shared<MemoryKeychain>()});
    const std::function<bool()>& enabled = runtime.handler().configuration().remoteJITApprovalEnabled;
    ASSERT_TRUE(enabled);
    EXPECT_FALSE(enabled()) << "nothing stored: off";

    SettingsStore other(paths(), SettingsStore::ReadMode::reReadBeforeEveryRead);
    other.setValue(BridgeSettings::iCloudKeychainSyncEnabledKey, true);
    other.sync();
    EXPECT_TRUE(enabled());
    // Other switches do not stand in for it.
    other.setValue(BridgeSettings::iCloudKeychainSyncEnabledKey, false);
    other.setValue(BridgeSettings::cliAccessEnabledKey, true);
    other.sync();
    EXPECT_FALSE(enabled());
}

// The account export reads what the application stored in the same keychain, secret included.
TEST_F(BridgeHostRuntimeComposition, TheAccountExportHoldsTheStoredAccounts)
{
    auto keychain = std::make_shared<MemoryKeychain>();
    BridgeHostRuntime runtime(BridgeHostRuntime::Options{paths(), QStringLiteral("/opt/kestrow"), nullptr, {}, keychain});
    const auto& exportAccounts = runtime.handler().configuration().accountExportProvider;
    ASSERT_TRUE(exportAccounts);
    EXPECT_EQ(exportAccounts(), QByteArray("{\n  \"items\" : []\n}"));

    auto secrets = std::make_shared<AccountKeychainStore>(
        keychain, KeychainSyncSettings::policy(std::make_shared<SettingsStore>(paths())));
    AccountMetadata account;
    account.id = QUuid(QStringLiteral("{3c1d9e2f-7a4b-4c5d-8e6f-0a1b2c3d4e5f}"));
    account.issuer = QStringLiteral("Forge");
    account.label = QStringLiteral("dev");
    account.createdAt = QDateTime::fromSecsSinceEpoch(1767225600, QTimeZone::utc()); // 2026-01-01
    secrets->save(QByteArray("hello"), QStringLiteral("3C1D9E2F-7A4B-4C5D-8E6F-0A1B2C3D4E5F"));
    AccountMetadataStore(secrets).saveMetadata({account});

    EXPECT_EQ(exportAccounts(), QByteArray("{\n"
                                           "  \"items\" : [\n"
                                           "    {\n"
                                           "      \"account\" : \"dev\",\n"
                                           "      \"added\" : \"2026-01-01T00:00:00.000Z\",\n"
                                           "      \"algorithm\" : \"sha1\",\n"
                                           "      \"digits\" : 6,\n"
                                           "      \"issuer\" : \"Forge\",\n"
                                           "      \"period\" : 30,\n"
                                           "      \"primary\" : \"3C1D9E2F-7A4B-4C5D-8E6F-0A1B2C3D4E5F\",\n"
                                           "      \"secret\" : \"aGVsbG8=\",\n"
                                           "      \"type\" : \"totp\"\n"
                                           "    }\n"
                                           "  ]\n"
                                           "}"));
}

} // namespace
} // namespace kestrow
