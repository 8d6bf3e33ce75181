// The settings window's Data tab offscreen, over real repositories on in-memory keychains: each
// export opens the backup sheet with its own file name, a backup that left items out asks first,
// each import goes through the import sheet to its result alert, and the tab's view draws it all.
#include "AuthenticatorUI/settings/SettingsDataTabModel.h"
#include "AuthenticatorUI/settings/SettingsModule.h"
#include "AuthenticatorUI/transfer/ExportViewModel.h"
#include "AuthenticatorUI/transfer/TransferImportViewModel.h"
#include "AuthenticatorUI/transfer/TransferModule.h"
#include "AuthenticatorUI/transfer/tests/TransferMachine.h"

#include "AuthenticatorData/ExportEncryptor.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"
#include "testing/NotifySignals.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

using settings::SettingsDataTabModel;

PasswordItem password(const QString& name)
{
    PasswordItem item;
    item.id = QUuid::createUuid();
    item.name = name;
    item.password = "pw-" + name.toUtf8();
    item.createdAt = item.modifiedAt = fixedNow();
    return PasswordItem::make(item);
}

class SettingsDataTabTest : public TempHomeTest {
protected:
    Machine here;
    Machine there;
    SettingsDataTabModel tab{&here.accounts, here.vault.get(), [] { return fixedNow(); }};
    SettingsDataTabModel other{&there.accounts, there.vault.get(), [] { return fixedNow(); }};

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = home.path() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Picks `path` in the tab's file importer for `type`, then answers the import sheet.
    void import(SettingsDataTabModel& into, const QString& type, const QString& path, bool overwrite = false,
                const QString& password = {})
    {
        into.openImportPicker(type);
        ASSERT_TRUE(into.showImportPicker());
        ASSERT_EQ(into.activeImportPicker(), type);
        into.importPicked(QUrl::fromLocalFile(path).toString());
        EXPECT_FALSE(into.showImportPicker());
        transfer::TransferImportViewModel* sheet = into.importSheet();
        if (!into.showImportSheet())
            return; // failed at once: the alert tells
        if (sheet->phase() == QLatin1String("needsPassword")) {
            sheet->setPassword(password);
            sheet->unlock();
            EXPECT_TRUE(into.processing());
            ASSERT_TRUE(waitUntil([&] { return sheet->phase() != QLatin1String("working"); }, 120'000));
            EXPECT_FALSE(into.processing());
        }
        ASSERT_EQ(sheet->phase(), QStringLiteral("preview")) << sheet->message().toStdString();
        sheet->setOverwriteExisting(overwrite);
        sheet->importNow();
    }
};

TEST_F(SettingsDataTabTest, EachExportOpensTheBackupSheetUnderItsOwnNameAndCancelDropsTheBytes)
{
    EXPECT_EQ(tab.exportMenuEntries(),
              (QStringList{"All Items", "", "Passwords", "API Keys", "Certificates", "Secure Notes", "SSH Keys"}));
    EXPECT_EQ(tab.exportFileNamePrefix(), QStringLiteral("authenticator-backup"));
    here.vault->addPassword(password(QStringLiteral("github")));
    const struct {
        int menuEntry; // -1: "Export Accounts…"
        const char* fileName;
        const char* format; // the backup's "format", or empty for the account file
    } rows[] = {
        {-1, "authenticator-backup-2026-05-01.json", ""},
        {0, "kestrow-vault-all-backup-2026-05-01.json", "kestrow.vault.export.all"},
        {2, "kestrow-vault-passwords-backup-2026-05-01.json", "kestrow.vault.export"},
        {3, "kestrow-vault-api-keys-backup-2026-05-01.json", "kestrow.vault.export"},
        {4, "kestrow-vault-certificates-backup-2026-05-01.json", "kestrow.vault.export"},
        {5, "kestrow-vault-secure-notes-backup-2026-05-01.json", "kestrow.vault.export"},
        {6, "kestrow-vault-ssh-keys-backup-2026-05-01.json", "kestrow.vault.export"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fileName);
        if (row.menuEntry < 0)
            tab.exportAccounts();
        else
            tab.chooseExportMenuEntry(row.menuEntry);
        EXPECT_FALSE(tab.processing());
        ASSERT_TRUE(tab.showExportDialog());
        transfer::ExportViewModel* sheet = tab.exportSheet();
        EXPECT_FALSE(sheet->requiresEncryption());
        EXPECT_FALSE(sheet->allowsSharing());
        EXPECT_EQ(sheet->subtitle(), QStringLiteral("Choose how to save your backup"));
        EXPECT_EQ(sheet->fileName(), QString::fromUtf8(row.fileName));
        // The bytes are the backup itself: saved plain, they are the repository's export.
        sheet->saveToFile();
        sheet->confirm();
        ASSERT_TRUE(waitUntil([&] { return sheet->phase() == QLatin1String("choosingFile"); }, 60'000));
        const QString target = home.path() + QLatin1Char('/') + QString::fromUtf8(row.fileName);
        sheet->saveTo(target);
        EXPECT_FALSE(tab.showExportDialog());
        QFile saved(target);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        const QJsonObject json = QJsonDocument::fromJson(saved.readAll()).object();
        EXPECT_EQ(json.value(QStringLiteral("format")).toString(), QString::fromUtf8(row.format));
    }
    EXPECT_EQ(tab.exportFileNamePrefix(), QStringLiteral("kestrow-vault-ssh-keys-backup"));

    // Cancel closes the sheet; the next export fetches fresh bytes.
    tab.exportAccounts();
    QPointer<transfer::ExportViewModel> first = tab.exportSheet();
    first->cancel();
    EXPECT_FALSE(tab.showExportDialog());
    EXPECT_EQ(tab.exportSheet(), nullptr);
    tab.exportAccounts();
    EXPECT_TRUE(tab.showExportDialog());
}

TEST_F(SettingsDataTabTest, AFailedExportAlertsAndABackupMissingItemsAsksFirst)
{
    SettingsDataTabModel noVault{&here.accounts, nullptr};
    noVault.exportAllVaultItems();
    EXPECT_FALSE(noVault.showExportDialog());
    EXPECT_TRUE(noVault.showAlert());
    EXPECT_EQ(noVault.alertTitle(), QStringLiteral("Export Failed"));
    EXPECT_EQ(noVault.alertMessage(), QStringLiteral("The vault is not available."));
    noVault.dismissAlert();
    EXPECT_FALSE(noVault.showAlert());

    const PasswordItem lost = password(QStringLiteral("lost"));
    here.vault->addPassword(password(QStringLiteral("kept")));
    here.vault->addPassword(lost);
    const QString account = VaultKeychainStore::account(VaultKeychainStore::kPasswordPrefix, lost.id);
    here.keychain->injectFault({KeychainOperation::copyMatching,
                                [account](const KeychainQuery& query) { return query.account == account; }, -25308,
                                -1});
    for (const bool exportTheRest : {false, true}) {
        tab.chooseExportMenuEntry(2);
        EXPECT_EQ(tab.exportQuestion(),
                  QStringLiteral("1 item could not be read and would be left out. Export the rest?"));
        EXPECT_EQ(tab.omittedNames(), QStringList{QStringLiteral("lost")});
        EXPECT_FALSE(tab.showExportDialog());
        if (exportTheRest)
            tab.exportTheRest();
        else
            tab.cancelExport();
        EXPECT_EQ(tab.exportQuestion(), QString());
        EXPECT_EQ(tab.showExportDialog(), exportTheRest);
    }
}

TEST_F(SettingsDataTabTest, ImportsEndInTheirResultAlertWithTheKindsCountAndTheDuplicateChoice)
{
    here.accounts.addAccounts({account(QStringLiteral("GitHub"), QStringLiteral("alice"), "seed-1"),
                               account(QStringLiteral("GitLab"), QStringLiteral("bob"), "seed-2")});
    SSHKeyItem key;
    key.id = QUuid::createUuid();
    key.name = QStringLiteral("deploy");
    key.publicKey = "ssh-ed25519 AAAA deploy";
    key.privateKey = "-----BEGIN OPENSSH PRIVATE KEY-----";
    key.createdAt = key.modifiedAt = fixedNow();
    here.vault->addSSHKey(SSHKeyItem::make(key));
    here.vault->addPassword(password(QStringLiteral("github")));
    const QString accounts = write(QStringLiteral("accounts.json"), here.accounts.exportAccounts());
    const QString keys = write(QStringLiteral("keys.json"), here.vault->exportItems(VaultItemType::sshKey));
    const QString sealedVault =
        write(QStringLiteral("vault.kestrow"),
              ExportEncryptor::encrypt(here.vault->exportAllItems(), QStringLiteral("12345678")));

    const struct {
        const char* type;
        QString path;
        bool overwrite;
        const char* title;
        const char* message;
    } rows[] = {
        {"accounts", accounts, false, "Import Successful", "Imported 2 accounts."},
        {"accounts", accounts, false, "Import Successful", "Imported 0 accounts. Existing duplicate IDs were kept."},
        {"accounts", accounts, true, "Import Successful",
         "Imported 2 accounts. Existing duplicate IDs were overwritten."},
        {"vault", keys, false, "Import Successful", "Imported 1 SSH key."},
        {"vault", sealedVault, false, "Import Successful", "Imported 1 vault item. Existing duplicate IDs were kept."},
        {"vault", accounts, false, "Import Failed", "Invalid JSON format"},
        {"accounts", keys, false, "Import Failed", "Invalid JSON format"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        import(other, QString::fromUtf8(row.type), row.path, row.overwrite, QStringLiteral("12345678"));
        EXPECT_FALSE(other.showImportSheet());
        EXPECT_TRUE(other.showAlert());
        EXPECT_EQ(other.alertTitle(), QString::fromUtf8(row.title));
        EXPECT_EQ(other.alertMessage(), QString::fromUtf8(row.message));
        other.dismissAlert();
    }
    EXPECT_EQ(there.accounts.accounts().size(), 2);
    EXPECT_EQ(there.vault->sshKeys().size(), 1);
    EXPECT_EQ(there.vault->passwords().size(), 1);

    // No file chosen: nothing happens.
    other.openImportPicker(QStringLiteral("vault"));
    other.importPicked(QString());
    EXPECT_FALSE(other.showImportSheet());
    EXPECT_FALSE(other.showAlert());
}

TEST_F(SettingsDataTabTest, ResultTextsCountWithTheKindsOwnNouns)
{
    const struct {
        std::optional<VaultItemType> kind;
        int count;
        const char* text;
    } rows[] = {
        {VaultItemType::password, 1, "Imported 1 password."},
        {VaultItemType::password, 0, "Imported 0 passwords."},
        {VaultItemType::apiKey, 3, "Imported 3 API keys."},
        {VaultItemType::certificate, 1, "Imported 1 certificate."},
        {VaultItemType::secureNote, 2, "Imported 2 secure notes."},
        {VaultItemType::sshKey, 1, "Imported 1 SSH key."},
        {std::nullopt, 12, "Imported 12 vault items."},
        {std::nullopt, 1, "Imported 1 vault item."},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SettingsDataTabModel::vaultImportSummary(row.kind, row.count), QString::fromUtf8(row.text));
    EXPECT_EQ(SettingsDataTabModel::accountCountText(1), QStringLiteral("Imported 1 account."));
    EXPECT_EQ(SettingsDataTabModel::accountCountText(0), QStringLiteral("Imported 0 accounts."));
    EXPECT_EQ(SettingsDataTabModel::accountCountText(7), QStringLiteral("Imported 7 accounts."));
}

// The owner prompt of the erase, answered by the test.
struct OwnerPrompts {
    QStringList reasons;
    std::function<void(bool)> pending;
    SettingsDataTabModel::OwnerCheck check()
    {
        return [this](const QString& reason, std::function<void(bool)> done) {
            reasons << reason;
            pending = std::move(done);
        };
    }
    void answer(bool approved) { std::exchange(pending, nullptr)(approved); }
};

// Each step of the tab tells the properties it moved and no other.
TEST_F(SettingsDataTabTest, EachStepTellsOnlyThePropertiesItMoved)
{
    struct Step {
        const char* what;
        std::function<void()> step;
        QStringList told;
    };
    const Step steps[] = {
        {"ask to erase", [&] { tab.requestDeleteAllData(); }, {"showDeleteAllDataConfirm"}},
        {"continue",
         [&] { tab.continueDeleteAllData(); },
         {"showDeleteAllDataConfirm", "showDeleteAllDataFinalConfirm"}},
        {"cancel", [&] { tab.cancelDeleteAllData(); }, {"showDeleteAllDataFinalConfirm"}},
        {"cancel again", [&] { tab.cancelDeleteAllData(); }, {}},
        {"open the importer",
         [&] { tab.openImportPicker(QStringLiteral("vault")); },
         {"activeImportPicker", "showImportPicker"}},
        {"pick nothing", [&] { tab.importPicked(QString()); }, {"showImportPicker"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(notifiedProperties(&tab, s.step), s.told);
    }
}

TEST_F(SettingsDataTabTest, EraseTakesBothConfirmationsAndTheOwnerAndAnyCancelKeepsEverything)
{
    OwnerPrompts owner;
    tab.setOwnerCheck(owner.check());
    here.accounts.addAccounts({account(QStringLiteral("GitHub"), QStringLiteral("alice"), "seed-1")});
    here.vault->addPassword(password(QStringLiteral("github")));
    const auto untouched = [&] { return here.accounts.accounts().size() == 1 && here.vault->passwords().size() == 1; };

    // Cancel at the first question, at the final one, and at the owner's prompt.
    for (const char* where : {"first", "final", "owner"}) {
        SCOPED_TRACE(where);
        tab.requestDeleteAllData();
        EXPECT_TRUE(tab.showDeleteAllDataConfirm());
        EXPECT_FALSE(tab.showDeleteAllDataFinalConfirm());
        // The final button does nothing before "Continue".
        tab.confirmDeleteAllData();
        EXPECT_TRUE(owner.reasons.isEmpty());
        if (QByteArray(where) == "first") {
            tab.cancelDeleteAllData();
        } else {
            tab.continueDeleteAllData();
            EXPECT_FALSE(tab.showDeleteAllDataConfirm());
            EXPECT_TRUE(tab.showDeleteAllDataFinalConfirm());
            if (QByteArray(where) == "final") {
                tab.cancelDeleteAllData();
            } else {
                tab.confirmDeleteAllData();
                EXPECT_EQ(owner.reasons, QStringList{QStringLiteral("Delete all accounts and vault items")});
                // While the owner is asked, the erase counts as running: nothing else starts.
                EXPECT_TRUE(tab.processing());
                tab.exportAccounts();
                EXPECT_FALSE(tab.showExportDialog());
                owner.answer(false);
                owner.reasons.clear();
            }
        }
        EXPECT_FALSE(tab.showDeleteAllDataConfirm());
        EXPECT_FALSE(tab.showDeleteAllDataFinalConfirm());
        EXPECT_FALSE(tab.processing());
        EXPECT_FALSE(tab.showAlert());
        EXPECT_TRUE(untouched());
    }

    tab.requestDeleteAllData();
    tab.continueDeleteAllData();
    tab.confirmDeleteAllData();
    owner.answer(true);
    EXPECT_FALSE(tab.processing());
    EXPECT_TRUE(tab.showAlert());
    EXPECT_EQ(tab.alertTitle(), QStringLiteral("All Data Deleted"));
    EXPECT_EQ(tab.alertMessage(), QStringLiteral("All accounts and vault items have been permanently removed."));
    EXPECT_TRUE(here.accounts.accounts().isEmpty());
    EXPECT_TRUE(here.vault->passwords().isEmpty());
}

TEST_F(SettingsDataTabTest, AnEraseIsRefusedWhileAnImportRunsAndNoImportStartsDuringAnErase)
{
    OwnerPrompts owner;
    tab.setOwnerCheck(owner.check());
    here.vault->addPassword(password(QStringLiteral("kept")));
    there.vault->addPassword(password(QStringLiteral("incoming")));
    const QString sealed = write(QStringLiteral("vault.kestrow"),
                                 ExportEncryptor::encrypt(there.vault->exportAllItems(), QStringLiteral("12345678")));
    const auto openSealed = [&] {
        tab.importVaultFile(sealed);
        ASSERT_EQ(tab.importSheet()->phase(), QStringLiteral("needsPassword"));
        tab.importSheet()->setPassword(QStringLiteral("12345678"));
        tab.importSheet()->unlock();
        ASSERT_TRUE(tab.processing());
    };

    // The import is opening its file on a worker: the erase does not even ask.
    openSealed();
    tab.requestDeleteAllData();
    EXPECT_FALSE(tab.showDeleteAllDataConfirm());

    // The import began while the questions showed: the final answer is refused, the owner never
    // asked, and the import goes on to write.
    ASSERT_TRUE(waitUntil([&] { return !tab.processing(); }, 120'000));
    tab.closeImportSheet();
    tab.requestDeleteAllData();
    tab.continueDeleteAllData();
    openSealed();
    tab.confirmDeleteAllData();
    EXPECT_TRUE(owner.reasons.isEmpty());
    EXPECT_TRUE(tab.showAlert());
    EXPECT_EQ(tab.alertTitle(), QStringLiteral("Delete Failed"));
    EXPECT_EQ(tab.alertMessage(),
              QStringLiteral("An import or export is still running. Try again when it has finished."));
    tab.dismissAlert();
    ASSERT_TRUE(waitUntil([&] { return tab.importSheet()->phase() == QLatin1String("preview"); }, 120'000));
    tab.importSheet()->importNow();
    EXPECT_EQ(here.vault->passwords().size(), 2);
    tab.dismissAlert();

    // An erase waiting for the owner: a file handed to the window is not opened.
    tab.requestDeleteAllData();
    tab.continueDeleteAllData();
    tab.confirmDeleteAllData();
    ASSERT_EQ(owner.reasons.size(), 1);
    tab.importVaultFile(sealed);
    EXPECT_FALSE(tab.showImportSheet());
    owner.answer(true);
    EXPECT_EQ(tab.alertTitle(), QStringLiteral("All Data Deleted"));
    EXPECT_TRUE(here.vault->passwords().isEmpty());
}

TEST_F(SettingsDataTabTest, TheTabsButtonsAndMenuFollowTheModel)
{
    QQmlEngine engine;
    settings::prepareSettingsEngine(engine);
    transfer::prepareTransferEngine(engine);
    QStringList warnings;
    QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& list) {
        for (const QQmlError& error : list)
            warnings.append(error.toString());
    });
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Settings/SettingsDataTab.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> object(component.createWithInitialProperties({{"dataTab", QVariant::fromValue(&tab)}}));
    ASSERT_NE(object, nullptr);
    auto* view = qobject_cast<QQuickItem*>(object.get());
    for (const char* name :
         {"settingsImportAccounts", "settingsExportAccounts", "settingsImportVault", "settingsExportVault"})
        EXPECT_TRUE(view->findChild<QQuickItem*>(QString::fromUtf8(name))->isEnabled()) << name;
    EXPECT_FALSE(view->findChild<QQuickItem*>(QStringLiteral("settingsDataProcessing"))->isVisible());
    QObject* menu = view->findChild<QObject*>(QStringLiteral("settingsExportVaultMenu"));
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    for (int i = 0; i < menu->property("count").toInt(); ++i) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
        entries << (item && item->metaObject()->indexOfProperty("text") >= 0 ? item->property("text").toString()
                                                                             : QStringLiteral("-"));
    }
    EXPECT_EQ(entries,
              (QStringList{"All Items", "-", "Passwords", "API Keys", "Certificates", "Secure Notes", "SSH Keys"}));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// The tab in a window of its own: offscreen with synthesized input, and under xvfb-run with real
// pointer and key events.
class SettingsDataTabWindow : public SettingsDataTabTest {
protected:
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;

    void SetUp() override
    {
        settings::prepareSettingsEngine(engine);
        transfer::prepareTransferEngine(engine);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Kestrow.Settings\n"
                          "Window { required property var model; width: 680; height: 640; x: 0; y: 0; visible: true\n"
                          "  SettingsDataTab { anchors.fill: parent; dataTab: model }\n}",
                          QUrl(QStringLiteral("qrc:/settings-data-tab-test.qml")));
        window.reset(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
            {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(&tab))}})));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    QQuickItem* find(const QString& name) const
    {
        QQuickItem* found = findItem(window->contentItem(), name);
        for (QQuickItem* child : window->contentItem()->childItems()) // popups live in the overlay
            if (!found)
                found = findItem(child, name);
        return found;
    }
    QQuickItem* waitFor(const QString& name) const
    {
        QQuickItem* item = nullptr;
        return QTest::qWaitFor([&] { return (item = find(name)) && item->isVisible(); }, 10'000) ? item : nullptr;
    }

    void run()
    {
        here.accounts.addAccounts({account(QStringLiteral("GitHub"), QStringLiteral("alice"), "seed-1")});
        // Export Accounts… opens the backup sheet; sealing needs the password typed twice.
        ASSERT_TRUE(clickAndType(window.get(), waitFor(QStringLiteral("settingsExportAccounts"))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return tab.showExportDialog(); }, 10'000));
        QPointer<transfer::ExportViewModel> sheet = tab.exportSheet();
        QQuickItem* save = waitFor(QStringLiteral("backupExportSave"));
        ASSERT_NE(save, nullptr);
        EXPECT_TRUE(save->isEnabled());
        ASSERT_TRUE(clickAndType(window.get(), waitFor(QStringLiteral("backupExportEncrypt"))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->encryptionInEffect(); }, 10'000));
        EXPECT_FALSE(save->isEnabled());
        ASSERT_TRUE(clickAndType(window.get(), waitFor(QStringLiteral("backupExportPassword")),
                                 QStringLiteral("correct horse")));
        ASSERT_TRUE(
            clickAndType(window.get(), waitFor(QStringLiteral("backupExportConfirm")), QStringLiteral("correct")));
        EXPECT_EQ(waitFor(QStringLiteral("backupExportProblem"))->property("text").toString(),
                  QStringLiteral("Passwords don't match"));
        ASSERT_TRUE(clickAndType(window.get(), find(QStringLiteral("backupExportConfirm")), QStringLiteral(" horse")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return save->isEnabled(); }, 10'000));
        EXPECT_EQ(sheet->exportPasswordConfirm(), QStringLiteral("correct horse"));
        // Cancel closes the sheet and wipes what was typed.
        ASSERT_TRUE(clickAndType(window.get(), find(QStringLiteral("backupExportCancel"))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.showExportDialog(); }, 10'000));

        // Export Vault… → Secure Notes from the menu.
        ASSERT_TRUE(clickAndType(window.get(), waitFor(QStringLiteral("settingsExportVault"))));
        ASSERT_TRUE(clickAndType(window.get(), waitFor(QStringLiteral("settingsExportVaultEntry5"))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return tab.showExportDialog(); }, 10'000));
        EXPECT_EQ(tab.exportSheet()->fileName(), QStringLiteral("kestrow-vault-secure-notes-backup-2026-05-01.json"));
        ASSERT_TRUE(clickAndType(window.get(), waitFor(QStringLiteral("backupExportCancel"))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tab.showExportDialog(); }, 10'000));
    }
};

TEST_F(SettingsDataTabWindow, ExportsOpenTheBackupSheetFromTheButtonAndTheMenu)
{
    if (onX11())
        GTEST_SKIP() << "the X11 variant runs this with real input";
    run();
}

class SettingsDataTabX11 : public SettingsDataTabWindow {
protected:
    void SetUp() override
    {
        if (!onX11())
            GTEST_SKIP() << "runs under xvfb-run (SettingsDataTab.UnderXvfb)";
        SettingsDataTabWindow::SetUp();
    }
};

TEST_F(SettingsDataTabX11, ExportsOpenTheBackupSheetFromTheButtonAndTheMenuWithRealInput)
{
    run();
}

} // namespace
} // namespace kestrow::testing
