/*
 * Registers named gallery scenes for the export, import and backup export sheets, each pairing a
 * QML view with a view model already driven into the state to show. Three builders make a fresh
 * fixture per scene, hand its model to the view as "model" and put the fixture in scene.owned, so
 * stores and temporary folders live as long as the scene. A callback then drives the model through
 * its public calls before the scene is returned. Clocks are pinned to 9:30 on 2 March 2026, so
 * nothing dated changes from one run to the next.
 */
#include "AuthenticatorUI/transfer/gallery/TransferScenes.h"

#include "AuthenticatorUI/accounts/tests/AccountFixtures.h"
#include "AuthenticatorUI/design/gallery/GalleryWaits.h"
#include "AuthenticatorUI/vault/gallery/GalleryVault.h"

#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/ExportEncryptor.h"
#include "AuthenticatorUI/transfer/ExportViewModel.h"
#include "AuthenticatorUI/transfer/TransferExportViewModel.h"
#include "AuthenticatorUI/transfer/TransferImportViewModel.h"

#include <QFile>
#include <QTemporaryDir>

namespace kestrow::gallery {

namespace {

// Members are destroyed in reverse order, so the view models go before the repositories they hold
// raw pointers to, and the account repository before its notification center. Keep that order when
// adding members. An export scene leaves accounts and importer null; an import scene leaves
// exporter null.
struct TransferFixture {
    GalleryVault vault;
    VaultChangeNotificationCenter accountCenter;
    std::unique_ptr<AccountRepository> accounts;
    std::unique_ptr<transfer::TransferExportViewModel> exporter;
    std::unique_ptr<transfer::TransferImportViewModel> importer;
    QTemporaryDir folder;
};

Scene exportScene(const std::function<void(transfer::TransferExportViewModel&, const QString& folder)>& state)
{
    Scene scene;
    auto fixture = std::make_shared<TransferFixture>();
    fixture->vault.fill();
    // The fixture's account repository stays null here: the model gets the vault repository alone,
    // and a clock that does not move.
    fixture->exporter = std::make_unique<transfer::TransferExportViewModel>(
        nullptr, fixture->vault.repository.get(), [] { return QDateTime(QDate(2026, 3, 2), QTime(9, 30), Qt::UTC); });
    // The variant carries a bare pointer and owns nothing; the fixture in scene.owned keeps the
    // model alive.
    scene.properties.insert(QStringLiteral("model"),
                            QVariant::fromValue(static_cast<QObject*>(fixture->exporter.get())));
    // A fixed path for the view, so the picture does not vary with the temporary folder's random
    // name. The callback gets the real temporary folder instead.
    scene.properties.insert(QStringLiteral("folder"), QStringLiteral("/home/dev/Backups"));
    scene.url = QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Transfer/ExportView.qml"));
    scene.owned.push_back(fixture);
    state(*fixture->exporter, fixture->folder.path());
    return scene;
}

Scene importScene(const std::function<void(TransferFixture&)>& state)
{
    Scene scene;
    auto fixture = std::make_shared<TransferFixture>();
    fixture->vault.fill();
    // Built on the vault fixture's keychain and policy but with a notification center of its own,
    // all of which must outlive it.
    fixture->accounts = std::make_unique<AccountRepository>(testing::keychainAccounts(
        fixture->vault.keychain, fixture->vault.policy,
        [] { return QDateTime(QDate(2026, 3, 2), QTime(9, 30), Qt::UTC); }, nullptr, &fixture->accountCenter));
    fixture->importer =
        std::make_unique<transfer::TransferImportViewModel>(fixture->accounts.get(), fixture->vault.repository.get());
    scene.properties.insert(QStringLiteral("model"),
                            QVariant::fromValue(static_cast<QObject*>(fixture->importer.get())));
    scene.url = QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Transfer/ImportPreviewView.qml"));
    scene.owned.push_back(fixture);
    // The callback gets the whole fixture, not just the importer, because a scene may need to
    // change the vault before it opens a file.
    state(*fixture);
    return scene;
}

// The backup export sheet over a small account backup, on 2 March 2026.
Scene backupExportScene(bool requiresEncryption, bool allowsSharing,
                        const std::function<void(transfer::ExportViewModel&, const QString& folder)>& state)
{
    // The folder is declared first so that the model is destroyed while the folder it writes into
    // still exists.
    struct Backup {
        QTemporaryDir folder;
        std::unique_ptr<transfer::ExportViewModel> model;
    };
    Scene scene;
    auto backup = std::make_shared<Backup>();
    backup->model = std::make_unique<transfer::ExportViewModel>(QByteArrayLiteral("{\"items\": []}"),
                                                                QStringLiteral("authenticator-backup"),
                                                                requiresEncryption, allowsSharing);
    backup->model->setClock([] { return QDateTime(QDate(2026, 3, 2), QTime(9, 30)); });
    // Shared copies land in the fixture's folder and disappear with it.
    backup->model->setShareDirectory(backup->folder.path());
    // Answers at once that no file manager showed the copy, so building a scene opens no window on
    // the desktop.
    backup->model->setShowInFolder([](const QString&, std::function<void(bool)> done) { done(false); });
    scene.properties.insert(QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(backup->model.get())));
    scene.url = QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Transfer/BackupExportView.qml"));
    scene.owned.push_back(backup);
    state(*backup->model, backup->folder.path());
    return scene;
}

} // namespace

// Appends to the list and builds nothing yet: each name comes with a function that makes its own
// fixture when called, so scenes share no state.
void addTransferScenes(GallerySceneList& scenes)
{
    scenes.insert(
        scenes.end(),
        {
            {"transfer-export-sealed",
             [] {
                 return exportScene([](transfer::TransferExportViewModel& model, const QString&) {
                     model.setPassword(QStringLiteral("correct horse"));
                     model.setConfirmation(QStringLiteral("correct horse"));
                 });
             }},
            {"transfer-export-mismatch",
             [] {
                 return exportScene([](transfer::TransferExportViewModel& model, const QString&) {
                     model.setScope(transfer::TransferExportViewModel::passwords);
                     model.setPassword(QStringLiteral("correct horse"));
                     model.setConfirmation(QStringLiteral("correct"));
                 });
             }},
            {"transfer-export-plainconfirm",
             [] {
                 return exportScene([](transfer::TransferExportViewModel& model, const QString& folder) {
                     model.setEncrypt(false);
                     // The path lies in the fixture's temporary folder, so a file written there
                     // would go away with the scene.
                     model.exportTo(folder + QStringLiteral("/vault.json"));
                 });
             }},
            {"transfer-import-password",
             [] {
                 return importScene([](TransferFixture& fixture) {
                     // A sealed file asks for its password first. No password is set and unlock()
                     // is not called, so the sheet rests at that question.
                     fixture.importer->openData(ExportEncryptor::encrypt(fixture.vault.repository->exportAllItems(),
                                                                         QStringLiteral("correct horse")),
                                                QStringLiteral("kestrow-vault-2026-03-02.kestrow"));
                 });
             }},
            {"transfer-import-preview",
             [] {
                 return importScene([](TransferFixture& fixture) {
                     // The export is taken before a note is deleted, so the file holds one item
                     // the vault no longer has and the preview has both new and stored items to
                     // count. notes().first() needs the filled vault to hold at least one note.
                     QByteArray data = fixture.vault.repository->exportAllItems();
                     fixture.vault.repository->deleteNote(fixture.vault.repository->notes().first().id);
                     fixture.importer->openData(data, QStringLiteral("kestrow-vault-2026-03-02.json"));
                 });
             }},
            {"transfer-import-done",
             [] {
                 return importScene([](TransferFixture& fixture) {
                     // Only the middle entry has both a UUID as its primary and a period above
                     // zero: the first has "abc", the third a period of 0.
                     fixture.importer->openData(
                         "{\"items\": [{\"primary\": \"abc\", \"account\": \"ops\", \"issuer\": \"AWS\", \"secret\": "
                         "\"c2VlZA==\", \"period\": 30, \"added\": \"2026-01-01T00:00:00Z\"}, {\"primary\": "
                         "\"0F8E2C1A-5B3D-4E6F-9A7B-1C2D3E4F5A61\", \"account\": \"octo\", \"issuer\": \"GitHub\", "
                         "\"secret\": \"c2VlZDI=\", \"period\": 30, \"added\": \"2026-01-01T00:00:00Z\"}, "
                         "{\"primary\": "
                         "\"0F8E2C1A-5B3D-4E6F-9A7B-1C2D3E4F5A62\", \"account\": \"team\", \"issuer\": \"Slack\", "
                         "\"secret\": \"c2VlZDM=\", \"period\": 0, \"added\": \"2026-01-01T00:00:00Z\"}]}",
                         QStringLiteral("accounts.json"));
                     // The data is not sealed, so no password step comes between openData() and
                     // the import.
                     fixture.importer->importNow();
                 });
             }},
            {"transfer-backupexport-plain",
             [] { return backupExportScene(false, false, [](transfer::ExportViewModel&, const QString&) {}); }},
            {"transfer-backupexport-required",
             [] {
                 return backupExportScene(true, true, [](transfer::ExportViewModel& model, const QString&) {
                     model.setExportPassword(QStringLiteral("correct horse"));
                     model.setExportPasswordConfirm(QStringLiteral("correct"));
                 });
             }},
            {"transfer-backupexport-plainconfirm",
             [] {
                 // Sealing starts switched off on a sheet that does not require it, so
                 // saveToFile() stops at the question about exporting without a password.
                 return backupExportScene(false, false,
                                          [](transfer::ExportViewModel& model, const QString&) { model.saveToFile(); });
             }},
            {"transfer-backupexport-shared",
             [] {
                 return backupExportScene(true, true, [](transfer::ExportViewModel& model, const QString&) {
                     model.setExportPassword(QStringLiteral("correct horse"));
                     model.setExportPasswordConfirm(QStringLiteral("correct horse"));
                     model.shareExport();
                     // The phase is "editing" both before and after a share, so this wait relies
                     // on shareExport() having left it before returning. Sealing takes time, hence
                     // the limit of two minutes.
                     waitUntil([&model] { return model.phase() == QLatin1String("editing"); }, 120'000);
                 });
             }},
            {"transfer-backupexport-savefailed",
             [] {
                 return backupExportScene(false, false, [](transfer::ExportViewModel& model, const QString& folder) {
                     model.saveToFile();
                     model.confirm();
                     // saveTo() needs the bytes to be ready, which the phase "choosingFile" tells.
                     waitUntil([&model] { return model.phase() == QLatin1String("choosingFile"); }, 60'000);
                     // A file where the folder should be: the write fails.
                     QFile blocker(folder + QStringLiteral("/Backups"));
                     // Opening for writing creates the empty file; nothing has to be written to
                     // it.
                     if (blocker.open(QIODevice::WriteOnly))
                         blocker.close();
                     // The target is a path below the regular file "Backups", which no file system
                     // call can create.
                     model.saveTo(blocker.fileName() + QLatin1Char('/') + model.fileName());
                 });
             }},
        });
}

} // namespace kestrow::gallery
