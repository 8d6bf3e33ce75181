// The window in this process while another Kestrow process changes the same items on the shared
// vault: an edit sheet's save writes its own fields over what is stored at that moment, so the
// other process's favourite and SSH approval policy survive it; the list's arranging writes
// (order, folder moves, favourites) likewise keep the other process's new item and CLI switch.
#include "AuthenticatorUI/vault/AddToVaultViewModel.h"
#include "AuthenticatorUI/vault/VaultItemForm.h"
#include "AuthenticatorUI/vault/VaultListViewModel.h"

#include "AuthenticatorData/VaultItemOrder.h"

#include "AuthenticatorData/VaultRepository.h"

#include "core/JsonDecoding.h"

#include "platform/SqliteKeychain.h"

#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

// Opens a new repository over the SQLite keychain at `paths`. The tests and the peer processes
// both build theirs here, and each call makes its own keychain and settings store, so two
// repositories share nothing in memory and meet only in what is stored.
std::unique_ptr<VaultRepository> vaultAt(const Paths& paths)
{
    auto keychain = std::make_shared<SqliteKeychain>(paths, SqliteKeychain::Options{});
    // Settings are read again before every read, so a value another process has written since is
    // seen here too.
    auto defaults = std::make_shared<SettingsStore>(paths, SettingsStore::ReadMode::reReadBeforeEveryRead);
    VaultRepository::Collaborators collaborators = VaultRepository::defaultCollaborators(paths, keychain, defaults);
    // With this callback emptied, a repository made here posts no external change. The tests rely
    // on an open sheet or list keeping its older copy while the other process writes.
    collaborators.postExternalChange = {};
    return std::make_unique<VaultRepository>(std::move(collaborators));
}

// The other process: marks the SSH key and the password favourite and asks before every use of
// the key, each through its own repository operation.
KESTROW_TEST_PEER("vault-form-other-writer", [](const QStringList& arguments) {
    // The parent starts this process with its temporary home's environment, so these paths lead to
    // the same vault as the test's `paths()`.
    auto vault = vaultAt(Paths::fromSystemEnvironment());
    vault->loadVaultState();
    // A missing or unreadable argument becomes the null id. No record made with createUuid has
    // that id, so the loop below finds nothing and the process exits with 2.
    const QUuid key = json::parseUuid(arguments.value(0)).value_or(QUuid());
    const QUuid password = json::parseUuid(arguments.value(1)).value_or(QUuid());
    vault->toggleSSHKeyFavorite(key);
    vault->togglePasswordFavorite(password);
    for (const SSHKeyMetadata& record : vault->sshKeys()) {
        if (record.id != key)
            continue;
        // The full item is loaded after the favourite was toggled, and only the policy and hosts
        // are changed on it before it is written back.
        SSHKeyItem item = vault->loadSSHKey(record);
        item.approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt;
        item.boundHosts = {QStringLiteral("github.com")};
        vault->updateSSHKey(item);
        // Returning straight after the update also means the loop never steps on through a list
        // the update may have changed.
        return 0;
    }
    return 2;
});

// The other process of the list test: files a new password in "Work" and opens "Mail" to the
// command line, each through its own repository operation.
KESTROW_TEST_PEER("vault-list-other-writer", [](const QStringList& arguments) {
    auto vault = vaultAt(Paths::fromSystemEnvironment());
    vault->loadVaultState();
    PasswordItem added;
    added.id = QUuid::createUuid();
    added.name = QStringLiteral("Added elsewhere");
    added.password = "elsewhere";
    added.folderPath = QStringLiteral("Work");
    added.createdAt = added.modifiedAt = QDateTime::currentDateTimeUtc();
    vault->addPassword(PasswordItem::make(added));
    const QUuid mail = json::parseUuid(arguments.value(0)).value_or(QUuid());
    // Success needs exactly one item switched on. An id that matches nothing gives another count
    // and exit code 2, which stops the parent test at its exit code check.
    return vault->enableCLIAccess({mail}) == 1 ? 0 : 2;
});

// Runs this thread's event loop until `done` holds or ten seconds pass, so queued work of the
// forms and the list can finish meanwhile. `done` is called repeatedly and must bear that.
bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Asked once more, so a condition met during the last round of events still counts after the
    // time has run out.
    return done();
}

// True only if `saved` was emitted. The wait also ends on a shown error, so a refused save fails
// at once instead of using up the ten seconds, and the second count check tells the two endings
// apart.
bool saveAndWait(VaultItemForm& form)
{
    // The spy is connected before save() so that a signal emitted during the call is counted as
    // well.
    QSignalSpy saved(&form, &VaultItemForm::saved);
    form.save();
    return waitFor([&] { return saved.count() > 0 || form.showError(); }) && saved.count() > 0;
}

class VaultItemFormProcessesTest : public kestrow::testing::TempHomeTest {};

// The order matters: both sheets load and are edited first, then the other process writes, and
// only then are the sheets saved, from copies older than the store.
TEST_F(VaultItemFormProcessesTest, AnotherProcesssFavouriteAndApprovalPolicySurviveAnOpenEditSheet)
{
    auto vault = vaultAt(paths());
    vault->loadVaultState();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    SSHKeyItem key;
    key.id = QUuid::createUuid();
    key.name = QStringLiteral("deploy");
    key.publicKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOrB7Y4l5uBcOo0K1V8Dyq2SFCw3aOOZ8FJ6JfQyE0vY deploy";
    key.privateKey = "private words";
    key.comment = QStringLiteral("deploy");
    key.createdAt = key.modifiedAt = now;
    vault->addSSHKey(SSHKeyItem::make(key));
    PasswordItem password;
    password.id = QUuid::createUuid();
    password.name = QStringLiteral("GitHub");
    password.password = "hunter2";
    password.createdAt = password.modifiedAt = now;
    vault->addPassword(PasswordItem::make(password));
    vault->loadVaultState();

    // The sheets get no source of generator settings, since nothing here generates a password.
    std::unique_ptr<VaultItemForm> keySheet(makeVaultItemEditor(*vault, key.id, {}));
    std::unique_ptr<VaultItemForm> passwordSheet(makeVaultItemEditor(*vault, password.id, {}));
    ASSERT_TRUE(keySheet && passwordSheet);
    // Editing waits until both sheets have loaded, so the changes go on top of the stored values
    // and both copies date from before the other process's writes.
    ASSERT_TRUE(waitFor([&] { return !keySheet->isLoading() && !passwordSheet->isLoading(); }));
    keySheet->setProperty("comment", "deploy (rotated)");
    passwordSheet->setProperty("name", "GitHub Work");

    QProcess other;
    other.setProcessEnvironment(
        kestrow::testing::peerEnvironment(QStringLiteral("vault-form-other-writer"), home.environment()));
    other.start(kestrow::testing::peerProgram(),
                kestrow::testing::peerArguments(QStringLiteral("vault-form-other-writer"),
                                                {json::uuidText(key.id), json::uuidText(password.id)}));
    // This blocks without running the event loop, so the other process is completely done before
    // the sheets are saved.
    ASSERT_TRUE(other.waitForFinished(30'000));
    ASSERT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();

    ASSERT_TRUE(saveAndWait(*keySheet)) << keySheet->errorMessage().toStdString();
    ASSERT_TRUE(saveAndWait(*passwordSheet)) << passwordSheet->errorMessage().toStdString();

    // A new repository reads what was stored, not what `vault` still holds in memory.
    auto reader = vaultAt(paths());
    reader->loadVaultState();
    ASSERT_EQ(reader->sshKeys().size(), 1);
    const SSHKeyMetadata& storedKey = reader->sshKeys().first();
    // The comment comes from this process's sheet, while the favourite, policy and host below come
    // from the other process. All four must stand in the one record.
    EXPECT_EQ(storedKey.comment, "deploy (rotated)");
    EXPECT_TRUE(storedKey.isFavorite);
    EXPECT_EQ(storedKey.approvalPolicy, SSHKeyApprovalPolicy::alwaysPrompt);
    EXPECT_EQ(storedKey.boundHosts, QStringList{"github.com"});
    ASSERT_EQ(reader->passwords().size(), 1);
    EXPECT_EQ(reader->passwords().first().name, "GitHub Work");
    EXPECT_TRUE(reader->passwords().first().isFavorite);
    // The sheet changed only the name, so the secret has to come through both processes' writes
    // unchanged.
    EXPECT_EQ(reader->loadPassword(reader->passwords().first()).password, "hunter2");
}

TEST_F(VaultItemFormProcessesTest, TheListsWritesFromAnOlderCopyKeepAnotherProcesssNewItemAndCLISwitch)
{
    auto vault = vaultAt(paths());
    vault->loadVaultState();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto add = [&](const char* name, std::optional<QString> folder) {
        PasswordItem item;
        item.id = QUuid::createUuid();
        item.name = QString::fromUtf8(name);
        item.password = "x";
        // Set off explicitly, so that a switch found on at the end can only come from the other
        // process.
        item.isCliEnabled = false;
        item.folderPath = std::move(folder);
        item.createdAt = item.modifiedAt = now;
        vault->addPassword(PasswordItem::make(item));
        return item.id;
    };
    vault->createFolder(QStringLiteral("Work"), VaultItemType::password);
    const QUuid github = add("GitHub", QStringLiteral("Work"));
    const QUuid gitlab = add("GitLab", QStringLiteral("Work"));
    const QUuid mail = add("Mail", std::nullopt);
    const QUuid bank = add("Bank", std::nullopt);

    // The window's list, loaded once and told of no change afterwards: it works from this copy.
    VaultListViewModel window(*vault, nullptr, nullptr, {});
    window.loadItems();
    ASSERT_EQ(window.passwords().size(), 4);

    QProcess other;
    other.setProcessEnvironment(
        kestrow::testing::peerEnvironment(QStringLiteral("vault-list-other-writer"), home.environment()));
    other.start(kestrow::testing::peerProgram(),
                kestrow::testing::peerArguments(QStringLiteral("vault-list-other-writer"), {json::uuidText(mail)}));
    ASSERT_TRUE(other.waitForFinished(30'000));
    ASSERT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    // Confirms the premise: the store has Mail's switch on while the window still holds it off, so
    // writing the window's whole copy back would undo it.
    ASSERT_FALSE(window.item(mail)->isCliEnabled()) << "the window has not reloaded";

    window.moveItem(gitlab, VaultItemMoveDirection::toTop);
    // The window has never seen "Added elsewhere", yet that item is stored in "Work" and has to
    // move along with the folder.
    window.moveFolder(QStringLiteral("Work"), QStringLiteral("Projects/Work"), VaultItemType::password);
    window.moveItemToFolder(mail, QStringLiteral("Personal"));
    window.toggleFavorite(bank);
    // Bank's favourite is the last change asked for, so its arrival in the store is the sign to go
    // on. Each round opens a new repository to read the stored state.
    ASSERT_TRUE(waitFor([&] {
        auto reader = vaultAt(paths());
        reader->loadVaultState();
        for (const PasswordMetadata& record : reader->passwords())
            if (record.id == bank)
                return record.isFavorite;
        return false;
    }));
    EXPECT_EQ(window.loadError(), std::nullopt);

    auto reader = vaultAt(paths());
    reader->loadVaultState();
    QHash<QString, PasswordMetadata> byName;
    for (const PasswordMetadata& record : reader->passwords())
        byName.insert(record.name, record);
    // Four items from this test and one from the other process. Their names differ, so a lost item
    // would leave fewer than five entries.
    ASSERT_EQ(byName.size(), 5);
    ASSERT_TRUE(byName.contains("Added elsewhere"));
    EXPECT_EQ(byName["Added elsewhere"].folderPath, QStringLiteral("Projects/Work")) << "moved with its folder";
    EXPECT_EQ(reader->loadPassword(byName["Added elsewhere"]).password, "elsewhere");
    EXPECT_TRUE(byName["Mail"].isCliEnabled);
    EXPECT_EQ(byName["Mail"].folderPath, QStringLiteral("Personal"));
    EXPECT_TRUE(byName["Bank"].isFavorite);
    // The counterpart to Mail: the other process switched on only that one item, so Bank must
    // still be off.
    EXPECT_FALSE(byName["Bank"].isCliEnabled);
    EXPECT_EQ(byName["GitHub"].folderPath, QStringLiteral("Projects/Work"));
    EXPECT_EQ(byName["GitLab"].folderPath, QStringLiteral("Projects/Work"));
    EXPECT_EQ(byName["GitHub"].id, github);
    EXPECT_FALSE(reader->folders().value(VaultItemType::password).contains(QStringLiteral("Work")));
    EXPECT_TRUE(reader->folders().value(VaultItemType::password).contains(QStringLiteral("Projects/Work")));

    // The order was moved on from the stored one, the other process's item among the siblings:
    // another window reads it so.
    VaultListViewModel another(*reader, nullptr, nullptr, {});
    another.loadItems();
    QStringList order;
    for (const PasswordMetadata& record : another.passwords())
        order.append(record.name);
    // GitLab leads because it was moved to the top. The other four follow by name, with the item
    // the window never knew among them and Bank not lifted by its favourite.
    EXPECT_EQ(order, (QStringList{"GitLab", "Added elsewhere", "Bank", "GitHub", "Mail"}));
}

} // namespace
