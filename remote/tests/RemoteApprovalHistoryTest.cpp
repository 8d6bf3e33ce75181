// The approval history file and the resolver that names its items from the vault.
#include "remote/RemoteApprovalHistoryMetadataResolver.h"
#include "remote/RemoteApprovalHistoryStore.h"

#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "platform/MemoryKeychain.h"
#include "remote/RemoteApprovalHistoryError.h"
#include "remote/tests/RemoteApprovalFixtures.h"
#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kestrow;
using namespace kestrow::testing::remote;

namespace {

// The number goes into both the identifier and the response time, so a larger n is a different and
// later entry. Two calls with the same n give equal entries, which the comparisons below rely on.
RemoteApprovalHistoryEntry entry(int n)
{
    RemoteApprovalHistoryEntry e;
    // Pads n with zeros to the 12 digits of the last group: 4 becomes 000000000004.
    e.id = QUuid(QStringLiteral("d0000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
    e.bridgeRequestID = kBridgeRequest;
    e.decision = RemoteApprovalHistoryDecision::approved;
    e.respondedAt = QDateTime::fromMSecsSinceEpoch(kIssued + n, Qt::UTC);
    e.macName = QStringLiteral("phone");
    e.callerDisplayName = QStringLiteral("Claude via Terminal");
    e.workingDirectory = QStringLiteral("/home/dev/project");
    e.capabilities = {QStringLiteral("Run"), QStringLiteral("List")};
    e.environmentScope = QStringLiteral("prod");
    e.folderScopes = {QStringLiteral("Work")};
    // One item has a folder and the other none, so both forms pass through the file.
    e.requestedItems = {{QStringLiteral("Password"), QStringLiteral("db"), QStringLiteral("Work")},
                        {QStringLiteral("SSH Key"), QStringLiteral("deploy"), std::nullopt}};
    return e;
}

// Keeps the permission bits and drops the file type. If stat fails the structure stays zeroed and
// the result is 0, which matches neither mode expected below.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

} // namespace

using RemoteApprovalHistoryStoreTest = kestrow::testing::TempHomeTest;

TEST_F(RemoteApprovalHistoryStoreTest, AppendKeepsTheNewestFirst)
{
    const QString path = home.path() + QStringLiteral("/state/remote/history.json");
    RemoteApprovalHistoryStore store(path, 3);
    // append returns the list as it now stands, newest first.
    EXPECT_EQ(store.append(entry(1)), QList<RemoteApprovalHistoryEntry>{entry(1)});
    // The file is for its owner alone, and so is the directory that holds it.
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(path).absolutePath()), 0700u);
    store.append(entry(2));
    store.append(entry(3));
    // The fourth entry goes over the limit of 3, so entry(1), the oldest, drops out.
    const QList<RemoteApprovalHistoryEntry> written = store.append(entry(4));
    EXPECT_EQ(written, (QList<RemoteApprovalHistoryEntry>{entry(4), entry(3), entry(2)}));
    EXPECT_EQ(store.entries(), written);
    // A limit of 0 keeps nothing, not even the entry just given, although the file held three
    // before.
    EXPECT_EQ(RemoteApprovalHistoryStore(path, 0).append(entry(5)), QList<RemoteApprovalHistoryEntry>{});
}

TEST_F(RemoteApprovalHistoryStoreTest, AbsentRequestIdIsLeftOutAndReadsBackEqual)
{
    RemoteApprovalHistoryEntry e = entry(1);
    e.bridgeRequestID.reset();
    e.requestedItems = {{QStringLiteral("Secure Note"), QStringLiteral("n"), std::nullopt}};
    const QJsonObject object = e.toJson();
    // An absent value is left out of the object and not written as null; the same holds for the
    // folder path of an item.
    EXPECT_FALSE(object.contains(u"bridgeRequestID"));
    EXPECT_FALSE(object[u"requestedItems"].toArray()[0].toObject().contains(u"folderPath"));
    // kIssued + 1 is 1'700'000'000'001 ms, so the milliseconds must survive in the text. The
    // identifier below is written in upper case although it was given in lower case.
    EXPECT_EQ(object[u"respondedAt"].toString(), QStringLiteral("2023-11-14T22:13:20.001Z"));
    EXPECT_EQ(object[u"id"].toString(), QStringLiteral("D0000000-0000-4000-8000-000000000001"));
    const QString path = home.path() + QStringLiteral("/history.json");
    RemoteApprovalHistoryStore(path, 10).append(e);
    // A second store object does the reading, so the entry has to come from the file.
    EXPECT_EQ(RemoteApprovalHistoryStore(path, 10).entries(), QList<RemoteApprovalHistoryEntry>{e});
}

TEST_F(RemoteApprovalHistoryStoreTest, DamagedFileIsSetAsideNeverEmptied)
{
    const QString path = home.path() + QStringLiteral("/history.json");
    // Valid JSON, yet the entry cannot be read. Damage thus covers the content as well as the
    // syntax.
    const QByteArray damaged(R"([{"id":"not a uuid"}])");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(damaged);
    file.close();
    RemoteApprovalHistoryStore store(path, 10);
    // A try block and not EXPECT_THROW, because the path carried by the error is checked too.
    try {
        store.append(entry(1));
        ADD_FAILURE() << "appended over a damaged file";
    } catch (const RemoteApprovalHistoryError& error) {
        EXPECT_EQ(error.setAsidePath(), path + QStringLiteral(".damaged"));
    }
    // The damaged file was moved, not copied, and its bytes must be unchanged under the new name.
    EXPECT_FALSE(QFileInfo::exists(path));
    QFile aside(path + QStringLiteral(".damaged"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), damaged);
    // The next append starts a new history beside the one set aside.
    EXPECT_EQ(store.append(entry(2)), QList<RemoteApprovalHistoryEntry>{entry(2)});
}

TEST(RemoteApprovalHistoryMetadataResolver, NamesEachItemOnceFromTheVault)
{
    auto keychain = std::make_shared<MemoryKeychain>();
    auto blobs =
        std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, KeychainSyncPolicy{[] { return false; }});
    VaultMetadataStore vault(blobs);
    PasswordMetadata password;
    password.id = kPasswordItem;
    password.name = QStringLiteral("Database");
    password.createdAt = password.modifiedAt = QDateTime::fromMSecsSinceEpoch(kIssued, Qt::UTC);
    vault.savePasswords({password});
    SecureNoteMetadata note;
    note.id = kNoteItem;
    note.title = QStringLiteral("Runbook");
    note.createdAt = note.modifiedAt = QDateTime::fromMSecsSinceEpoch(kIssued, Qt::UTC);
    vault.saveNotes({note});

    // No requests means no items, and this is not an error.
    EXPECT_TRUE(RemoteApprovalHistoryMetadataResolver::resolveItems({}, vault).isEmpty());

    const RemoteJITApprovalDescriptor first = descriptor();
    RemoteJITApprovalDescriptor second = first;
    const QUuid sshKey = QUuid::fromString(QLatin1String("88888888-8888-4888-8888-888888888888"));
    // The second request repeats the note under another folder and adds an SSH key that the vault
    // does not know.
    second.requestedItems = {
        RemoteJITApprovalItemReference::make(kNoteItem, RemoteJITApprovalItemKind::note, QStringLiteral("Other")),
        RemoteJITApprovalItemReference::make(sshKey, RemoteJITApprovalItemKind::ssh, std::nullopt)};
    const QList<RemoteApprovalHistoryItem> items = RemoteApprovalHistoryMetadataResolver::resolveItems(
        {RemoteJITApprovalRequest{first, {}, {}}, RemoteJITApprovalRequest{second, {}, {}}}, vault);
    // The password comes first although the fixture lists the note first. The note appears once
    // and keeps the folder of the first request, Work/API and not Other. The unknown SSH key still
    // gets a row, with a placeholder for its name.
    EXPECT_EQ(items, (QList<RemoteApprovalHistoryItem>{
                         {QStringLiteral("Password"), QStringLiteral("Database"), QStringLiteral("Work")},
                         {QStringLiteral("Secure Note"), QStringLiteral("Runbook"), QStringLiteral("Work/API")},
                         {QStringLiteral("SSH Key"), QStringLiteral("SSH Key name unavailable"), std::nullopt}}));

    // A list that cannot be read only loses its names.
    keychain->failOn(KeychainOperation::copyMatching, KeychainNamespace::file, errSecIO);
    // The fault is set in both namespaces, so the read cannot succeed by falling back from one to
    // the other.
    keychain->failOn(KeychainOperation::copyMatching, KeychainNamespace::dataProtection, errSecIO);
    // A new store, so that nothing the first one may hold in memory can answer for the failing
    // keychain.
    VaultMetadataStore unreadable(blobs);
    const QList<RemoteApprovalHistoryItem> fallback =
        RemoteApprovalHistoryMetadataResolver::resolveItems({RemoteJITApprovalRequest{first, {}, {}}}, unreadable);
    // Stops the test here if the list is shorter, since the next line indexes into it.
    ASSERT_EQ(fallback.size(), 2);
    EXPECT_EQ(fallback[0].name, QStringLiteral("Password name unavailable"));
}
