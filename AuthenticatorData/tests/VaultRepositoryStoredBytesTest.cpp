// The exact bytes a run of item changes leaves in the stored password list and in the snapshot
// file, each change made on top of what the one before it wrote and remembered.
#include "platform/Files.h"

#include "StoredListText.h"
#include "VaultRepositoryFixture.h"

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const QUuid kAlpha = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
const QUuid kBeta = QUuid::fromString(QStringLiteral("21111111-2222-4333-8444-555555555555"));

class VaultRepositoryStoredBytesTest : public VaultRepositoryFixture {
protected:
    // The fixture's password, with a fixed id and no website or notes.
    PasswordItem passwordItem(const QUuid& id, const QString& name)
    {
        PasswordItem item = makePassword(name, "not in any file");
        item.id = id;
        item.username = QStringLiteral("dev@example.org");
        item.website.reset();
        item.notes.reset();
        return PasswordItem::make(item);
    }

    // The device-only copy's records, joined in name order.
    std::optional<QByteArray> storedPasswords()
    {
        return storedListText(*keychain, QString::fromLatin1(VaultMetadataStore::kPasswordsKey), false);
    }

    std::optional<QByteArray> snapshotBytes() const { return files::readFileIfExists(snapshotFile->filePath()); }
};

TEST_F(VaultRepositoryStoredBytesTest, AddsAndAToggleWriteTheListAndTheSnapshotByteForByte)
{
    repository->loadVaultState();
    repository->addPassword(passwordItem(kAlpha, QStringLiteral("alpha")));
    advance(60);
    repository->addPassword(passwordItem(kBeta, QStringLiteral("Beta")));
    advance(60);
    repository->togglePasswordFavorite(kAlpha);

    EXPECT_EQ(storedPasswords(),
              QByteArray(R"([{"autoDestroyOnExpiry":false,"createdAt":"2025-03-14T10:00:00Z","environments":["prod"],)"
                         R"("id":"11111111-2222-4333-8444-555555555555","isCliEnabled":true,"isFavorite":true,)"
                         R"("isScraped":false,"modifiedAt":"2025-03-14T10:02:00Z","name":"alpha",)"
                         R"("username":"dev@example.org"},)"
                         R"({"autoDestroyOnExpiry":false,"createdAt":"2025-03-14T10:01:00Z","environments":["prod"],)"
                         R"("id":"21111111-2222-4333-8444-555555555555","isCliEnabled":true,"isFavorite":false,)"
                         R"("isScraped":false,"modifiedAt":"2025-03-14T10:01:00Z","name":"Beta",)"
                         R"("username":"dev@example.org"}])"));
    EXPECT_EQ(snapshotBytes(),
              QByteArray(R"({"savedAt":"2025-03-14T10:02:00Z","passwords":[)"
                         R"({"id":"11111111-2222-4333-8444-555555555555","createdAt":"2025-03-14T10:00:00Z",)"
                         R"("modifiedAt":"2025-03-14T10:02:00Z","isFavorite":true,"isCliEnabled":true,)"
                         R"("isScraped":false,"environments":["prod"],"name":"alpha","username":"dev@example.org"},)"
                         R"({"id":"21111111-2222-4333-8444-555555555555","createdAt":"2025-03-14T10:01:00Z",)"
                         R"("modifiedAt":"2025-03-14T10:01:00Z","isFavorite":false,"isCliEnabled":true,)"
                         R"("isScraped":false,"environments":["prod"],"name":"Beta","username":"dev@example.org"}],)"
                         R"("apiKeys":[],"certificates":[],"notes":[],"sshKeys":[],"folders":[]})"));

    // A reload in another repository reads the same records the first one holds.
    auto other = makeRepository();
    other->loadVaultState();
    EXPECT_EQ(other->passwords(), repository->passwords());
}

// The password list and the snapshot file exactly as the version before the row layout left them
// after the changes of the test above.
const QByteArray kEarlierList =
    R"([{"autoDestroyOnExpiry":false,"createdAt":"2025-03-14T10:00:00Z","environments":["prod"],)"
    R"("id":"11111111-2222-4333-8444-555555555555","isCliEnabled":true,"isFavorite":true,)"
    R"("isScraped":false,"modifiedAt":"2025-03-14T10:02:00Z","name":"alpha",)"
    R"("username":"dev@example.org"},)"
    R"({"autoDestroyOnExpiry":false,"createdAt":"2025-03-14T10:01:00Z","environments":["prod"],)"
    R"("id":"21111111-2222-4333-8444-555555555555","isCliEnabled":true,"isFavorite":false,)"
    R"("isScraped":false,"modifiedAt":"2025-03-14T10:01:00Z","name":"Beta",)"
    R"("username":"dev@example.org"}])";
const QByteArray kEarlierSnapshot =
    R"({"savedAt":"2025-03-14T10:02:00Z","passwords":[)"
    R"({"id":"11111111-2222-4333-8444-555555555555","createdAt":"2025-03-14T10:00:00Z",)"
    R"("modifiedAt":"2025-03-14T10:02:00Z","isFavorite":true,"isCliEnabled":true,)"
    R"("isScraped":false,"environments":["prod"],"name":"alpha","username":"dev@example.org"},)"
    R"({"id":"21111111-2222-4333-8444-555555555555","createdAt":"2025-03-14T10:01:00Z",)"
    R"("modifiedAt":"2025-03-14T10:01:00Z","isFavorite":false,"isCliEnabled":true,)"
    R"("isScraped":false,"environments":["prod"],"name":"Beta","username":"dev@example.org"}],)"
    R"("apiKeys":[],"certificates":[],"notes":[],"sshKeys":[],"folders":[]})";

// The earlier version's password list stored as one blob, with both secrets; the blob's identity.
KeychainItemIdentity storeEarlierList(MemoryKeychain& keychain, VaultKeychainStore& secrets)
{
    const KeychainItemIdentity blob{QStringLiteral("com.kestrow.vault.metadata.local"),
                                    QString::fromLatin1(VaultMetadataStore::kPasswordsKey), QString(), false,
                                    KeychainNamespace::dataProtection};
    keychain.put(KeychainItem{blob, KeychainAccessibility::whenUnlocked, kEarlierList});
    secrets.savePassword("first secret", kAlpha);
    secrets.savePassword("second secret", kBeta);
    return blob;
}

// The earlier snapshot with "gamma" added at 10:02 after the two records it holds.
QByteArray earlierSnapshotWithGamma()
{
    const QByteArray gammaSnapshot =
        R"({"id":"31111111-2222-4333-8444-555555555555","createdAt":"2025-03-14T10:02:00Z",)"
        R"("modifiedAt":"2025-03-14T10:02:00Z","isFavorite":false,"isCliEnabled":true,)"
        R"("isScraped":false,"environments":["prod"],"name":"gamma","username":"dev@example.org"})";
    QByteArray expected = kEarlierSnapshot;
    expected.replace(R"(dev@example.org"}],"apiKeys")", R"(dev@example.org"},)" + gammaSnapshot + R"(],"apiKeys")");
    return expected;
}

TEST_F(VaultRepositoryStoredBytesTest, AVaultInTheEarlierFormListsTheSameRecordsAndKeepsReadingAfterItsFirstChange)
{
    const KeychainItemIdentity blob = storeEarlierList(*keychain, *secrets);
    advance(120);

    // Opened by this version, the vault publishes the very snapshot the earlier one wrote.
    repository->loadVaultState();
    EXPECT_EQ(snapshotBytes(), kEarlierSnapshot);
    EXPECT_EQ(storedPasswords(), kEarlierList) << "a load leaves the earlier form as it is";

    // Its first change stores the list as rows; it reads the same records, plus the new one.
    const QUuid gamma = QUuid::fromString(QStringLiteral("31111111-2222-4333-8444-555555555555"));
    repository->addPassword(passwordItem(gamma, QStringLiteral("gamma")));
    EXPECT_EQ(keychain->copyMatching(KeychainQuery::exactly(blob), {}, KeychainMatchLimit::one).status,
              errSecItemNotFound);
    auto other = makeRepository(false);
    other->loadVaultState();
    ASSERT_EQ(other->passwords().size(), 3);
    EXPECT_EQ(other->passwords(), repository->passwords());
    const QByteArray expected = earlierSnapshotWithGamma();
    EXPECT_EQ(snapshotBytes(), expected);
    EXPECT_EQ(storedPasswords()->left(kEarlierList.size() - 1), kEarlierList.left(kEarlierList.size() - 1));
}

TEST_F(VaultRepositoryStoredBytesTest, AnEarlierSnapshotReadsTheSameInPiecesAfterTheFirstChange)
{
    storeEarlierList(*keychain, *secrets);
    files::writeFileAtomically(snapshotFile->filePath(), kEarlierSnapshot);
    advance(120);

    // A store that keeps a vault of two records or more in pieces reads the earlier file as it is.
    auto pieces = std::make_shared<VaultCLIMetadataSnapshotStore>(
        paths(), VaultCLIMetadataSnapshotStore::Options{.piecesFrom = 2, .pieceRecords = 1});
    EXPECT_EQ(pieces->load(), VaultCLIMetadataSnapshot::decode(kEarlierSnapshot));

    VaultRepository::Collaborators c = collaborators(false);
    c.cliMetadataSnapshotStore = pieces;
    VaultRepository vault(std::move(c));
    vault.loadVaultState();
    const QUuid gamma = QUuid::fromString(QStringLiteral("31111111-2222-4333-8444-555555555555"));
    vault.addPassword(passwordItem(gamma, QStringLiteral("gamma")));

    // Now a manifest and pieces; read back, the earlier records and the new one, byte for byte.
    ASSERT_TRUE(snapshotBytes()->contains(R"("pieces":{"passwords":[)"));
    const QByteArray expected = earlierSnapshotWithGamma();
    const std::optional<VaultCLIMetadataSnapshot> loaded = VaultCLIMetadataSnapshotStore(paths()).load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->encode(), expected);
}

} // namespace

namespace {

TEST_F(VaultRepositoryStoredBytesTest, EachChangeInPiecesListsWhatIsStoredThoughAnotherProcessChangedARecordInPlace)
{
    auto pieces = std::make_shared<VaultCLIMetadataSnapshotStore>(
        paths(), VaultCLIMetadataSnapshotStore::Options{.piecesFrom = 2, .pieceRecords = 1});
    VaultRepository::Collaborators c = collaborators(false);
    c.cliMetadataSnapshotStore = pieces;
    VaultRepository vault(std::move(c));
    vault.loadVaultState();
    const QUuid gamma = QUuid::fromString(QStringLiteral("31111111-2222-4333-8444-555555555555"));
    const auto snapshotUsernames = [&] {
        QStringList names;
        const std::optional<VaultCLIMetadataSnapshot> snapshot = VaultCLIMetadataSnapshotStore(paths()).load();
        for (const VaultCLIMetadataSnapshot::Password& entry : snapshot.value().passwords)
            names.append(entry.name + QLatin1Char('=') + entry.username);
        return names;
    };

    vault.addPassword(passwordItem(kAlpha, QStringLiteral("alpha")));
    advance(60);
    vault.addPassword(passwordItem(kBeta, QStringLiteral("Beta")));
    advance(60);
    PasswordItem alpha = vault.loadPassword(vault.passwords().at(0));
    alpha.username = QStringLiteral("changed@example.org");
    alpha.modifiedAt = alpha.modifiedAt.addSecs(120);
    vault.updatePassword(alpha);
    EXPECT_EQ(snapshotUsernames(), (QStringList{"alpha=changed@example.org", "Beta=dev@example.org"}));

    // Another process changes Beta where it stands: same id, same place, other text.
    VaultMetadataStore other(std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy));
    PasswordMetadata beta = other.loadPasswords().at(1);
    beta.username = QStringLiteral("other@example.org");
    beta.modifiedAt = beta.modifiedAt.addSecs(300);
    other.savePasswords({beta});

    advance(60);
    vault.addPassword(passwordItem(gamma, QStringLiteral("gamma")));
    EXPECT_EQ(snapshotUsernames(),
              (QStringList{"alpha=changed@example.org", "Beta=other@example.org", "gamma=dev@example.org"}));
    vault.deletePassword(kAlpha);
    EXPECT_EQ(snapshotUsernames(), (QStringList{"Beta=other@example.org", "gamma=dev@example.org"}));
}

} // namespace
