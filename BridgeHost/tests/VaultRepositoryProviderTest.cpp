// The host's item indexes follow another process's changes record by record: after them every
// name finds what an index built afresh from the lists finds, every record is placed where it
// stands, and the vault was not loaded whole (which would have written the snapshot afresh).
#include "BridgeHost/requests/BridgeItemIndex.h"
#include "BridgeHost/requests/VaultRepositoryProviding.h"

#include "AuthenticatorData/VaultCLIMetadataSnapshotStore.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultRepository.h"

#include "platform/Files.h"
#include "platform/SettingsStore.h"
#include "platform/SqliteKeychain.h"

#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrow {
namespace {

// Builds an item with a fresh random id, so two calls with one name still give distinct records.
// The username is derived from the name, "p-a" giving "u-p-a", which lets the index be queried by
// a username that differs from the name.
PasswordItem password(const QString& name)
{
    PasswordItem item;
    item.id = QUuid::createUuid();
    item.name = name;
    item.username = QStringLiteral("u-") + name;
    item.password = "secret";
    item.createdAt = item.modifiedAt = QDateTime::currentDateTimeUtc();
    return PasswordItem::make(item);
}

// Takes its own copy of the list and puts it in text order, so that two lookups compare equal when
// they hold the same ids in a different order.
QList<QUuid> sorted(QList<QUuid> ids)
{
    std::sort(ids.begin(), ids.end(), [](const QUuid& a, const QUuid& b) { return a.toString() < b.toString(); });
    return ids;
}

class VaultRepositoryProviderTest : public testing::TempHomeTest {
protected:
    // A repository of its own over this home's files, as another process holds one.
    std::unique_ptr<VaultRepository> repository(VaultChangeNotificationCenter& center)
    {
        // Keychain, settings and snapshot store are made anew on each call over the same paths, so
        // two repositories in one test share nothing but the files. The center is held by address:
        // each test declares it before the repository, so that it is destroyed after it.
        auto keychain = std::make_shared<SqliteKeychain>(paths(), SqliteKeychain::Options{});
        auto settings = std::make_shared<SettingsStore>(paths(), SettingsStore::ReadMode::reReadBeforeEveryRead);
        VaultRepository::Collaborators c = VaultRepository::defaultCollaborators(paths(), keychain, settings);
        c.notificationCenter = &center;
        // With no callback here and a center of its own for each repository, the tests bring the
        // host up to date by calling refreshVaultState() themselves.
        c.postExternalChange = {};
        c.cliMetadataSnapshotStore = std::make_shared<VaultCLIMetadataSnapshotStore>(paths());
        auto made = std::make_unique<VaultRepository>(std::move(c));
        made->loadVaultState();
        return made;
    }
};

TEST_F(VaultRepositoryProviderTest, AnIndexFollowsAnotherProcessesChangesAsOneBuiltAfreshFinds)
{
    VaultChangeNotificationCenter hostCenter;
    VaultChangeNotificationCenter otherCenter;
    const std::unique_ptr<VaultRepository> host = repository(hostCenter);
    for (const char* name : {"p-a", "p-c", "p-e", "p-g", "shared", "p-i"})
        host->addPassword(password(QString::fromLatin1(name)));
    DefaultVaultRepositoryProvider provider(*host);
    provider.refreshVaultState();
    // The index has to exist before the other process changes anything; otherwise the later
    // comparison would not show that an existing one was followed.
    ASSERT_NE(provider.itemIndex(VaultItemType::password), nullptr);

    // Opened after the host's additions, so its load finds those six items to change.
    const std::unique_ptr<VaultRepository> other = repository(otherCenter);
    // Looks the name up in the other repository's current list and loads the full item. The name
    // must be present at that moment, since the search result is dereferenced directly: "p-g" is
    // fetched before its rename.
    const auto there = [&](const char* name) {
        return other->loadPassword(
            *std::find_if(other->passwords().cbegin(), other->passwords().cend(),
                          [&](const PasswordMetadata& r) { return r.name == QLatin1String(name); }));
    };
    other->addPassword(password(QStringLiteral("p-b")));
    other->deletePassword(there("p-c").id);
    PasswordItem renamed = there("p-g");
    renamed.name = QStringLiteral("p-d");
    // Five seconds on makes the edit strictly newer than the stored record, even when both happen
    // within one clock tick.
    renamed.modifiedAt = renamed.modifiedAt.addSecs(5);
    other->updatePassword(renamed);
    PasswordItem moved = there("p-e");
    moved.folderPath = QStringLiteral("team/ops");
    moved.modifiedAt = moved.modifiedAt.addSecs(5);
    other->updatePassword(moved);
    // Differs from the existing "shared" only in case. With this and the next addition the list
    // holds 6 + 1 - 1 + 2 = 8 records.
    other->addPassword(password(QStringLiteral("Shared")));
    other->addPassword(password(QStringLiteral("p-z")));
    const QString snapshot = VaultCLIMetadataSnapshotStore(paths()).filePath();
    // Taken after the other process's last write and before the host's refresh, so a different
    // identity afterwards can only come from that refresh.
    const std::optional<files::FileIdentity> written = files::identityOf(snapshot);
    ASSERT_TRUE(written.has_value());

    provider.refreshVaultState();
    const QList<PasswordMetadata>& records = host->passwords();
    ASSERT_EQ(records, other->passwords());
    EXPECT_EQ(files::identityOf(snapshot), written) << "the vault was loaded whole";

    const BridgeItemIndex* index = provider.itemIndex(VaultItemType::password);
    ASSERT_NE(index, nullptr);
    const BridgeItemIndex afresh = BridgeItemIndex::of(records);
    EXPECT_EQ(index->size(), afresh.size());
    // No record carries "p-c" (deleted) or "p-g" (renamed) as its name any more, and "SHARED"
    // matches neither spelling exactly. Three more queries for each of the 8 records make 27.
    QStringList queries{QStringLiteral("p-c"), QStringLiteral("p-g"), QStringLiteral("SHARED")};
    for (const PasswordMetadata& record : records)
        queries << record.name << record.username << record.id.toString(QUuid::WithoutBraces);
    for (const QString& query : std::as_const(queries)) {
        SCOPED_TRACE(query.toStdString());
        const std::optional<BridgeItemIndex::Found> found = index->find(query);
        const std::optional<BridgeItemIndex::Found> expected = afresh.find(query);
        ASSERT_EQ(found.has_value(), expected.has_value());
        if (found) {
            EXPECT_EQ(found->tier, expected->tier);
            EXPECT_EQ(sorted(found->ids), sorted(expected->ids));
        }
    }
    // An insertion or deletion also shifts the records behind it, so the untouched ones are
    // checked too; the lookups above do not compare positions.
    for (qsizetype i = 0; i < records.size(); ++i)
        EXPECT_EQ(index->position(records[i].id), std::optional<qsizetype>(i)) << records[i].name.toStdString();
}

// An auto-destroying item another process added past its expiry day is retired at the host's
// next request, as a load of the whole vault retires it.
TEST_F(VaultRepositoryProviderTest, RetiresAnItemAnotherProcessAddedPastItsExpiryDay)
{
    VaultChangeNotificationCenter hostCenter;
    VaultChangeNotificationCenter otherCenter;
    const std::unique_ptr<VaultRepository> host = repository(hostCenter);
    host->addPassword(password(QStringLiteral("kept")));
    DefaultVaultRepositoryProvider provider(*host);
    // The host is up to date before the expired item exists, so the next refresh has to meet it as
    // another process's change.
    provider.refreshVaultState();

    PasswordItem expired = password(QStringLiteral("expired"));
    // Three full days back is an earlier calendar day in any time zone, whatever the hour the test
    // runs.
    expired.expiresAt = QDateTime::currentDateTimeUtc().addDays(-3);
    expired.autoDestroyOnExpiry = true;
    // This repository lives only for the one statement; what the host then finds is what it left
    // in the files.
    repository(otherCenter)->addPassword(expired);

    provider.refreshVaultState();
    ASSERT_EQ(host->passwords().size(), 1);
    EXPECT_EQ(host->passwords().first().name, QStringLiteral("kept"));
}

} // namespace
} // namespace kestrow
