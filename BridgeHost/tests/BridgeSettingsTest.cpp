// The bridge's four settings as the host reads them from the shared settings file.
#include "BridgeHost/policy/BridgeSettings.h"

#include "testing/TempHome.h"

#include <QVariant>

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

// These tests check how BridgeSettings turns stored values into session lifetimes and on/off
// switches. The fixture opens two stores on one file: the tests write through one, and the
// BridgeSettings getters read through the other. Each write is synced before the next read, so an
// expectation holds only if the reading side picks up what another store put in the file.
class BridgeSettingsTest : public kestrow::testing::TempHomeTest {
protected:
    // A second store on the same file, as the settings window in another process would write.
    SettingsStore writer{paths(), SettingsStore::ReadMode::cached};
    // Obtained the way BridgeSettings hands it out, not built here like the writer, so the tests
    // also cover which file it opens.
    std::shared_ptr<SettingsStore> host = BridgeSettings::currentDefaults(paths());

    // The sync pushes the value out to the file; without it the change could stay in the writer's
    // memory, where the host store cannot see it.
    void store(const QString& key, const QVariant& value)
    {
        writer.setValue(key, value);
        writer.sync();
    }
};

TEST_F(BridgeSettingsTest, NothingStoredGivesTheDefaults)
{
    EXPECT_EQ(BridgeSettings::cliSessionTTL(*host), 15.0);
    EXPECT_EQ(BridgeSettings::sshSessionTTL(*host), 1800.0);
    EXPECT_TRUE(BridgeSettings::isCLIAccessEnabled(*host));
    EXPECT_FALSE(BridgeSettings::isICloudKeychainSyncEnabled(*host));
}

struct TTLCase {
    const char* name;
    QVariant stored;
    // The expected CLI lifetime in seconds. The value 15 also marks rows that fall back to the
    // default, so a row storing a genuine 15 would wrongly expect 1800 for SSH.
    double cli;
};

TEST_F(BridgeSettingsTest, SessionLifetimeIsClampedAndBadValuesGiveTheDefault)
{
    // Only the upper end is clamped: 100000 becomes 86400, while zero and negatives fall back to
    // the default instead of a minimum. Text counts by its leading number, so "45s" gives 45.
    const TTLCase cases[] = {
        {"zero", 0, 15},
        {"minus one is a mistake, not a day", -1, 15},
        {"large negative", -100000.0, 15},
        {"thirty", 30, 30},
        {"half a second", 0.5, 0.5},
        {"above a day", 100000, 86400},
        {"exactly a day", 86400, 86400},
        {"text number", QStringLiteral("30"), 30},
        {"text with unit", QStringLiteral("45s"), 45},
        {"text without digits", QStringLiteral("soon"), 15},
        {"text negative", QStringLiteral("-5"), 15},
        {"text not a number", QStringLiteral("nan"), 15},
    };
    for (const TTLCase& row : cases) {
        SCOPED_TRACE(row.name);
        store(BridgeSettings::cliSessionTTLKey, row.stored);
        store(BridgeSettings::sshSessionTTLKey, row.stored);
        EXPECT_EQ(BridgeSettings::cliSessionTTL(*host), row.cli);
        // The SSH lifetime obeys the same rule with its own default.
        EXPECT_EQ(BridgeSettings::sshSessionTTL(*host), row.cli == 15 ? 1800.0 : row.cli);
    }
}

TEST_F(BridgeSettingsTest, TheSwitchesAreReadAfreshAtEveryUse)
{
    store(BridgeSettings::cliAccessEnabledKey, false);
    EXPECT_FALSE(BridgeSettings::isCLIAccessEnabled(*host));
    store(BridgeSettings::cliAccessEnabledKey, QStringLiteral("YES"));
    EXPECT_TRUE(BridgeSettings::isCLIAccessEnabled(*host));
    store(BridgeSettings::cliAccessEnabledKey, QStringLiteral("0"));
    EXPECT_FALSE(BridgeSettings::isCLIAccessEnabled(*host));
    // The switch was just read as off, so getting true again shows that a missing key means the
    // default, not the last value seen.
    writer.remove(BridgeSettings::cliAccessEnabledKey);
    writer.sync();
    EXPECT_TRUE(BridgeSettings::isCLIAccessEnabled(*host));

    store(BridgeSettings::iCloudKeychainSyncEnabledKey, true);
    EXPECT_TRUE(BridgeSettings::isICloudKeychainSyncEnabled(*host));
    store(BridgeSettings::cliSessionTTLKey, 60);
    EXPECT_EQ(BridgeSettings::cliSessionTTL(*host), 60.0);
    // A second, smaller value after 60 was already read: a lifetime remembered from the first read
    // would fail here.
    store(BridgeSettings::cliSessionTTLKey, 20);
    EXPECT_EQ(BridgeSettings::cliSessionTTL(*host), 20.0);
}

TEST_F(BridgeSettingsTest, TheHostReadsTheOneSharedFile)
{
    // The file every role shares: $XDG_CONFIG_HOME/Kestrow/app.kestrow.conf.
    EXPECT_EQ(host->filePath(), paths().configDir() + QStringLiteral("/app.kestrow.conf"));
    EXPECT_EQ(writer.filePath(), host->filePath());
}

} // namespace
