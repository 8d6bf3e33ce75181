// The keychain vocabulary the account and vault stores share: the sync switch with its scoped
// overrides, the fold of per-copy write results, the errors, and the metadata helpers.
#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/KeychainMetadataHelpers.h"
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/MetadataLoadError.h"

#include "testing/TempHome.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <thread>

using namespace kestrow;

namespace {

struct FoldCase {
    const char* name;
    QList<KeychainWriteResult> outcome;
    bool required;
    std::optional<OSStatus> expected;
};

class CombinedWriteStatusTest : public ::testing::TestWithParam<FoldCase> {};

TEST_P(CombinedWriteStatusTest, FoldsTheCopiesOfOneSave)
{
    EXPECT_EQ(KeychainSyncSettings::combinedWriteStatus(GetParam().outcome, GetParam().required), GetParam().expected);
}

constexpr OSStatus s = errSecMissingEntitlement;
constexpr OSStatus e = errSecInteractionNotAllowed;

INSTANTIATE_TEST_SUITE_P(
    Outcomes, CombinedWriteStatusTest,
    ::testing::Values(FoldCase{"empty", {}, false, std::nullopt}, FoldCase{"emptyRequired", {}, true, std::nullopt},
                      FoldCase{"deviceOnlyWritten", {{false, 0}}, true, std::nullopt},
                      FoldCase{"deviceOnlyFailed", {{false, e}}, false, e},
                      FoldCase{"bothWritten", {{true, 0}, {false, 0}}, true, std::nullopt},
                      FoldCase{"deviceOnlyOfTwoFailed", {{true, 0}, {false, e}}, false, e},
                      FoldCase{"deviceOnlyOfTwoFailedRequired", {{true, 0}, {false, e}}, true, e},
                      FoldCase{"synchronizableFailed", {{true, s}, {false, 0}}, false, std::nullopt},
                      FoldCase{"synchronizableFailedRequired", {{true, s}, {false, 0}}, true, s},
                      FoldCase{"bothFailed", {{true, s}, {false, e}}, false, s},
                      FoldCase{"bothFailedRequired", {{true, s}, {false, e}}, true, s}),
    [](const ::testing::TestParamInfo<FoldCase>& row) { return std::string(row.param.name); });

class KeychainSyncSettingsTest : public kestrow::testing::TempHomeTest {
protected:
    SettingsStore defaults{paths()};
};

TEST_F(KeychainSyncSettingsTest, TheStoredSwitchIsOffUntilSetAndAnOverrideHidesItOnlyWhileItLives)
{
    EXPECT_FALSE(KeychainSyncSettings::isEnabled(defaults));
    defaults.setValue(KeychainSyncSettings::defaultsKey, true);
    EXPECT_TRUE(KeychainSyncSettings::isEnabled(defaults));
    {
        KeychainSyncSettings::SyncEnabledOverride off(false);
        EXPECT_FALSE(KeychainSyncSettings::isEnabled(defaults));
        {
            KeychainSyncSettings::SyncEnabledOverride on(true);
            EXPECT_TRUE(KeychainSyncSettings::isEnabled(defaults)) << "the innermost scope wins";
        }
        EXPECT_FALSE(KeychainSyncSettings::isEnabled(defaults));
    }
    EXPECT_TRUE(KeychainSyncSettings::isEnabled(defaults));

    EXPECT_THROW(KeychainSyncSettings::withSyncEnabled(false, []() -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(KeychainSyncSettings::syncEnabledOverride(), std::nullopt) << "an exception ends the scope too";
    EXPECT_EQ(KeychainSyncSettings::withSyncEnabled(false, [&] { return KeychainSyncSettings::isEnabled(defaults); }),
              false);
}

TEST_F(KeychainSyncSettingsTest, ScopesAreInvisibleToOtherThreads)
{
    KeychainSyncPolicy policy = KeychainSyncSettings::policy(std::make_shared<SettingsStore>(paths()));
    KeychainSyncSettings::SyncEnabledOverride on(true);
    KeychainSyncSettings::RequiredSynchronizableWrites required;
    EXPECT_TRUE(policy.isICloudKeychainSyncEnabled());
    EXPECT_EQ(KeychainSyncSettings::requireSynchronizableWrites(), true);

    std::optional<bool> otherOverride = true;
    std::optional<bool> otherRequired = true;
    bool otherSees = true;
    std::thread other([&] {
        otherOverride = KeychainSyncSettings::syncEnabledOverride();
        otherRequired = KeychainSyncSettings::requireSynchronizableWrites();
        otherSees = policy.isICloudKeychainSyncEnabled();
    });
    other.join();
    EXPECT_EQ(otherOverride, std::nullopt);
    EXPECT_EQ(otherRequired, std::nullopt);
    EXPECT_FALSE(otherSees);
}

TEST(KeychainErrorTest, MessagesAreTheFixedTexts)
{
    EXPECT_EQ(KeychainError::unknown(-25308).message(),
              "The vault's master key could not be read: unlock your login keyring and try again.");
    EXPECT_EQ(KeychainError::unknown(-25308).status(), -25308);
    EXPECT_EQ(KeychainError::duplicateEntry().message(), "Keychain item already exists");
    EXPECT_EQ(KeychainError::itemNotFound().message(), "Keychain item not found");
    EXPECT_EQ(KeychainError::unexpectedData().message(), "Keychain item contains unexpected data");
    EXPECT_EQ(KeychainError::itemNotFound(), KeychainError(KeychainErrorCode::itemNotFound));
    EXPECT_FALSE(KeychainError::unknown(-1) == KeychainError::unknown(-2));
}

TEST(MetadataLoadErrorTest, MessagesAreTheFixedTextsAndLeaveTheStatusOut)
{
    const auto unavailable = MetadataLoadError::keychainUnavailable(-34018);
    EXPECT_EQ(unavailable.status(), -34018);
    EXPECT_EQ(unavailable.message(),
              "This program is not allowed to use the vault's keychain: run the Kestrow installed for this user.");
    EXPECT_EQ(MetadataLoadError::keychainUnavailable(std::nullopt).message(),
              "Kestrow could not read the vault's keychain: unlock your login keyring and try again.");
    EXPECT_FALSE(unavailable.message().contains("34018"));
    EXPECT_EQ(MetadataLoadError::decodeFailed("bad").message(), "Kestrow could not decode the keychain metadata: bad");
    EXPECT_FALSE(MetadataLoadError::keychainUnavailable(std::nullopt) == unavailable);
}

TEST(MergeTombstoneDatesTest, KeepsTheLaterDatePerId)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QDateTime nine = QDateTime::fromSecsSinceEpoch(9 * 3600, Qt::UTC);
    const QDateTime ten = nine.addSecs(3600);
    QHash<QUuid, QDateTime> dates{{a, ten}};
    mergeTombstoneDates({{a, nine}, {b, nine}, {b, ten}}, dates);
    EXPECT_EQ(dates.value(a), ten);
    EXPECT_EQ(dates.value(b), ten);
    EXPECT_EQ(dates.size(), 2);
}

TEST(NormalizeFolderPathsTest, TrimsPiecesDropsEmptiesDeduplicatesAndSorts)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const struct {
        const char* name;
        QStringList input;
        QStringList expected;
    } cases[] = {
        {"pieces trimmed, sorted case-insensitively", {"b", " a ", "a", "B/ c"}, {"a", "b", "B/c"}},
        {"blank and slash-only paths vanish", {"/", "  ", " / \n/", ""}, {}},
        {"pieces between slashes trimmed and rejoined", {"/ Work /  Clients /"}, {"Work/Clients"}},
        {"letter case makes two folders", {"Work", "work"}, {"Work", "work"}},
        {"canonically equivalent spellings are one",
         {QString::fromUtf8("Caf\u00e9"), QString::fromUtf8("Cafe\u0301")},
         {QString::fromUtf8("Caf\u00e9")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList result = normalizeFolderPaths(c.input);
        if (c.expected.size() == 2 && c.expected[0].compare(c.expected[1], Qt::CaseInsensitive) == 0) {
            // The order of paths that differ only in letter case is not defined.
            result.sort();
            QStringList expected = c.expected;
            expected.sort();
            EXPECT_EQ(result, expected);
        } else {
            EXPECT_EQ(result, c.expected);
        }
    }
}

} // namespace
