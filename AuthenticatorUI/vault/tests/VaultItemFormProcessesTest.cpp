// An edit sheet open in this process while another Kestrow process changes the same items on the
// shared vault: the sheet's save writes its own fields over what is stored at that moment, so
// the other process's favourite and SSH approval policy survive it.
#include "AuthenticatorUI/vault/AddToVaultViewModel.h"
#include "AuthenticatorUI/vault/VaultItemForm.h"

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

std::unique_ptr<VaultRepository> vaultAt(const Paths& paths)
{
    auto keychain = std::make_shared<SqliteKeychain>(paths, SqliteKeychain::Options{});
    auto defaults = std::make_shared<SettingsStore>(paths, SettingsStore::ReadMode::reReadBeforeEveryRead);
    VaultRepository::Collaborators collaborators = VaultRepository::defaultCollaborators(paths, keychain, defaults);
    collaborators.postExternalChange = {};
    return std::make_unique<VaultRepository>(std::move(collaborators));
}

// The other process: marks the SSH key and the password favourite and asks before every use of
// the key, each through its own repository operation.
KESTROW_TEST_PEER("vault-form-other-writer", [](const QStringList& arguments) {
    auto vault = vaultAt(Paths::fromSystemEnvironment());
    vault->loadVaultState();
    const QUuid key = json::parseUuid(arguments.value(0)).value_or(QUuid());
    const QUuid password = json::parseUuid(arguments.value(1)).value_or(QUuid());
    vault->toggleSSHKeyFavorite(key);
    vault->togglePasswordFavorite(password);
    for (const SSHKeyMetadata& record : vault->sshKeys()) {
        if (record.id != key)
            continue;
        SSHKeyItem item = vault->loadSSHKey(record);
        item.approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt;
        item.boundHosts = {QStringLiteral("github.com")};
        vault->updateSSHKey(item);
        return 0;
    }
    return 2;
});

bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

bool saveAndWait(VaultItemForm& form)
{
    QSignalSpy saved(&form, &VaultItemForm::saved);
    form.save();
    return waitFor([&] { return saved.count() > 0 || form.showError(); }) && saved.count() > 0;
}

class VaultItemFormProcessesTest : public kestrow::testing::TempHomeTest {};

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

    std::unique_ptr<VaultItemForm> keySheet(makeVaultItemEditor(*vault, key.id, {}));
    std::unique_ptr<VaultItemForm> passwordSheet(makeVaultItemEditor(*vault, password.id, {}));
    ASSERT_TRUE(keySheet && passwordSheet);
    ASSERT_TRUE(waitFor([&] { return !keySheet->isLoading() && !passwordSheet->isLoading(); }));
    keySheet->setProperty("comment", "deploy (rotated)");
    passwordSheet->setProperty("name", "GitHub Work");

    QProcess other;
    other.setProcessEnvironment(kestrow::testing::peerEnvironment(QStringLiteral("vault-form-other-writer"), home.environment()));
    other.start(kestrow::testing::peerProgram(),
                kestrow::testing::peerArguments(QStringLiteral("vault-form-other-writer"),
                                       {json::uuidText(key.id), json::uuidText(password.id)}));
    ASSERT_TRUE(other.waitForFinished(30'000));
    ASSERT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();

    ASSERT_TRUE(saveAndWait(*keySheet)) << keySheet->errorMessage().toStdString();
    ASSERT_TRUE(saveAndWait(*passwordSheet)) << passwordSheet->errorMessage().toStdString();

    auto reader = vaultAt(paths());
    reader->loadVaultState();
    ASSERT_EQ(reader->sshKeys().size(), 1);
    const SSHKeyMetadata& storedKey = reader->sshKeys().first();
    EXPECT_EQ(storedKey.comment, "deploy (rotated)");
    EXPECT_TRUE(storedKey.isFavorite);
    EXPECT_EQ(storedKey.approvalPolicy, SSHKeyApprovalPolicy::alwaysPrompt);
    EXPECT_EQ(storedKey.boundHosts, QStringList{"github.com"});
    ASSERT_EQ(reader->passwords().size(), 1);
    EXPECT_EQ(reader->passwords().first().name, "GitHub Work");
    EXPECT_TRUE(reader->passwords().first().isFavorite);
    EXPECT_EQ(reader->loadPassword(reader->passwords().first()).password, "hunter2");
}

} // namespace
