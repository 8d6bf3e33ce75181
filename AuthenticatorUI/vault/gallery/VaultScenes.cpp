#include "AuthenticatorUI/vault/gallery/VaultScenes.h"

#include "AuthenticatorUI/design/Theme.h"
#include "AuthenticatorUI/design/gallery/GalleryWaits.h"
#include "AuthenticatorUI/vault/gallery/GalleryVault.h"
#include "app/windows/gallery/MainWindowScene.h"

#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorUI/vault/AddToVaultViewModel.h"
#include "AuthenticatorUI/vault/KestrowCommandGeneratorSheetModel.h"
#include "AuthenticatorUI/vault/PasswordItemForm.h"
#include "AuthenticatorUI/vault/VaultItemDetailViewModel.h"
#include "AuthenticatorUI/vault/VaultItemForm.h"
#include "AuthenticatorUI/vault/VaultListRows.h"
#include "AuthenticatorUI/vault/VaultListViewModel.h"
#include "app/windows/MainWindowViewModel.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTimeZone>

#include <algorithm>

namespace kestrow::gallery {

namespace {

// The vault screen's state once it is in the window.
QObject* vaultScreen(QObject* root)
{
    return root->findChild<QObject*>(QStringLiteral("vaultListView"));
}

// The vault list's rows in view. A list's delegates hang in its content item's visual tree, not
// under the window's objects, so they are looked up there.
QList<QQuickItem*> vaultRowsShown(QObject* root)
{
    auto* list = root->findChild<QQuickItem*>(QStringLiteral("vaultList"));
    auto* content = list ? list->property("contentItem").value<QQuickItem*>() : nullptr;
    QList<QQuickItem*> rows;
    for (QQuickItem* row : content ? content->childItems() : QList<QQuickItem*>())
        if (row->isVisible() && row->objectName().startsWith(QLatin1String("vault")))
            rows.append(row);
    return rows;
}

QQuickItem* vaultRow(QObject* root, const QString& name)
{
    for (QQuickItem* row : vaultRowsShown(root))
        if (row->objectName() == name)
            return row;
    return nullptr;
}

void expandVaultFolders(QObject* root, const QStringList& rowIds)
{
    if (auto* rows = root->findChild<VaultListRows*>())
        for (const QString& id : rowIds)
            rows->setExpanded(id, true);
}

// The main window on the vault section over fixture items; `then` runs once it is drawn.
Scene vaultWindow(std::function<void(GalleryVault&, QObject*)> then)
{
    Scene scene = mainWindow(QString());
    auto vault = std::make_shared<GalleryVault>();
    scene.owned.push_back(vault);
    auto* shell = shellOf(scene);
    shell->setVault(vault->model.get());
    shell->setSelectedSection(QStringLiteral("vault"));
    const bool filled = static_cast<bool>(then);
    if (filled)
        vault->fill();
    scene.afterLoad = [vault, then](QObject* root) {
        if (then)
            then(*vault, root);
    };
    return scene;
}

// A self-signed certificate for the detail pane's decoded view (made once with openssl req -x509).
const char* const kGalleryCertificate = R"(-----BEGIN CERTIFICATE-----
MIIB1DCCAXugAwIBAgIUY6zdW62BIYlXnnrXlLxGiznckZgwCgYIKoZIzj0EAwIw
QDELMAkGA1UEBhMCREUxFjAUBgNVBAoMDUV4YW1wbGUgVG9vbHMxGTAXBgNVBAMM
EGVkZ2UuZXhhbXBsZS5uZXQwHhcNMjYxMjE2MTcxNTA3WhcNMjcxMjE2MTcxNTA3
WjBAMQswCQYDVQQGEwJERTEWMBQGA1UECgwNRXhhbXBsZSBUb29sczEZMBcGA1UE
AwwQZWRnZS5leGFtcGxlLm5ldDBZMBMGByqGSM49AgEGCCqGSM49AwEHA0IABFlf
xhCmosgF3SBdfJcINYl+UIwpl9Vr1CqX01wsQtNl7yYnOSzz0mVT4nldvVAM4nGI
kiQrBMDLvXUrN5QuCcWjUzBRMB0GA1UdDgQWBBSjlEJXG8pfieHq2Ybt939Spdj5
xzAfBgNVHSMEGDAWgBSjlEJXG8pfieHq2Ybt939Spdj5xzAPBgNVHRMBAf8EBTAD
AQH/MAoGCCqGSM49BAMCA0cAMEQCIEBSOlxFGkh0N3ryoNUxPReOqIyxW3TelsyF
GXCzWkt+AiArd/dIK3CLFv2lKHW1VbkjI7NDgoWTsbSqgPiWZzg74A==
-----END CERTIFICATE-----
)";

// The detail pane of the fixture item `pick` chooses, opened in the vault window; `then` acts on
// its model once its item is loaded.
Scene vaultDetail(std::function<QUuid(GalleryVault&)> pick,
                  std::function<void(GalleryVault&, VaultItemDetailViewModel&)> then = {})
{
    return vaultWindow([pick, then](GalleryVault& vault, QObject* root) {
        vault.model->loadItems();
        const QUuid id = pick(vault);
        vaultScreen(root)->setProperty("selectedItemId", id.toString(QUuid::WithoutBraces));
        waitUntil(
            [root] {
                auto* detail = root->findChild<VaultItemDetailViewModel*>();
                return detail && !detail->isLoading();
            },
            2000);
        if (auto* detail = root->findChild<VaultItemDetailViewModel*>(); detail && then)
            then(vault, *detail);
    });
}

QUuid firstPassword(GalleryVault& vault)
{
    return vault.model->passwords().first().id;
}
QUuid firstAPIKey(GalleryVault& vault)
{
    return vault.model->apiKeys().first().id;
}
QUuid firstNote(GalleryVault& vault)
{
    return vault.model->notes().first().id;
}
QUuid firstSSHKey(GalleryVault& vault)
{
    return vault.model->sshKeys().first().id;
}
// The fixture certificate with real PEM data, expired or valid until 2031.
QUuid galleryCertificate(GalleryVault& vault, bool expired)
{
    CertificateItem item = vault.repository->loadCertificate(vault.repository->certificates().first());
    item.certificateData = kGalleryCertificate;
    item.subject = QStringLiteral("CN=edge.example.net");
    item.notes = QStringLiteral("Terminates TLS for the edge proxies.");
    item.expirationDate = expired ? QDateTime(QDate(2025, 12, 1), QTime(0, 0), QTimeZone::utc())
                                  : QDateTime(QDate(2031, 6, 1), QTime(0, 0), QTimeZone::utc());
    vault.repository->updateCertificate(item);
    vault.model->loadItems();
    return item.id;
}

// The skeleton of one page layout on the window background, sweeping.
Scene detailSkeleton(const char* layout)
{
    QByteArray body = "    VaultDetailSkeleton { width: parent.width; layout: \"";
    body += layout;
    body += "\" }";
    Scene scene;
    scene.qml =
        QByteArrayLiteral("import QtQuick\nimport Kestrow.Design\nimport Kestrow.Vault\n"
                          "Rectangle {\n    width: 560; height: 620\n    color: DesignSystem.colors.background\n") +
        body + "\n}\n";
    return scene;
}

// The vault's item sheets over the fixture vault.

const QString kGalleryPublicKey =
    QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOrB7Y4l5uBcOo0K1V8Dyq2SFCw3aOOZ8FJ6JfQyE0vY deploy@ci");
const QString kGalleryPrivateKey = QStringLiteral(
    "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtz\n"
    "-----END OPENSSH PRIVATE KEY-----\n");

// The Add to Vault sheet on a kind, its form filled with `fields` (none: empty); `save` presses
// the form's save button, so its failure shows.
Scene addSheetScene(int kind, QList<std::pair<const char*, QVariant>> fields, bool save = false)
{
    return vaultWindow([kind, fields, save](GalleryVault& vault, QObject* root) {
        vault.model->setPasswordGeneratorSettings([] { return PasswordGeneratorSettings{}; });
        vault.model->loadItems();
        QMetaObject::invokeMethod(vaultScreen(root), "startAddItem", Q_ARG(QVariant, QString()));
        auto* sheet = qobject_cast<AddToVaultViewModel*>(
            root->findChild<QObject*>(QStringLiteral("addToVaultSheet"))->property("model").value<QObject*>());
        if (!sheet)
            return;
        const VaultKind::Kind shown = VaultKind::of(vaultItemTypeFromIndex(kind));
        sheet->setSelectedKind(shown);
        VaultItemForm* form = sheet->form(shown);
        for (const auto& [name, value] : fields)
            form->setProperty(name, value);
        if (save)
            form->save();
        waitUntil([] { return false; }, 300);
    });
}

// The edit sheet of the fixture item of a kind: loaded, or still loading (its load never starts).
Scene editSheetScene(VaultItemType kind, bool loading)
{
    return vaultWindow([kind, loading](GalleryVault& vault, QObject* root) {
        vault.model->loadItems();
        QString id;
        for (const auto& item : vault.model->folderItems(kind))
            id = item.id().toString(QUuid::WithoutBraces);
        QObject* screen = vaultScreen(root);
        if (loading && kind == VaultItemType::password) {
            // Made without its load, so the sheet stays as it is before the item is read.
            auto* pending = new PasswordItemForm(*vault.repository, vault.model->passwords().first(), {}, screen);
            QVariant made;
            QMetaObject::invokeMethod(screen, "editorSheet", Q_RETURN_ARG(QVariant, made));
            QObject* sheet = made.value<QObject*>();
            sheet->setProperty("form", QVariant::fromValue(static_cast<QObject*>(pending)));
            QMetaObject::invokeMethod(sheet, "open");
        } else {
            QVariant opened;
            QMetaObject::invokeMethod(screen, "openEditor", Q_RETURN_ARG(QVariant, opened), Q_ARG(QVariant, id));
        }
        waitUntil([] { return false; }, 300);
    });
}

// The command sheet for a request, at the given kind and action.
Scene commandSheet(KestrowCommandGeneratorRequest request, int typeIndex, int actionIndex)
{
    auto model = std::make_shared<KestrowCommandGeneratorSheetModel>(std::move(request), [](const QString&) {});
    model->setTypeIndex(typeIndex);
    model->setActionIndex(actionIndex);
    Scene scene;
    scene.properties.insert(QStringLiteral("model"), QVariant::fromValue<QObject*>(keep(scene, model)));
    // On the frame the window's sheet draws around it.
    scene.qml =
        QByteArrayLiteral("import QtQuick\nimport Kestrow.Design\nimport Kestrow.Vault\n"
                          "Rectangle {\n    id: frame\n    required property KestrowCommandGeneratorSheetModel model\n"
                          "    width: sheet.width + 2; height: sheet.height + 2\n"
                          "    color: DesignSystem.colors.raisedSurface; radius: DesignSystem.radius.lg\n"
                          "    border.color: DesignSystem.colors.border\n"
                          "    KestrowCommandGeneratorSheet { id: sheet; x: 1; y: 1; model: frame.model }\n}\n");
    return scene;
}

} // namespace

// The scene in a window of the given size: the main window's minimum, or a large desktop's.
Scene sized(Scene scene, QSize size)
{
    scene.afterLoad = [then = std::move(scene.afterLoad), size](QObject* root) {
        if (auto* window = qobject_cast<QQuickWindow*>(root)) {
            window->resize(size);
            settle(120);
        }
        if (then)
            then(root);
    };
    return scene;
}

// The scene drawn in another interface text size; the size before it comes back with the scene.
Scene withTextSize(Scene scene, design::InterfaceTextSize size)
{
    auto& theme = design::Theme::instance();
    const design::InterfaceTextSize before = theme.interfaceTextSize();
    theme.setInterfaceTextSize(size);
    scene.owned.push_back(
        std::shared_ptr<void>(nullptr, [before](void*) { design::Theme::instance().setInterfaceTextSize(before); }));
    return scene;
}

const QSize kMinimumWindow(1180, 620);
const QSize kLargeWindow(1600, 1000);

Scene vaultListKinds()
{
    return vaultWindow([](GalleryVault& vault, QObject* root) {
        vault.model->loadItems();
        expandVaultFolders(root, {"folder:Workspaces", "folder:Workspaces/api-gateway", "folder:Work",
                                  "folder:Work/Cloud", "folder:Personal"});
    });
}

Scene certificateRaw()
{
    return vaultDetail([](GalleryVault& v) { return galleryCertificate(v, false); },
                       [](GalleryVault&, VaultItemDetailViewModel& d) { d.toggleRawData(); });
}

Scene sshKeyRevealed()
{
    return vaultDetail(firstSSHKey, [](GalleryVault&, VaultItemDetailViewModel& d) { d.toggleReveal("privateKey"); });
}

void addVaultScenes(GallerySceneList& scenes)
{
    scenes.insert(
        scenes.end(),
        {
            {"vault-list-empty", [] { return vaultWindow({}); }},
            {"vault-list-kinds", [] { return vaultListKinds(); }},
            {"vault-list-kinds-minimum", [] { return sized(vaultListKinds(), kMinimumWindow); }},
            {"vault-list-kinds-large", [] { return sized(vaultListKinds(), kLargeWindow); }},
            {"vault-list-empty-minimum", [] { return sized(vaultWindow({}), kMinimumWindow); }},
            {"vault-list-kinds-minimum-mediumtext",
             [] { return withTextSize(sized(vaultListKinds(), kMinimumWindow), design::InterfaceTextSize::medium); }},
            {"vault-list-kinds-minimum-largetext",
             [] { return withTextSize(sized(vaultListKinds(), kMinimumWindow), design::InterfaceTextSize::large); }},
            {"vault-detail-password-minimum-largetext",
             [] {
                 return withTextSize(sized(vaultDetail(firstPassword), kMinimumWindow),
                                     design::InterfaceTextSize::large);
             }},
            {"vault-detail-password-minimum", [] { return sized(vaultDetail(firstPassword), kMinimumWindow); }},
            {"vault-detail-certificate-raw-minimum", [] { return sized(certificateRaw(), kMinimumWindow); }},
            {"vault-detail-certificate-raw-large", [] { return sized(certificateRaw(), kLargeWindow); }},
            {"vault-detail-sshkey-revealed-minimum", [] { return sized(sshKeyRevealed(), kMinimumWindow); }},
            {"vault-list-backupnotes",
             [] {
                 return vaultWindow([](GalleryVault& vault, QObject* root) {
                     SecureNoteItem backup;
                     backup.title = QStringLiteral("kestrow_backup_api-gateway_.env_2026-03-01");
                     backup.content = "fixture-backup";
                     backup.isFavorite = true;
                     vault.repository->addNote(vault.stamped(backup, QStringLiteral("Kestrow Backups")));
                     SecureNoteItem manifest;
                     manifest.title = QStringLiteral("kestrow_scrape_backups_manifest__kestrow_backups");
                     manifest.content = "{}";
                     vault.repository->addNote(vault.stamped(manifest, QStringLiteral("Kestrow Backups")));
                     vault.model->loadItems();
                     expandVaultFolders(root, {"folder:Kestrow Backups"});
                 });
             }},
            {"vault-list-searching",
             [] {
                 return vaultWindow([](GalleryVault&, QObject* root) {
                     root->findChild<QObject*>(QStringLiteral("vaultSearchField"))
                         ->setProperty("text", QStringLiteral("key"));
                 });
             }},
            {"vault-list-selecting",
             [] {
                 return vaultWindow([](GalleryVault& vault, QObject* root) {
                     expandVaultFolders(root, {"folder:Work", "folder:Work/Cloud"});
                     QStringList ids;
                     for (const auto& key : vault.model->sshKeys())
                         ids.append(key.id.toString(QUuid::WithoutBraces));
                     for (const auto& certificate : vault.model->certificates())
                         ids.append(certificate.id.toString(QUuid::WithoutBraces));
                     vaultScreen(root)->setProperty("selecting", true);
                     vaultScreen(root)->setProperty("selectedIds", ids);
                 });
             }},
            {"vault-detail-password-masked", [] { return vaultDetail(firstPassword); }},
            {"vault-detail-password-revealed",
             [] {
                 return vaultDetail(firstPassword,
                                    [](GalleryVault&, VaultItemDetailViewModel& d) { d.toggleReveal("password"); });
             }},
            {"vault-detail-password-error",
             [] {
                 return vaultDetail(firstPassword, [](GalleryVault& vault, VaultItemDetailViewModel& d) {
                     vault.repository->deletePassword(QUuid(d.itemId()));
                     d.load();
                 });
             }},
            {"vault-detail-password-secretmissing",
             [] {
                 return vaultDetail(firstPassword, [](GalleryVault& vault, VaultItemDetailViewModel& d) {
                     VaultKeychainStore(vault.keychain, vault.policy).deletePassword(QUuid(d.itemId()));
                     d.load();
                 });
             }},
            {"vault-detail-apikey-masked", [] { return vaultDetail(firstAPIKey); }},
            {"vault-detail-apikey-revealed",
             [] {
                 return vaultDetail(firstAPIKey,
                                    [](GalleryVault&, VaultItemDetailViewModel& d) { d.toggleReveal("key"); });
             }},
            {"vault-detail-certificate-hint",
             [] { return vaultDetail([](GalleryVault& v) { return galleryCertificate(v, false); }); }},
            {"vault-detail-certificate-raw", [] { return certificateRaw(); }},
            {"vault-detail-certificate-decoded",
             [] {
                 return vaultDetail([](GalleryVault& v) { return galleryCertificate(v, false); },
                                    [](GalleryVault&, VaultItemDetailViewModel& d) { d.toggleDecodedData(); });
             }},
            {"vault-detail-certificate-expired",
             [] { return vaultDetail([](GalleryVault& v) { return galleryCertificate(v, true); }); }},
            {"vault-detail-note-masked", [] { return vaultDetail(firstNote); }},
            {"vault-detail-note-revealed",
             [] {
                 return vaultDetail(firstNote,
                                    [](GalleryVault&, VaultItemDetailViewModel& d) { d.toggleReveal("content"); });
             }},
            // The pane scrolled to its end: the CLI access card and the Recent access card.
            {"vault-detail-password-accesscards",
             [] {
                 return vaultWindow([](GalleryVault& vault, QObject* root) {
                     vault.model->loadItems();
                     vaultScreen(root)->setProperty("selectedItemId",
                                                    firstPassword(vault).toString(QUuid::WithoutBraces));
                     waitUntil(
                         [root] {
                             auto* detail = root->findChild<VaultItemDetailViewModel*>();
                             return detail && !detail->isLoading();
                         },
                         2000);
                     waitUntil([] { return false; }, 300);
                     auto* card = root->findChild<QQuickItem*>(QStringLiteral("recentAccessCard"));
                     for (QQuickItem* each = card ? card->parentItem() : nullptr; each; each = each->parentItem())
                         if (each->inherits("QQuickFlickable")) {
                             const qreal end = each->property("contentHeight").toReal() - each->height();
                             each->setProperty("contentY", std::max<qreal>(0, end));
                             break;
                         }
                 });
             }},
            {"vault-detail-sshkey-masked", [] { return vaultDetail(firstSSHKey); }},
            {"vault-detail-sshkey-revealed", [] { return sshKeyRevealed(); }},
            {"vault-detail-loading-password", [] { return detailSkeleton("password"); }},
            {"vault-detail-loading-certificate", [] { return detailSkeleton("certificate"); }},
            {"vault-detail-loading-sshkey", [] { return detailSkeleton("sshKey"); }},
            {"vault-detail-loading-note", [] { return detailSkeleton("secureNote"); }},
            {"vault-list-deleteconfirm",
             [] {
                 return vaultWindow([](GalleryVault& vault, QObject* root) {
                     QStringList ids;
                     for (const auto& password : vault.model->passwords())
                         ids.append(password.id.toString(QUuid::WithoutBraces));
                     ids.append(vault.model->notes().first().id.toString(QUuid::WithoutBraces));
                     vaultScreen(root)->setProperty("selecting", true);
                     vaultScreen(root)->setProperty("selectedIds", ids);
                     QMetaObject::invokeMethod(vaultScreen(root), "askDelete", Q_ARG(QVariant, QVariant(ids)));
                 });
             }},
            {"vault-list-itemmenu",
             [] {
                 return vaultWindow([](GalleryVault&, QObject* root) {
                     expandVaultFolders(root, {"folder:Work", "folder:Personal"});
                     settle(120);
                     if (QObject* row = vaultRow(root, QStringLiteral("vaultItemRow-GitHub")))
                         QMetaObject::invokeMethod(row, "openMenu");
                 });
             }},
            {"vault-list-commandsheet",
             [] {
                 return vaultWindow([](GalleryVault& vault, QObject* root) {
                     expandVaultFolders(root, {"folder:Work", "folder:Personal"});
                     settle(120);
                     const QString id = vault.model->passwords().first().id.toString(QUuid::WithoutBraces);
                     QMetaObject::invokeMethod(vaultScreen(root), "generateItemCommand", Q_ARG(QVariant, id));
                 });
             }},
            {"vault-list-foldermenu",
             [] {
                 return vaultWindow([](GalleryVault&, QObject* root) {
                     vaultScreen(root)->setProperty("kindFilter", static_cast<int>(VaultItemType::password));
                     settle(120);
                     if (QObject* row = vaultRow(root, QStringLiteral("vaultFolderRow-Work")))
                         QMetaObject::invokeMethod(row, "openMenu");
                 });
             }},
            {"vault-list-renamefolder",
             [] {
                 return vaultWindow([](GalleryVault&, QObject* root) {
                     vaultScreen(root)->setProperty("kindFilter", static_cast<int>(VaultItemType::password));
                     QMetaObject::invokeMethod(vaultScreen(root), "startRenameFolder",
                                               Q_ARG(QVariant, QStringLiteral("Work/Cloud")));
                 });
             }},
            {"vault-list-exportfolder",
             [] {
                 return vaultWindow([](GalleryVault&, QObject* root) {
                     QMetaObject::invokeMethod(vaultScreen(root), "exportFolder",
                                               Q_ARG(QVariant, QStringLiteral("Personal")));
                 });
             }},
            {"vault-list-exportfailed",
             [] {
                 return vaultWindow([](GalleryVault&, QObject* root) {
                     QMetaObject::invokeMethod(vaultScreen(root), "exportFolder",
                                               Q_ARG(QVariant, QStringLiteral(" / ")));
                 });
             }},
            // The vault list's menus open: the header's sort and filter menus, a folder's menu with
            // every kind shown and its "+" menu with one, and an item's menu opened low in the list.
            {"vault-list-sortmenu",
             [] {
                 return vaultWindow([](GalleryVault&, QObject* root) {
                     if (QObject* button = root->findChild<QObject*>(QStringLiteral("vaultSortButton")))
                         QMetaObject::invokeMethod(button, "clicked");
                 });
             }},
            {"vault-list-filtermenu",
             [] {
                 return vaultWindow([](GalleryVault&, QObject* root) {
                     expandVaultFolders(root, {"folder:Work"});
                     settle(120);
                     if (QObject* button = root->findChild<QObject*>(QStringLiteral("vaultFilterButton")))
                         QMetaObject::invokeMethod(button, "clicked");
                 });
             }},
            {"vault-list-foldermenu-allkinds",
             [] {
                 return vaultWindow([](GalleryVault&, QObject* root) {
                     settle(120);
                     if (QObject* row = vaultRow(root, QStringLiteral("vaultFolderRow-Personal")))
                         QMetaObject::invokeMethod(row, "openMenu");
                 });
             }},
            {"vault-list-folderaddmenu",
             [] {
                 return vaultWindow([](GalleryVault&, QObject* root) {
                     vaultScreen(root)->setProperty("kindFilter", static_cast<int>(VaultItemType::password));
                     settle(120);
                     if (QObject* row = vaultRow(root, QStringLiteral("vaultFolderRow-Work")))
                         QMetaObject::invokeMethod(row, "openAddMenu");
                 });
             }},
            {"vault-list-itemmenu-low",
             [] {
                 return vaultWindow([](GalleryVault&, QObject* root) {
                     expandVaultFolders(root, {"folder:Work", "folder:Personal", VaultListViewModel::kUnfiledRowId});
                     settle(120);
                     // The lowest item row wholly in view.
                     auto* list = root->findChild<QQuickItem*>(QStringLiteral("vaultList"));
                     QQuickItem* lowest = nullptr;
                     const qreal bottom = list ? list->property("contentY").toReal() + list->height() : 0;
                     for (QQuickItem* row : vaultRowsShown(root))
                         if (row->objectName().startsWith(QLatin1String("vaultItemRow-")) &&
                             row->y() + row->height() <= bottom && (!lowest || row->y() > lowest->y()))
                             lowest = row;
                     if (lowest)
                         QMetaObject::invokeMethod(lowest, "openMenu");
                 });
             }},
            {"vault-addsheet-password-empty", [] { return addSheetScene(0, {}); }},
            {"vault-addsheet-password-filled",
             [] {
                 return addSheetScene(0, {{"name", "GitHub"},
                                          {"username", "dana@example.org"},
                                          {"password", "correct-horse-42"},
                                          {"revealed", true},
                                          {"folderPath", "Work"},
                                          {"hasExpiry", true},
                                          {"environments", QStringList{"Production"}}});
             }},
            {"vault-addsheet-apikey-filled",
             [] {
                 return addSheetScene(1, {{"name", "Stripe"},
                                          {"key", "sk_live_fixture"},
                                          {"website", "dashboard.stripe.com"},
                                          {"isCliEnabled", true}});
             }},
            {"vault-addsheet-certificate-filled",
             [] {
                 return addSheetScene(
                     2, {{"name", "edge.example.net"},
                         {"issuer", "Example Issuing CA"},
                         {"hasExpiry", true},
                         {"certificateText",
                          "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n"}});
             }},
            {"vault-addsheet-note-filled",
             [] {
                 return addSheetScene(
                     3, {{"noteTitle", "Office wifi"}, {"content", "SSID: example-office\nKey: fixture"}});
             }},
            {"vault-addsheet-sshkey-filled",
             [] {
                 return addSheetScene(4, {{"name", "Deploy key"},
                                          {"comment", "deploy@ci"},
                                          {"publicKey", kGalleryPublicKey},
                                          {"privateKey", kGalleryPrivateKey}});
             }},
            {"vault-addsheet-sshkey-error",
             [] {
                 return addSheetScene(4,
                                      {{"name", "Deploy key"},
                                       {"comment", "deploy@ci"},
                                       {"publicKey", "ssh-ed25519 pasted-by-mistake"},
                                       {"privateKey", kGalleryPrivateKey}},
                                      true);
             }},
            {"vault-addsheet-sshkey-error-minimum",
             [] {
                 // The comment left out: told under its field, at the top of the sheet.
                 return sized(addSheetScene(4,
                                            {{"name", "Deploy key"},
                                             {"comment", ""},
                                             {"publicKey", kGalleryPublicKey},
                                             {"privateKey", kGalleryPrivateKey}},
                                            true),
                              kMinimumWindow);
             }},
            {"vault-addsheet-storefailure",
             [] {
                 // What only the store can find still comes as the alert, over the sheet.
                 return vaultWindow([](GalleryVault& vault, QObject* root) {
                     vault.model->setPasswordGeneratorSettings([] { return PasswordGeneratorSettings{}; });
                     vault.model->loadItems();
                     QMetaObject::invokeMethod(vaultScreen(root), "startAddItem", Q_ARG(QVariant, QString()));
                     auto* sheet =
                         qobject_cast<AddToVaultViewModel*>(root->findChild<QObject*>(QStringLiteral("addToVaultSheet"))
                                                                ->property("model")
                                                                .value<QObject*>());
                     if (!sheet)
                         return;
                     VaultItemForm* form = sheet->form(VaultItemType::password);
                     form->setProperty("name", QStringLiteral("GitHub"));
                     form->setProperty("password", QStringLiteral("hunter2"));
                     vault.keychain->injectFault({KeychainOperation::add, [](const KeychainQuery&) { return true; },
                                                  errSecInteractionNotAllowed});
                     waitUntil([] { return false; }, 300);
                     form->save();
                     waitUntil([form] { return form->showError(); }, 2000);
                     waitUntil([] { return false; }, 300);
                 });
             }},
            {"vault-addsheet-password-error",
             [] {
                 // A pasted lone surrogate: a text with no UTF-8 form.
                 return addSheetScene(0, {{"name", "GitHub"}, {"password", QString(QChar(0xD800)) + "x"}}, true);
             }},
            {"vault-editsheet-password-loading", [] { return editSheetScene(VaultItemType::password, true); }},
            {"vault-editsheet-password-loaded", [] { return editSheetScene(VaultItemType::password, false); }},
            {"vault-editsheet-apikey-loaded", [] { return editSheetScene(VaultItemType::apiKey, false); }},
            {"vault-editsheet-certificate-loaded", [] { return editSheetScene(VaultItemType::certificate, false); }},
            {"vault-editsheet-note-loaded", [] { return editSheetScene(VaultItemType::secureNote, false); }},
            {"vault-editsheet-sshkey-loaded", [] { return editSheetScene(VaultItemType::sshKey, false); }},
            {"vault-newfolder-sheet",
             [] {
                 return vaultWindow([](GalleryVault&, QObject* root) {
                     QMetaObject::invokeMethod(vaultScreen(root), "startCreateFolder");
                 });
             }},
            {"vault-commandgenerator-folder",
             [] {
                 return commandSheet(
                     KestrowCommandGeneratorRequest::forFolder(QStringLiteral("Work/API"), std::nullopt), 1, 2);
             }},
            {"vault-commandgenerator-item",
             [] {
                 return commandSheet(KestrowCommandGeneratorRequest::forItem(KestrowCommandItemType::password,
                                                                             QStringLiteral("O'Brien deploy"),
                                                                             QStringLiteral("Team/Ops"), true),
                                     0, 1);
             }},
            {"vault-commandgenerator-account",
             [] {
                 return commandSheet(
                     KestrowCommandGeneratorRequest::forAccount(QStringLiteral("GitHub"), QStringLiteral("me")), 0, 1);
             }},
        });
}

} // namespace kestrow::gallery
