// The migrations the windowed application runs on its way up, over a keychain held in memory.
#include "app/composition/StartupMigrations.h"

#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/AccountMetadataStore.h"
#include "AuthenticatorData/BackupManifest.h"
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/VaultRepository.h"
#include "core/CoreLogger.h"
#include "platform/Error.h"
#include "platform/Files.h"
#include "platform/MemoryKeychain.h"
#include "platform/SettingsStore.h"
#include "testing/TempHome.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QTest>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// Keeps what the application would show in its log, with its kind.
class RecordingLogger final : public CoreLogger {
public:
    QStringList lines;
    void info(const QString& message) override { lines.append(QStringLiteral("info: ") + message); }
    void error(const QString& message) override { lines.append(QStringLiteral("error: ") + message); }
};

const QDateTime kDate = QDateTime::fromSecsSinceEpoch(1767225600, QTimeZone::utc()); // 2026-01-01

class StartupMigrationsTest : public testing::TempHomeTest {
public:
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>(paths());
    QString documents = home.path() + QStringLiteral("/Documents");
    RecordingLogger logger;

    StartupMigrationsTest() { QDir().mkpath(documents); }

    void write(const char* name, const QByteArray& bytes)
    {
        files::writeFileAtomically(QDir(documents).filePath(QLatin1String(name)), bytes);
    }
    QList<LegacyMetadataMigrationReport> migrate()
    {
        return StartupMigrations::migrateLegacyMetadata(
            keychain, settings, [this] { return std::optional<QString>(documents); }, logger);
    }
};

// An earlier version's account file moves into the keychain with one line in the log; a vault
// file that does not decode stays and is reported; the next start finds the account moved and
// says nothing of it.
TEST_F(StartupMigrationsTest, LegacyFilesMoveIntoTheKeychainAndEachOutcomeIsLogged)
{
    AccountMetadata account;
    account.id = QUuid(QStringLiteral("{3c1d9e2f-7a4b-4c5d-8e6f-0a1b2c3d4e5f}"));
    account.issuer = QStringLiteral("Forge");
    account.label = QStringLiteral("dev");
    account.createdAt = kDate;
    write("accounts_metadata.json", AccountMetadata::encodeList({account}, QJsonDocument::Indented));
    write("vault_passwords_metadata.json", "[{\"name\": 7}]");

    migrate();
    ASSERT_EQ(logger.lines.size(), 2) << logger.lines.join(u'\n').toStdString();
    EXPECT_EQ(logger.lines[0], QStringLiteral("info: Legacy metadata migration 'account_metadata' from "
                                              "accounts_metadata.json: migrated"));
    EXPECT_TRUE(logger.lines[1].startsWith(QStringLiteral(
        "error: Legacy metadata migration 'vault_passwords_metadata' from vault_passwords_metadata.json failed: "
        "The legacy file does not hold valid ")))
        << logger.lines[1].toStdString();
    EXPECT_FALSE(QFile::exists(documents + QStringLiteral("/accounts_metadata.json")));
    EXPECT_TRUE(QFile::exists(documents + QStringLiteral("/vault_passwords_metadata.json")));
    auto secrets = std::make_shared<AccountKeychainStore>(keychain, KeychainSyncSettings::policy(settings));
    const QList<AccountMetadata> stored = AccountMetadataStore(secrets).loadMetadata();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].issuer, QStringLiteral("Forge"));

    logger.lines.clear();
    QFile::remove(documents + QStringLiteral("/vault_passwords_metadata.json"));
    migrate();
    EXPECT_EQ(logger.lines, QStringList());
}

// A window that comes up folds a stray backup manifest into the canonical note after it is on
// screen (on the next turn of the loop), and a repository that fails changes nothing.
TEST_F(StartupMigrationsTest, TheBackupNoteMergeWaitsForTheWindowsFrameWithItsContent)
{
    VaultRepository vault(VaultRepository::defaultCollaborators(paths(), keychain, settings));
    SecureNoteItem stray;
    stray.id = QUuid::createUuid();
    stray.title = QString::fromLatin1(BackupManifest::kManifestTitle);
    stray.content =
        QJsonDocument(
            QJsonObject{{QStringLiteral("version"), QStringLiteral("1.0")},
                        {QStringLiteral("lastUpdated"), QStringLiteral("2025-01-31T09:30:00Z")},
                        {QStringLiteral("backups"),
                         QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("e1")},
                                                {QStringLiteral("originalPath"), QStringLiteral("/p/.env")},
                                                {QStringLiteral("backupNoteName"), QStringLiteral("b")},
                                                {QStringLiteral("timestamp"), QStringLiteral("2025-01-31T09:00:00Z")},
                                                {QStringLiteral("description"), QStringLiteral("d")},
                                                {QStringLiteral("fileHash"), QStringLiteral("h")},
                                                {QStringLiteral("isRestored"), false}}}}})
            .toJson();
    stray.createdAt = stray.modifiedAt = kDate;
    vault.addNote(SecureNoteItem::make(stray));
    const auto canonicalNotes = [&] {
        int count = 0;
        for (const SecureNoteMetadata& note : vault.notes())
            count += note.title == QString::fromLatin1(BackupManifest::kCanonicalTitle) ? 1 : 0;
        return count;
    };

    // Frames the window put out, counted on its own thread after each.
    const auto countFrames = [](QQuickWindow& window, int& frames) {
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &window, [&frames] { ++frames; }, Qt::QueuedConnection);
    };
    int asked = 0;
    QQuickWindow window;
    window.resize(200, 120);
    StartupMigrations::scheduleBackupNoteMerge(
        &window,
        [&]() -> VaultRepository& {
            ++asked;
            return vault;
        },
        [] { return kDate; });
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, 0) << "not before the window's first frame";
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked == 1; }, 10'000)) << "the merge never ran";
    EXPECT_EQ(canonicalNotes(), 1);

    // A window whose content is still to come: not on its first frames, only on a frame after
    // the content is in; then never again.
    QQuickWindow filling;
    filling.resize(200, 120);
    filling.setProperty("contentReady", false);
    int frames = 0;
    countFrames(filling, frames);
    StartupMigrations::scheduleBackupNoteMerge(
        &filling,
        [&]() -> VaultRepository& {
            ++asked;
            return vault;
        },
        [] { return kDate; });
    // One more frame: a change of colour makes the window draw again.
    const auto nextFrame = [&filling, &frames] {
        const int before = frames;
        filling.setColor(before % 2 ? Qt::white : Qt::gray);
        return QTest::qWaitFor([&] { return frames > before; }, 10'000);
    };
    filling.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames >= 1; }, 10'000));
    for (int more = 0; more < 2; ++more)
        ASSERT_TRUE(nextFrame());
    EXPECT_EQ(asked, 1) << "merged before the content was in";
    filling.setProperty("contentReady", true);
    for (int more = 0; more < 2; ++more)
        ASSERT_TRUE(nextFrame());
    EXPECT_EQ(asked, 2) << "not merged on the frames after the content came";
    for (int more = 0; more < 2; ++more)
        ASSERT_TRUE(nextFrame());
    EXPECT_EQ(asked, 2) << "merged again";

    // A window gone before its frame asks nothing; a failing merge is dropped.
    {
        QQuickWindow closed;
        StartupMigrations::scheduleBackupNoteMerge(
            &closed,
            [&]() -> VaultRepository& {
                ++asked;
                return vault;
            },
            [] { return kDate; });
    }
    QQuickWindow failing;
    failing.resize(200, 120);
    StartupMigrations::scheduleBackupNoteMerge(
        &failing,
        [&]() -> VaultRepository& {
            ++asked;
            throw Error(QStringLiteral("keychain unavailable"));
        },
        [] { return kDate; });
    failing.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked == 3; }, 10'000));
    EXPECT_EQ(canonicalNotes(), 1);
}

// The merge ends the window's start-up: what settles it runs once, right after the merge (a
// failed one too), never before the content is on screen and never again.
TEST_F(StartupMigrationsTest, TheWindowSettlesOnceRightAfterTheBackupNoteMerge)
{
    VaultRepository vault(VaultRepository::defaultCollaborators(paths(), keychain, settings));
    struct Case {
        const char* name;
        bool fails;
    };
    for (const Case& c : {Case{"a merge", false}, Case{"a failing merge", true}}) {
        int merged = 0;
        int settled = 0;
        int mergedWhenSettled = -1;
        int frames = 0;
        QQuickWindow window;
        window.resize(200, 120);
        window.setProperty("contentReady", false);
        QObject::connect(
            &window, &QQuickWindow::frameSwapped, &window, [&frames] { ++frames; }, Qt::QueuedConnection);
        StartupMigrations::scheduleBackupNoteMerge(
            &window,
            [&]() -> VaultRepository& {
                ++merged;
                if (c.fails)
                    throw Error(QStringLiteral("keychain unavailable"));
                return vault;
            },
            [] { return kDate; },
            [&] {
                ++settled;
                mergedWhenSettled = merged;
            });
        const auto nextFrame = [&] {
            const int before = frames;
            window.setColor(before % 2 ? Qt::white : Qt::gray);
            return QTest::qWaitFor([&] { return frames > before; }, 10'000);
        };
        window.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return frames >= 1; }, 10'000)) << c.name;
        ASSERT_TRUE(nextFrame()) << c.name;
        EXPECT_EQ(settled, 0) << c.name << ": settled before the content was in";
        window.setProperty("contentReady", true);
        for (int more = 0; more < 2; ++more)
            ASSERT_TRUE(nextFrame()) << c.name;
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled > 0; }, 10'000)) << c.name << ": never settled";
        EXPECT_EQ(mergedWhenSettled, 1) << c.name << ": settled before the merge";
        for (int more = 0; more < 3; ++more)
            ASSERT_TRUE(nextFrame()) << c.name;
        EXPECT_EQ(settled, 1) << c.name << ": settled again";
    }
}

} // namespace
} // namespace kestrow
