// An add stores its secret and its record together or not at all: a write refused at any step of
// it undoes the steps before, and a writer process killed at any moment of its adds leaves whole
// items only, with the lists and the snapshot still readable.
#include "AuthenticatorData/KeychainError.h"

#include "platform/SqliteKeychain.h"

#include "testing/KilledWriter.h"
#include "testing/PeerProcess.h"

#include "VaultRepositoryFixture.h"

#include <QProcess>
#include <QThread>

#include <cstdio>
#include <random>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

bool isWrite(KeychainOperation operation)
{
    return operation == KeychainOperation::add || operation == KeychainOperation::update ||
           operation == KeychainOperation::remove;
}

// The ids of the stored password secrets.
QSet<QUuid> secretIds(Keychain& keychain)
{
    QSet<QUuid> ids;
    for (const KeychainNamespace space : {KeychainNamespace::dataProtection, KeychainNamespace::file}) {
        const KeychainCopyResult found = keychain.copyMatching(
            KeychainQuery{QString::fromLatin1(VaultKeychainStore::kService), std::nullopt, std::nullopt, false, space},
            KeychainReturn{false, true}, KeychainMatchLimit::all);
        for (const KeychainMatch& match : found.matches) {
            const QString account = match.attributes->identity.account;
            if (account.startsWith(QLatin1String(VaultKeychainStore::kPasswordPrefix)))
                ids.insert(QUuid::fromString(account.mid(qsizetype(qstrlen(VaultKeychainStore::kPasswordPrefix)))));
        }
    }
    return ids;
}

template <typename Records>
QSet<QUuid> idsOf(const Records& records)
{
    QSet<QUuid> ids;
    for (const auto& record : records)
        ids.insert(record.id);
    return ids;
}

class VaultRepositoryAtomicAddTest : public VaultRepositoryFixture {};

TEST_F(VaultRepositoryAtomicAddTest, AWriteRefusedAtAnyStepOfAnAddUndoesTheWholeAdd)
{
    repository->loadVaultState();
    repository->addPassword(makePassword(QStringLiteral("kept"), "kept secret"));

    // How many writes an add makes, counted on one that succeeds (and then removed again).
    const PasswordItem counted = makePassword(QStringLiteral("counted"), "a secret");
    keychain->clearCalls();
    repository->addPassword(counted);
    int writes = 0;
    for (const MemoryKeychain::Call& call : keychain->calls())
        writes += isWrite(call.operation) ? 1 : 0;
    ASSERT_GE(writes, 3) << "the secret, the record and the manifest at least";
    repository->deletePassword(counted.id);

    for (int step = 1; step <= writes; ++step) {
        SCOPED_TRACE(step);
        const std::vector<KeychainItem> before = keychain->items();
        const QList<PasswordMetadata> listed = repository->passwords();
        const PasswordItem item = makePassword(QStringLiteral("item %1").arg(step), "its secret");
        auto seen = std::make_shared<int>(0);
        for (const KeychainOperation operation :
             {KeychainOperation::add, KeychainOperation::update, KeychainOperation::remove})
            keychain->injectFault(
                {operation, [seen, step](const KeychainQuery&) { return ++*seen == step; }, errSecIO, 1});
        EXPECT_THROW(repository->addPassword(item), Error);
        keychain->clearFaults();

        const std::vector<KeychainItem> after = keychain->items();
        ASSERT_EQ(after.size(), before.size()) << "nothing of the add is left";
        for (std::size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].identity, before[i].identity);
            EXPECT_EQ(after[i].data, before[i].data);
        }
        EXPECT_EQ(repository->passwords(), listed);
        EXPECT_FALSE(hasSecret(VaultKeychainStore::kPasswordPrefix, item.id));
    }
    auto other = makeRepository(false);
    other->loadVaultState();
    ASSERT_EQ(other->passwords().size(), 1);
    EXPECT_EQ(other->passwords().front().name, QStringLiteral("kept"));
}

VaultRepository::Collaborators peerCollaborators(const Paths& paths)
{
    auto keychain = std::make_shared<SqliteKeychain>(paths, SqliteKeychain::Options{});
    auto defaults = std::make_shared<SettingsStore>(paths, SettingsStore::ReadMode::reReadBeforeEveryRead);
    VaultRepository::Collaborators collaborators = VaultRepository::defaultCollaborators(paths, keychain, defaults);
    collaborators.postExternalChange = {};
    return collaborators;
}

} // namespace

// Adds "item-<n>" for n from the first argument on, saying when each add begins and returned,
// until killed. With "pieces" as the second argument, the snapshot is kept in pieces of two
// records from three records on.
KESTROW_TEST_PEER("vault-add-forever", [](const QStringList& args) -> int {
    const Paths paths = Paths::fromSystemEnvironment();
    VaultRepository::Collaborators collaborators = peerCollaborators(paths);
    if (args.value(1) == QStringLiteral("pieces"))
        collaborators.cliMetadataSnapshotStore = std::make_shared<VaultCLIMetadataSnapshotStore>(
            paths, VaultCLIMetadataSnapshotStore::Options{.piecesFrom = 3, .pieceRecords = 2});
    VaultRepository vault(std::move(collaborators));
    vault.loadVaultState();
    for (int n = args.value(0).toInt();; ++n) {
        PasswordItem item;
        item.id = QUuid::createUuid();
        item.name = QStringLiteral("item-%1").arg(n);
        item.username = QStringLiteral("writer");
        item.password = "secret of item " + QByteArray::number(n);
        item.createdAt = QDateTime::currentDateTimeUtc();
        item.modifiedAt = item.createdAt;
        kestrow::testing::reportOperationBegins(n);
        vault.addPassword(PasswordItem::make(item));
        kestrow::testing::reportOperationEnded(n);
    }
});

namespace {

// The snapshot as one file, or in pieces.
class VaultRepositoryKilledAddTest : public TempHomeTest, public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(SnapshotForms, VaultRepositoryKilledAddTest, ::testing::Values("whole", "pieces"));

TEST_P(VaultRepositoryKilledAddTest, AnAddKilledAtAnyMomentLeavesTheWholeItemOrNoneOfIt)
{
    SqliteKeychain(paths(), SqliteKeychain::Options{}).openStatus(); // one key for every process
    const std::uint32_t seed = kestrow::testing::testSeed();
    SCOPED_TRACE("KESTROW_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    int next = 1;
    int inFlight = 0;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        QProcess writer;
        writer.setProcessEnvironment(peerEnvironment(QStringLiteral("vault-add-forever"), home.environment()));
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(peerProgram(), peerArguments(QStringLiteral("vault-add-forever"),
                                                  {QString::number(next), QString::fromLatin1(GetParam())}));
        ASSERT_TRUE(writer.waitForStarted(10'000));
        QByteArray output;
        ASSERT_TRUE(waitUntilEnded(writer, next, output, 60'000));
        QThread::msleep(random() % 50);
        writer.kill(); // SIGKILL
        ASSERT_TRUE(writer.waitForFinished(10'000));
        output += writer.readAllStandardOutput();
        const WriterProgress progress = WriterProgress::read(output);
        ASSERT_TRUE(progress.lastEnded.has_value());
        inFlight += progress.inFlight() ? 1 : 0;

        // Read straight from the stores: a repository's load would drop a record whose secret is
        // missing and so hide a torn add.
        auto keychain = std::make_shared<SqliteKeychain>(paths(), SqliteKeychain::Options{});
        VaultMetadataStore store(
            std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, KeychainSyncPolicy{[] { return false; }}));
        const QList<PasswordMetadata> records = store.loadPasswords();
        EXPECT_EQ(idsOf(records), secretIds(*keychain))
            << "a secret without its record, or a record without its secret";
        QSet<QString> names;
        for (const PasswordMetadata& record : records)
            names.insert(record.name);
        const int stored = int(records.size());
        EXPECT_TRUE(stored == *progress.lastEnded || (progress.inFlight() && stored == *progress.lastBegun))
            << stored << " items; last begun " << progress.lastBegun.value_or(-1) << ", last returned "
            << *progress.lastEnded;
        for (int n = 1; n <= stored; ++n)
            EXPECT_TRUE(names.contains(QStringLiteral("item-%1").arg(n))) << n;

        // The snapshot reads, and lists only whole items: those stored, or the one the kill cut
        // short after its snapshot was written.
        const std::optional<VaultCLIMetadataSnapshot> snapshot = VaultCLIMetadataSnapshotStore(paths()).load();
        ASSERT_TRUE(snapshot.has_value());
        EXPECT_GE(snapshot->passwords.size(), stored - 1);
        EXPECT_LE(snapshot->passwords.size(), stored + 1);
        next = stored + 1;
    }
    std::printf("%d of %d kills landed inside an add\n", inFlight, kRounds);
    ::testing::Test::RecordProperty("killsInsideAnAdd", inFlight);
    EXPECT_GT(inFlight, 0) << "no kill interrupted an add";
}

} // namespace
