#include "app/BridgeHostRuntime.h"

#include "BridgeHost/BridgeSettings.h"
#include "BridgeHost/XPCRequestHandler.h"
#include "platform/MemoryKeychain.h"
#include "platform/SettingsStore.h"
#include "testing/TempHome.h"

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

} // namespace
} // namespace kestrow
