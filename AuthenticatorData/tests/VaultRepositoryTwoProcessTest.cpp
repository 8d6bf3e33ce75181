// Two Kestrow processes on one vault: a peer process changes items through its own repository;
// this one receives each change's notice over the session bus, reloads, and must see exactly the
// peer's new state, with the snapshot file matching it after every operation.
#include "AuthenticatorData/VaultCLIMetadataSnapshotStore.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultExternalChangeNotifier.h"
#include "AuthenticatorData/VaultRepository.h"

#include "core/JsonDecoding.h"

#include "platform/SqliteKeychain.h"

#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include "SnapshotFileExpectations.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>

#include <gmock/gmock.h>

#include <cstdio>
#include <iostream>
#include <string>

using namespace kestrow;
using ::testing::ElementsAre;

namespace {

// Takes the default collaborators and replaces only postExternalChange, so notices of this
// repository's writes go out through the given notifier. The notifier is captured by reference and
// must outlive every repository built from the result; callers therefore create it first.
VaultRepository::Collaborators collaboratorsFor(const Paths& paths, VaultExternalChangeNotifier& notifier)
{
    auto keychain = std::make_shared<SqliteKeychain>(paths, SqliteKeychain::Options{});
    auto defaults = std::make_shared<SettingsStore>(paths, SettingsStore::ReadMode::reReadBeforeEveryRead);
    VaultRepository::Collaborators collaborators = VaultRepository::defaultCollaborators(paths, keychain, defaults);
    collaborators.postExternalChange = [&notifier] { notifier.post(); };
    return collaborators;
}

// Malformed or empty text gives the null id instead of an error. The ids used here come from
// createUuid(), so a null id matches no item.
QUuid idFrom(const QString& text)
{
    return json::parseUuid(text).value_or(QUuid());
}

// The peer: one command per line on standard input, one answer line ("ok ..." or "error ...")
// per command on standard output. It stays on the bus until told to quit, so receivers can
// always ask the bus who sent its notices.
QString perform(VaultRepository& vault, const QStringList& words)
{
    // value() gives an empty string for a missing word, so a short command line runs with empty
    // arguments instead of reading out of range.
    const QString& command = words.value(0);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (command == QLatin1String("add-password")) {
        PasswordItem item;
        item.id = QUuid::createUuid();
        item.name = words.value(1);
        item.username = QStringLiteral("peer");
        item.password = words.value(2).toUtf8();
        // The folder is an optional fourth word: "add-password beta secret-three Work" files the
        // item under Work, while a line of three words leaves folderPath unset.
        if (words.size() > 3)
            item.folderPath = words.value(3);
        item.createdAt = now;
        item.modifiedAt = now;
        vault.addPassword(PasswordItem::make(item));
        return json::uuidText(item.id);
    }
    if (command == QLatin1String("update-password")) {
        // Nothing in the peer listens for notices, so it reloads by itself before it looks for the
        // record in its list.
        vault.reload();
        for (const PasswordMetadata& record : vault.passwords()) {
            if (record.id != idFrom(words.value(1)))
                continue;
            // Starts from the complete stored item, secret included, so the fields not set below
            // keep their values.
            PasswordItem item = vault.loadPassword(record);
            item.name = words.value(2);
            item.password = words.value(3).toUtf8();
            // One second ahead keeps the edit's date later than the creation date even when both
            // commands run within the same millisecond.
            item.modifiedAt = now.addSecs(1);
            vault.updatePassword(item);
            // Leaving at once also avoids continuing the loop over a list that the update may have
            // changed.
            return QStringLiteral("updated");
        }
        // Still sent as an "ok" answer, so only the text tells the caller that no record had this
        // id.
        return QStringLiteral("missing");
    }
    if (command == QLatin1String("delete-password")) {
        vault.deletePassword(idFrom(words.value(1)));
        return QStringLiteral("deleted");
    }
    if (command == QLatin1String("add-note")) {
        SecureNoteItem note;
        note.id = QUuid::createUuid();
        note.title = words.value(1);
        note.content = words.value(2).toUtf8();
        note.createdAt = now;
        note.modifiedAt = now;
        vault.addNote(SecureNoteItem::make(note));
        // The new id goes back to the caller, which needs it to name this note in later commands.
        return json::uuidText(note.id);
    }
    if (command == QLatin1String("toggle-note-favorite")) {
        vault.toggleNoteFavorite(idFrom(words.value(1)));
        return QStringLiteral("toggled");
    }
    if (command == QLatin1String("add-sshkey")) {
        SSHKeyItem key;
        key.id = QUuid::createUuid();
        key.name = words.value(1);
        key.publicKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5 peer";
        key.privateKey = "peer private key";
        key.fingerprint = QStringLiteral("SHA256:peer");
        key.createdAt = now;
        key.modifiedAt = now;
        vault.addSSHKey(SSHKeyItem::make(key));
        return json::uuidText(key.id);
    }
    if (command == QLatin1String("delete-password-folder")) {
        bool done = false;
        std::exception_ptr failure;
        // The outcome arrives through a callback, which stores the error instead of throwing it,
        // because an exception must not travel through Qt's event loop.
        vault.deleteFolder(words.value(1), VaultItemType::password, [&](std::exception_ptr error) {
            failure = error;
            done = true;
        });
        QElapsedTimer timer;
        timer.start();
        // Runs the event loop, for at most ten seconds, so that a completion delivered through it
        // can arrive. The answer is held back until then, because the caller takes it to mean that
        // the deletion has finished.
        while (!done && timer.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Raised here, outside the callback, the error reaches the command loop's handler and
        // becomes an "error" answer.
        if (failure)
            std::rethrow_exception(failure);
        return done ? QStringLiteral("deleted") : QStringLiteral("timeout");
    }
    // Each odd item is deleted right after it is added, so a count of 40 leaves peer-0, peer-2 and
    // so on up to peer-38, 20 items. The password equals the name, which lets a reader check that
    // each secret still belongs to its item.
    if (command == QLatin1String("add-many")) {
        const int count = words.value(2).toInt();
        for (int i = 0; i < count; ++i) {
            PasswordItem item;
            item.id = QUuid::createUuid();
            item.name = words.value(1) + QLatin1Char('-') + QString::number(i);
            item.password = item.name.toUtf8();
            item.createdAt = now;
            item.modifiedAt = now;
            vault.addPassword(PasswordItem::make(item));
            if (i % 2 == 1)
                vault.deletePassword(item.id);
        }
        return QStringLiteral("added");
    }
    if (command == QLatin1String("names")) {
        // The reload brings in keys that the other process stored since the peer last read.
        vault.reload();
        QStringList names;
        for (const APIKeyMetadata& key : vault.apiKeys())
            names.append(key.name);
        return names.join(QLatin1Char(','));
    }
    return QStringLiteral("unknown");
}

// Entry point of the peer process. It ends with 0 on "quit" or at the end of its input, and with 3
// when there is no bus to post notices on.
KESTROW_TEST_PEER("vault-peer-writer", [](const QStringList&) {
    const Paths paths = Paths::fromSystemEnvironment();
    auto center = std::make_shared<DistributedNotificationCenter>();
    if (!center->isConnected())
        return 3;
    VaultExternalChangeNotifier notifier(center);
    VaultRepository vault(collaboratorsFor(paths, notifier));
    std::string line;
    // Between commands the peer blocks here and runs no event loop, so commands that depend on the
    // other process's changes must reload explicitly.
    while (std::getline(std::cin, line)) {
        // Words are split at spaces, so no argument can contain one. A blank line gives no words
        // and is answered with "unknown".
        const QStringList words = QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.value(0) == QLatin1String("quit"))
            break;
        QString answer;
        // A failed command becomes one answer line and the peer carries on, which keeps answers
        // and commands paired one to one.
        try {
            answer = QStringLiteral("ok ") + perform(vault, words);
        } catch (const std::exception& error) {
            answer = QStringLiteral("error ") + QString::fromUtf8(error.what());
        }
        std::fprintf(stdout, "%s\n", answer.toUtf8().constData());
        // Standard output to a pipe is block buffered; without the flush the answer would stay
        // here while the parent waits for it.
        std::fflush(stdout);
    }
    return 0;
});

// Holds this process's side of the exchange. A peer's write posts a notice, the handler connected
// in SetUp() counts it and reloads the vault, and command() returns once both the answer and that
// notice are in, so a test can check the lists straight afterwards.
class VaultRepositoryTwoProcessTest : public kestrow::testing::TempHomeTest {
protected:
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "needs a D-Bus session bus (scripts/test starts one)";
        center = std::make_shared<DistributedNotificationCenter>();
        notifier = std::make_unique<VaultExternalChangeNotifier>(center);
        vault = std::make_unique<VaultRepository>(collaboratorsFor(paths(), *notifier));
        // The handler counts the notice and reloads in one call, so when command() sees a longer
        // senders list after processing events, the reload has already been tried.
        QObject::connect(notifier.get(), &VaultExternalChangeNotifier::externalChange,
                         [this](const DistributedNotification& notice) {
                             // Other test processes may share the bus: their notices only cause
                             // a harmless reload and are not counted.
                             if (notice.senderPid == peerPid)
                                 senders.append(notice.senderPid);
                             try {
                                 // An exception must not leave a slot, so the message is kept for
                                 // the test to check at its end.
                                 vault->reload();
                             } catch (const std::exception& error) {
                                 reloadFailures.append(QString::fromUtf8(error.what()));
                             }
                         });
        vault->loadVaultState();

        // The peer gets the temporary home's environment, from which it derives its own paths;
        // that is what puts both processes on the same vault.
        QProcessEnvironment environment =
            kestrow::testing::peerEnvironment(QStringLiteral("vault-peer-writer"), home.environment());
        peer.setProcessEnvironment(environment);
        peer.setReadChannel(QProcess::StandardOutput);
        // Keeps whatever the peer writes to standard error out of the answer lines.
        peer.setProcessChannelMode(QProcess::SeparateChannels);
        peer.start(kestrow::testing::peerProgram(),
                   kestrow::testing::peerArguments(QStringLiteral("vault-peer-writer"), {}));
        ASSERT_TRUE(peer.waitForStarted(10'000));
        // Known only once the process has started. Until then peerPid is 0 and no notice counts as
        // the peer's.
        peerPid = peer.processId();
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown() even when SetUp() skipped or failed, so there may be no
        // process to stop.
        if (peer.state() == QProcess::NotRunning)
            return;
        // Either step ends the peer's loop: it breaks on "quit", and a closed input makes its next
        // getline() fail.
        peer.write("quit\n");
        peer.closeWriteChannel();
        EXPECT_TRUE(peer.waitForFinished(10'000));
        EXPECT_EQ(peer.exitCode(), 0);
    }

    // Sends one command; waits for its answer and, when it changed the vault, for its notice.
    QString command(const QString& line, bool changes = true)
    {
        // Taken before the command is sent, so a notice that arrives ahead of the answer still
        // counts as new.
        const qsizetype noticesBefore = senders.size();
        // An empty line sends nothing and only waits for the answer to a command written earlier.
        if (!line.isEmpty())
            peer.write((line + QLatin1Char('\n')).toUtf8());
        QElapsedTimer timer;
        timer.start();
        // Answer and notice travel over different channels and may arrive in either order, so the
        // loop needs a complete line and, for a change, a new notice as well.
        while (!peer.canReadLine() || (changes && senders.size() == noticesBefore)) {
            // A bound against a hang, not a speed check: a loaded machine under the sanitizers
            // takes tens of seconds for the many-item commands.
            if (timer.elapsed() > 120'000) {
                ADD_FAILURE() << "no answer or notice for " << line.toStdString();
                return QString();
            }
            // Processing events delivers the bus notices, and the wait below reads the pipe. Both
            // are kept short so that neither holds up the other.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            peer.waitForReadyRead(20);
        }
        const QString answer = QString::fromUtf8(peer.readLine()).trimmed();
        EXPECT_TRUE(answer.startsWith(QLatin1String("ok "))) << answer.toStdString();
        if (changes) {
            EXPECT_EQ(senders.size(), noticesBefore + 1) << "exactly one notice per change";
            EXPECT_EQ(senders.value(noticesBefore), peerPid);
        }
        // Drops the three characters of "ok ", so "ok updated" returns "updated".
        return answer.mid(3);
    }

    void expectSnapshotMatchesVault()
    {
        // Loading proves that the file can be read at all before its content is compared with this
        // process's lists. A failed ASSERT leaves only this helper, and the calling test goes on.
        const VaultCLIMetadataSnapshotStore store(paths());
        ASSERT_TRUE(store.load().has_value());
        kestrow::testing::snapshotfile::expectFileHolds(store.filePath(), *vault);
    }

    // Lists the names in the records' own order. Notes have a title where the other records have a
    // name, and the choice is made at compile time.
    template <typename Record>
    static QStringList names(const QList<Record>& records)
    {
        QStringList list;
        for (const Record& record : records) {
            if constexpr (requires { record.title; })
                list.append(record.title);
            else
                list.append(record.name);
        }
        return list;
    }

    // Members are destroyed in reverse order, so the vault goes before the notifier that its
    // postExternalChange refers to.
    std::shared_ptr<DistributedNotificationCenter> center;
    std::unique_ptr<VaultExternalChangeNotifier> notifier;
    std::unique_ptr<VaultRepository> vault;
    // One entry for each notice from the peer; notices from other senders, this process included,
    // are left out.
    QList<qint64> senders;
    QStringList reloadFailures;
    QProcess peer;
    qint64 peerPid = 0;
};

// The steps build on each other: the item added as alpha is renamed, outlives the deletion of a
// folder it is not in, and is deleted last by its first id.
TEST_F(VaultRepositoryTwoProcessTest, EachChangeOfThePeerIsSeenHereExactly)
{
    const QUuid alpha = idFrom(command(QStringLiteral("add-password alpha secret-one")));
    EXPECT_THAT(names(vault->passwords()), ElementsAre("alpha"));
    EXPECT_EQ(vault->loadPassword(vault->passwords().at(0)).password, QByteArray("secret-one"));
    expectSnapshotMatchesVault();

    const QUuid note = idFrom(command(QStringLiteral("add-note Recovery codes-123")));
    EXPECT_THAT(names(vault->notes()), ElementsAre("Recovery"));
    EXPECT_EQ(vault->loadNote(vault->notes().at(0)).content, QByteArray("codes-123"));
    expectSnapshotMatchesVault();

    command(QStringLiteral("add-sshkey deploy"));
    EXPECT_THAT(names(vault->sshKeys()), ElementsAre("deploy"));
    EXPECT_EQ(vault->loadSSHKey(vault->sshKeys().at(0)).privateKey, QByteArray("peer private key"));
    expectSnapshotMatchesVault();

    EXPECT_EQ(command(QStringLiteral("update-password %1 renamed secret-two").arg(json::uuidText(alpha))),
              QStringLiteral("updated"));
    // One record under the old id shows that the edit replaced the item and did not add a second
    // one.
    ASSERT_EQ(vault->passwords().size(), 1);
    EXPECT_EQ(vault->passwords().at(0).id, alpha);
    EXPECT_EQ(vault->passwords().at(0).name, QStringLiteral("renamed"));
    EXPECT_EQ(vault->loadPassword(vault->passwords().at(0)).password, QByteArray("secret-two"));
    expectSnapshotMatchesVault();

    command(QStringLiteral("toggle-note-favorite %1").arg(json::uuidText(note)));
    EXPECT_TRUE(vault->notes().at(0).isFavorite);
    expectSnapshotMatchesVault();

    // This process's own change reaches the peer, and its own notice is not taken for the peer's.
    const qsizetype noticesBefore = senders.size();
    APIKeyItem key;
    key.id = QUuid::createUuid();
    key.name = QStringLiteral("from-parent");
    key.key = "parent key";
    key.createdAt = QDateTime::currentDateTimeUtc();
    key.modifiedAt = key.createdAt;
    vault->addAPIKey(APIKeyItem::make(key));
    // The command changes nothing, so waiting for a notice would run into the time limit. Events
    // are still processed during the wait, which gives this process's own notice a chance to
    // arrive before the count is compared.
    EXPECT_EQ(command(QStringLiteral("names"), false), QStringLiteral("from-parent"));
    EXPECT_EQ(senders.size(), noticesBefore);

    command(QStringLiteral("add-password beta secret-three Work"));
    // ElementsAre checks the order too: beta, added last, is expected ahead of renamed.
    EXPECT_THAT(names(vault->passwords()), ElementsAre("beta", "renamed"));
    EXPECT_EQ(vault->folders().value(VaultItemType::password), QStringList{QStringLiteral("Work")});
    expectSnapshotMatchesVault();

    command(QStringLiteral("delete-password-folder Work"));
    // Deleting the folder deletes beta, which was in it, while renamed has no folder and stays.
    EXPECT_THAT(names(vault->passwords()), ElementsAre("renamed"));
    // With its last folder gone, the type has no entry at all, not an empty list.
    EXPECT_FALSE(vault->folders().contains(VaultItemType::password));
    expectSnapshotMatchesVault();

    command(QStringLiteral("delete-password %1").arg(json::uuidText(alpha)));
    EXPECT_TRUE(vault->passwords().isEmpty());
    EXPECT_THAT(names(vault->apiKeys()), ElementsAre("from-parent"));
    expectSnapshotMatchesVault();

    EXPECT_TRUE(reloadFailures.isEmpty()) << reloadFailures.join(QLatin1Char('\n')).toStdString();
}

// The application and the bridge host writing the same list at once: every read-modify-write
// runs inside the keychain transaction, so neither process loses the other's items.
TEST_F(VaultRepositoryTwoProcessTest, TwoProcessesChangingOneListAtOnceLoseNothing)
{
    constexpr int kEach = 40;
    // Written directly because command() would wait for the answer, and the two loops must
    // overlap.
    peer.write(QByteArrayLiteral("add-many peer ") + QByteArray::number(kEach) + '\n');
    // QProcess buffers writes, so this makes sure the command has left before the loop below
    // starts.
    ASSERT_TRUE(peer.waitForBytesWritten(10'000));
    for (int i = 0; i < kEach; ++i) {
        PasswordItem item;
        item.id = QUuid::createUuid();
        item.name = QStringLiteral("here-") + QString::number(i);
        item.password = item.name.toUtf8();
        item.createdAt = QDateTime::currentDateTimeUtc();
        item.modifiedAt = item.createdAt;
        vault->addPassword(PasswordItem::make(item));
        if (i % 2 == 1)
            vault->deletePassword(item.id);
    }
    // Collects the answer to the command sent above. The peer posts many notices here, so the
    // check for exactly one is switched off.
    EXPECT_EQ(command(QString(), false), QStringLiteral("added"));

    VaultExternalChangeNotifier quiet(std::make_shared<DistributedNotificationCenter>());
    // A new repository starts without lists in memory, so what it shows comes from storage and not
    // from what this process remembers.
    VaultRepository fresh(collaboratorsFor(paths(), quiet));
    fresh.loadVaultState();
    QStringList expected;
    // Even numbers from 0 to 38 remain on each side, 20 names apiece.
    for (int i = 0; i < kEach; i += 2)
        expected << QStringLiteral("here-%1").arg(i) << QStringLiteral("peer-%1").arg(i);
    QStringList listed = names(fresh.passwords());
    listed.sort();
    expected.sort();
    // Joined into one string, a mismatch prints both complete lists.
    EXPECT_EQ(listed.join(QLatin1Char(',')).toStdString(), expected.join(QLatin1Char(',')).toStdString());
    for (const PasswordMetadata& record : fresh.passwords())
        EXPECT_EQ(fresh.loadPassword(record).password, record.name.toUtf8());
    // The last writer's snapshot holds the final state.
    const std::optional<VaultCLIMetadataSnapshot> stored = VaultCLIMetadataSnapshotStore(paths()).load();
    ASSERT_TRUE(stored.has_value());
    // 20 items left here and 20 from the peer add up to 40, which happens to equal kEach.
    EXPECT_EQ(stored->passwords.size(), kEach);
}

// What one change here read of the stored tombstones is not trusted by the next once the peer
// has written since: an item the peer deleted in between, added again here as it was, comes out
// later than its deletion, so its tombstone does not hide it from the next process that loads.
TEST_F(VaultRepositoryTwoProcessTest, AnItemThePeerDeletedBetweenTwoChangesHereIsListedWhenAddedAgain)
{
    PasswordItem item;
    item.id = QUuid::createUuid();
    item.name = QStringLiteral("comes-back");
    item.password = "kept secret";
    // Dated a minute back, so the peer's deletion is clearly later than the item's own date.
    item.createdAt = QDateTime::currentDateTimeUtc().addSecs(-60);
    item.modifiedAt = item.createdAt;
    vault->addPassword(PasswordItem::make(item));
    command(QStringLiteral("delete-password %1").arg(json::uuidText(item.id)));
    EXPECT_TRUE(vault->passwords().isEmpty());

    // The item still carries its old date. Stored with that date it would be older than its
    // tombstone, so the repository has to give it a later one.
    vault->addPassword(PasswordItem::make(item));
    ASSERT_EQ(vault->passwords().size(), 1);
    EXPECT_GT(vault->passwords().at(0).modifiedAt, item.modifiedAt) << "dated after its deletion";

    VaultExternalChangeNotifier quiet(std::make_shared<DistributedNotificationCenter>());
    VaultRepository fresh(collaboratorsFor(paths(), quiet));
    fresh.loadVaultState();
    ASSERT_EQ(fresh.passwords().size(), 1);
    EXPECT_EQ(fresh.passwords().at(0).id, item.id);
    EXPECT_EQ(fresh.loadPassword(fresh.passwords().at(0)).password, QByteArray("kept secret"));
}

} // namespace
