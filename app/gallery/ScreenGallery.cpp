#include "app/gallery/ScreenGallery.h"

#include "AuthenticatorUI/approvals/BridgeApprovalContextPanelViewModel.h"
#include "AuthenticatorUI/approvals/DeviceOwnerAuthenticationViewModel.h"
#include "AuthenticatorUI/approvals/SSHAgentPromptViewModel.h"
#include "AuthenticatorUI/accounts/AccountBrowserViewModel.h"
#include "AuthenticatorUI/accounts/ScreenCapture.h"
#include "AuthenticatorUI/design/Theme.h"
#include "AuthenticatorUI/settings/AppLockService.h"
#include "AuthenticatorUI/transfer/ExportViewModel.h"
#include "AuthenticatorUI/transfer/TransferExportViewModel.h"
#include "AuthenticatorUI/transfer/TransferImportViewModel.h"
#include "AuthenticatorUI/settings/SettingsDataTabModel.h"
#include "AuthenticatorUI/settings/SettingsViewModel.h"
#include "AuthenticatorUI/settings/SettingsWindowLoader.h"
#include "AuthenticatorUI/design/UILogger.h"
#include "AuthenticatorUI/audit/AuditLogViewModel.h"
#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "platform/Files.h"
#include "AuthenticatorUI/vault/VaultItemDetailViewModel.h"
#include "AuthenticatorUI/vault/AddToVaultViewModel.h"
#include "AuthenticatorUI/vault/VaultListRows.h"
#include "AuthenticatorUI/vault/VaultListViewModel.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/ExportEncryptor.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "platform/MemoryKeychain.h"
#include "app/windows/ClipboardSecretImportPresenter.h"
#include "AuthenticatorUI/guide/FirstRunGuideViewModel.h"
#include "AuthenticatorUI/vault/KestrowCommandGeneratorSheetModel.h"
#include "platform/Error.h"
#include "app/windows/FirstRunGuidePresenter.h"
#include "app/composition/FirstRunSetup.h"
#include "AuthenticatorUI/clipboard/ClipboardSecretImportViewModel.h"
#include "app/windows/MainWindowLoader.h"
#include "app/windows/MainWindowViewModel.h"
#include "app/windows/OpenedImportRouter.h"
#include "app/windows/ShellResources.h"
#include "app/updates/UpdaterViewModel.h"

#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/AccountMetadataStore.h"
#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/SystemICloudIdentitySource.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "platform/MemoryKeychain.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimeZone>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace kestrow {

namespace {

using design::ColorScheme;

// What one entry draws: a QML file or inline QML, or a window its loader makes, its initial
// properties, the objects that back them, and an optional step once it is loaded.
struct Scene {
    QUrl url;
    QByteArray qml;
    std::function<std::unique_ptr<QQuickWindow>(QQmlEngine&, const QVariantMap&)> window;
    QVariantMap properties;
    std::vector<std::shared_ptr<void>> owned;
    std::function<void(QObject* root)> afterLoad;
};

struct Entry {
    const char* name;
    std::function<Scene()> make;
};

template <typename T>
QObject* keep(Scene& scene, std::shared_ptr<T> object)
{
    scene.owned.push_back(object);
    return object.get();
}

void settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitUntil(const std::function<bool()>& done, int bound)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < bound)
        settle(20);
    return done();
}

// A component on the window background, at the size it asks for.
QByteArray component(int width, int height, const char* body)
{
    return QByteArrayLiteral("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Layouts\nimport Kestrow.Design\n"
                             "Rectangle {\n    width: ") + QByteArray::number(width) + "; height: " + QByteArray::number(height) +
           "\n    color: DesignSystem.colors.background\n" + body + "\n}\n";
}

// A vault of fixture items on an in-memory keychain, with the list model the window shows.
struct GalleryVault {
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    KeychainSyncPolicy policy{[] { return false; }};
    std::shared_ptr<SecurityVaultMetadataKeychainStore> blobs =
        std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy);
    VaultChangeNotificationCenter center;
    std::unique_ptr<VaultRepository> repository;
    std::unique_ptr<VaultListViewModel> model;
    QDateTime clock{QDate(2026, 3, 2), QTime(9, 30), QTimeZone::utc()};

    GalleryVault()
    {
        VaultRepository::Collaborators c;
        c.keychain = std::make_shared<VaultKeychainStore>(keychain, policy);
        c.metadataStore = std::make_shared<VaultMetadataStore>(blobs);
        c.transaction = [this](const std::function<void()>& body) { blobs->transaction(body); };
        c.notificationCenter = &center;
        c.clock = [this] { return clock; };
        repository = std::make_unique<VaultRepository>(std::move(c));
        model = std::make_unique<VaultListViewModel>(*repository, &center, nullptr, VaultListViewModel::SyncAvailability{});
    }

    template <typename Item>
    Item stamped(Item item, const QString& folder)
    {
        item.id = QUuid::createUuid();
        item.folderPath = folder.isEmpty() ? std::nullopt : std::optional<QString>(folder);
        item.createdAt = clock;
        item.modifiedAt = clock;
        return Item::make(item);
    }

    // The five kinds in folders, a favourite, items open to the CLI and one unfiled note.
    void fill()
    {
        for (const char* folder : {"Workspaces/api-gateway", "Personal", "Work/Cloud"})
            repository->createFolder(QString::fromLatin1(folder), VaultItemType::password);
        PasswordItem github;
        github.name = QStringLiteral("GitHub");
        github.username = QStringLiteral("dana@example.org");
        github.password = "fixture-password";
        github.isFavorite = true;
        repository->addPassword(stamped(github, QStringLiteral("Work")));
        PasswordItem mail;
        mail.name = QStringLiteral("Mail");
        mail.username = QStringLiteral("dana");
        mail.password = "fixture-password";
        mail.isCliEnabled = false;
        repository->addPassword(stamped(mail, QStringLiteral("Personal")));
        APIKeyItem stripe;
        stripe.name = QStringLiteral("Stripe live key");
        stripe.website = QStringLiteral("dashboard.stripe.com");
        stripe.key = "fixture-key";
        repository->addAPIKey(stamped(stripe, QStringLiteral("Workspaces/api-gateway")));
        CertificateItem edge;
        edge.name = QStringLiteral("edge.example.net");
        edge.issuer = QStringLiteral("Example Issuing CA");
        edge.certificateData = "fixture-certificate";
        edge.isCliEnabled = false;
        repository->addCertificate(stamped(edge, QStringLiteral("Work/Cloud")));
        SecureNoteItem wifi;
        wifi.title = QStringLiteral("Office wifi");
        wifi.content = "fixture-note";
        wifi.isCliEnabled = false;
        repository->addNote(stamped(wifi, QString()));
        SSHKeyItem deploy;
        deploy.name = QStringLiteral("Deploy key");
        deploy.publicKey = "ssh-ed25519 AAAAfixture deploy";
        deploy.privateKey = "fixture-private-key";
        deploy.fingerprint = QStringLiteral("SHA256:8f2cQm1x");
        repository->addSSHKey(stamped(deploy, QStringLiteral("Work/Cloud")));
    }
};

// The vault screen's state once it is in the window.
QObject* vaultScreen(QObject* root) { return root->findChild<QObject*>(QStringLiteral("vaultListView")); }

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

Scene mainWindow(const QString& section, const QString& category = QString(), bool statusButton = false)
{
    Scene scene;
    auto model = std::make_shared<MainWindowViewModel>();
    if (section == QLatin1String("vault")) {
        auto vault = std::make_shared<GalleryVault>();
        vault->fill();
        scene.owned.push_back(vault);
        model->setVault(vault->model.get());
    }
    if (!section.isEmpty())
        model->setSelectedSection(section);
    if (!category.isEmpty())
        model->setSelectedVaultCategory(category);
    model->setShowsStatusMenuButton(statusButton);
    scene.properties.insert(QStringLiteral("shell"), QVariant::fromValue(keep(scene, model)));
    scene.window = [](QQmlEngine& engine, const QVariantMap& properties) {
        return createMainWindow(engine, *qvariant_cast<MainWindowViewModel*>(properties.value(QStringLiteral("shell"))));
    };
    return scene;
}

// The main window on the vault section over fixture items; `then` runs once it is drawn.
Scene vaultWindow(std::function<void(GalleryVault&, QObject*)> then)
{
    Scene scene = mainWindow(QString());
    auto vault = std::make_shared<GalleryVault>();
    scene.owned.push_back(vault);
    auto* shell = qvariant_cast<MainWindowViewModel*>(scene.properties.value(QStringLiteral("shell")));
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
Scene vaultDetail(std::function<QUuid(GalleryVault&)> pick, std::function<void(GalleryVault&, VaultItemDetailViewModel&)> then = {})
{
    return vaultWindow([pick, then](GalleryVault& vault, QObject* root) {
        vault.model->loadItems();
        const QUuid id = pick(vault);
        vaultScreen(root)->setProperty("selectedItemId", id.toString(QUuid::WithoutBraces));
        waitUntil([root] {
            auto* detail = root->findChild<VaultItemDetailViewModel*>();
            return detail && !detail->isLoading();
        }, 2000);
        if (auto* detail = root->findChild<VaultItemDetailViewModel*>(); detail && then)
            then(vault, *detail);
    });
}

QUuid firstPassword(GalleryVault& vault) { return vault.model->passwords().first().id; }
QUuid firstAPIKey(GalleryVault& vault) { return vault.model->apiKeys().first().id; }
QUuid firstNote(GalleryVault& vault) { return vault.model->notes().first().id; }
QUuid firstSSHKey(GalleryVault& vault) { return vault.model->sshKeys().first().id; }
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
    scene.qml = QByteArrayLiteral("import QtQuick\nimport Kestrow.Design\nimport Kestrow.Vault\n"
                                  "Rectangle {\n    width: 560; height: 620\n    color: DesignSystem.colors.background\n") +
                body + "\n}\n";
    return scene;
}

// --- The vault's item sheets over the fixture vault -------------------------------------------------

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
        sheet->setSelectedKind(kind);
        VaultItemForm* form = sheet->form(kind);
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

// The audit log screen over a log the host's own writer wrote into a temporary directory, checked
// by the host's verifier. `damage` acts on the log file before the screen reads it; `then` on the
// model after.
Scene auditLog(int count, std::function<void(const QString&)> damage = {},
               std::function<void(AuditLogViewModel&)> then = {},
               std::optional<AuditLogViewModel::Filter> filter = std::nullopt)
{
    Scene scene;
    auto dir = std::make_shared<QTemporaryDir>();
    auto keychain = std::make_shared<MemoryKeychain>();
    const QString path = dir->filePath(QStringLiteral("bridge_audit.log"));
    auto logger = std::make_shared<BridgeAuditLogger>(path, *keychain);
    const QDateTime start(QDate(2026, 1, 5), QTime(9, 0), QTimeZone::utc());
    const BridgeRequestType commands[] = {BridgeRequestType::getPassword, BridgeRequestType::getOTP,
                                          BridgeRequestType::sshAgentSign, BridgeRequestType::getAPIKey,
                                          BridgeRequestType::list, BridgeRequestType::deleteNote};
    const char* approvals[] = {"session", "biometric", "jit", "automation", "session", "denied"};
    for (int n = 0; n < count; ++n) {
        BridgeAuditRecord record;
        record.command = commands[n % 6];
        record.itemId = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC9%1").arg(n % 7, 4, 10, QLatin1Char('0'));
        if (n % 3)
            record.itemName = QStringList{QStringLiteral("GitHub"), QStringLiteral("Stripe live key"), QStringLiteral("deploy@edge")}.at(n % 3);
        record.approvedBy = QString::fromLatin1(approvals[n % 6]);
        record.timestamp = start.addSecs(37LL * 60 * n);
        if (record.command == BridgeRequestType::sshAgentSign)
            record.sshAgent = SSHAgentAuditInfo{SSHAgentProcessRef{4120, QStringLiteral("ssh"), QStringLiteral("/usr/bin/ssh")},
                                                SSHAgentProcessRef{4118, QStringLiteral("git"), QStringLiteral("/usr/bin/git")},
                                                {SSHAgentProcessRef{4001, QStringLiteral("zsh"), {}},
                                                 SSHAgentProcessRef{1200, QStringLiteral("kitty"), {}}},
                                                QStringLiteral("github.com")};
        else if (record.command != BridgeRequestType::list)
            record.caller = CallerIdentity{5110, QStringLiteral("kestrow"), std::nullopt, {}, {},
                                           ParentProcessInfo{4001, QStringLiteral("zsh"), std::nullopt}, {}};
        logger->record(record);
    }
    if (damage)
        damage(path);
    auto model = std::make_shared<AuditLogViewModel>(
        QStringList{path}, std::move(filter),
        [logger] {
            const AuditVerification found = logger->verifyChain();
            return AuditChainCheck{found.valid, found.entriesChecked, found.firstBrokenLine, found.tailMissing};
        },
        [start, count] { return start.addSecs(37LL * 60 * count + 90); });
    // The gallery never clears: the owner is asked and declines.
    model->setClearing({[](const QString&, std::function<void(bool)> done) { done(false); }, [] {}});
    model->reload();
    if (then)
        then(*model);
    scene.owned = {dir, keychain, logger};
    scene.properties.insert(QStringLiteral("model"), QVariant::fromValue<QObject*>(keep(scene, model)));
    scene.qml = QByteArrayLiteral("import QtQuick\nimport Kestrow.Audit\nAuditLogView { width: 720; height: 640 }\n");
    return scene;
}

// The clipboard import panel over a gallery vault: a known folder, duplicates of some pasted
// keys, and for the workspace states a project directory with its `.env` and configuration.
enum class ClipboardState { candidates, bare, duplicates, workspace, results, applied, partial, locked };

Scene clipboardScene(ClipboardState state, bool tall)
{
    Scene scene;
    auto vault = std::make_shared<GalleryVault>();
    vault->repository->addPassword(vault->stamped(PasswordItem{.name = QStringLiteral("Mail"), .password = "x"},
                                                  QStringLiteral("Personal")));
    auto dir = std::make_shared<QTemporaryDir>();
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(dir->filePath(name)).absolutePath());
        QFile file(dir->filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    };
    write(QStringLiteral("shop/.env"), "# local\nexport OPENAI_API_KEY=sk-proj-0000\nDATABASE_PASSWORD=\"pw\"\nPORT=8080\n");
    write(QStringLiteral("shop/.kestrow/workspace.json"),
          R"({"schemaVersion":1,"workspace":{"name":"Storefront","kestrowFolder":"Workspaces/Storefront"},)"
          R"("managedEnvFiles":[".env","config/.env.local"],"envBindings":[{"name":"PORT","reference":"8080"}]})");
    write(QStringLiteral("billing/.kestrow/workspace.json"),
          R"({"schemaVersion":1,"workspace":{"name":"Billing","kestrowFolder":"Workspaces/Billing"},"managedEnvFiles":[]})");
    write(QStringLiteral("home/.kestrow/workspace-environments.json"),
          R"({"schemaVersion":1,"activeEnvironmentByWorkspace":{")" +
              QDir(dir->filePath(QStringLiteral("shop"))).canonicalPath().toUtf8() + R"(":"staging"}})");
    // The workspaces come as the app finds them: through the summaries of the two project roots.
    QList<ClipboardSecretImportWorkspaceContext> contexts;
    const bool inWorkspace =
        state == ClipboardState::workspace || state == ClipboardState::results || state == ClipboardState::applied;
    if (inWorkspace)
        contexts = clipboardImportWorkspaceContexts(
            loadWorkspaceSummaries({dir->filePath(QStringLiteral("shop")), dir->filePath(QStringLiteral("billing"))},
                                   dir->filePath(QStringLiteral("home/.kestrow/workspace-environments.json"))));
    QString text = QStringLiteral("OPENAI_API_KEY=sk-proj-a1b2c3d4e5f6g7h8\nDATABASE_PASSWORD=correct-horse-battery\n"
                                  "SENTRY_DSN=https://0f1e2d3c@o1.ingest.sentry.io/42");
    if (state == ClipboardState::bare)
        text = QStringLiteral("ghp_R2D2C3POxwingYwing0123456789");
    if (state == ClipboardState::duplicates || state == ClipboardState::partial) {
        APIKeyItem existing{.name = QStringLiteral("OPENAI_API_KEY"), .key = "old"};
        vault->repository->addAPIKey(vault->stamped(existing, QString()));
        for (const char* spelling : {"SENTRY_DSN", " sentry_dsn"})
            vault->repository->addPassword(
                vault->stamped(PasswordItem{.name = QString::fromUtf8(spelling), .password = "old"}, QString()));
    }
    std::shared_ptr<AppLockService> lock;
    if (state == ClipboardState::locked)
        lock = std::make_shared<AppLockService>(AppLockService::Options{nullptr, [] { return 30.0; }, {}, false});
    auto model = std::make_shared<ClipboardSecretImportViewModel>(
        text, std::nullopt, contexts, *vault->repository, lock.get(), [vault] { return vault->clock; });
    model->loadVaultContext();
    if (state == ClipboardState::results || state == ClipboardState::applied)
        model->storeSelectedSecrets();
    if (state == ClipboardState::applied) {
        model->applyWorkspaceEnvPatch();
        model->applyWorkspaceEnvBindings();
    }
    if (state == ClipboardState::partial) {
        model->setCandidateAction(0, 1);
        vault->keychain->injectFault({KeychainOperation::add,
                                      [](const KeychainQuery& query) {
                                          return query.account && query.account->startsWith(QStringLiteral("password-"));
                                      },
                                      errSecInteractionNotAllowed, -1});
        model->storeSelectedSecrets();
    }
    scene.owned = {vault, dir, lock};
    if (!tall) {
        scene.properties.insert(QStringLiteral("panel"), QVariant::fromValue(keep(scene, model)));
        scene.url = QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Shell/ClipboardSecretImportWindow.qml"));
        return scene;
    }
    // Taller than the window opens, so one shot shows every section down to the button bar.
    scene.properties.insert(QStringLiteral("model"), QVariant::fromValue<QObject*>(keep(scene, model)));
    scene.qml = QByteArrayLiteral("import QtQuick\nimport Kestrow.Clipboard\nClipboardSecretImportPanel { width: 620; height: ") +
                QByteArray(state == ClipboardState::workspace ? "1080" : "820") + " }\n";
    return scene;
}

// The main window behind its lock screen, as an inactivity lock leaves it.
Scene lockedMainWindow()
{
    Scene scene = mainWindow(QStringLiteral("vault"));
    auto lock = std::make_shared<AppLockService>(AppLockService::Options{nullptr, [] { return 0.0; }, {}, false});
    lock->presentLockUI(false);
    auto* shell = qvariant_cast<MainWindowViewModel*>(scene.properties.value(QStringLiteral("shell")));
    shell->setAppLock(keep(scene, lock));
    return scene;
}

// The settings window on `tab` (0 General, 1 Security, 2 Data, 3 Updates). `state`: "defaults" (a
// fresh installation), "agent" (the tool installed from another copy, the agent on with a failed
// repair), "alert" (the result of an install), "preview" (a generated password), "dangerzone"
// (scrolled to the erase), "deleteconfirm" and "deletefinal" (the two erase questions), "deleted"
// (the erase's result).
Scene settingsWindow(int tab, const QString& state)
{
    struct Fixture {
        QTemporaryDir dir;
        std::unique_ptr<SettingsStore> store;
        std::unique_ptr<SettingsViewModel> model;
        GalleryVault vault;
        std::unique_ptr<AccountRepository> accounts;
        std::unique_ptr<settings::SettingsDataTabModel> dataTab;
        UpdaterViewModel updater;
    };
    auto fixture = std::make_shared<Fixture>();
    fixture->store = std::make_unique<SettingsStore>(fixture->dir.filePath(QStringLiteral("settings.conf")),
                                                     SettingsStore::ReadMode::cached);
    const bool agent = state == QLatin1String("agent");
    SettingsServices services;
    services.cliStatus = [agent] {
        if (!agent)
            return CLIInstallationState{};
        return CLIInstallationState{true, true, QStringLiteral("~/.local/bin/kestrow"),
                                    QStringLiteral("/opt/kestrow-0.9/bin/kestrow")};
    };
    services.installCLI = [state](SettingsServices::CLIDone done) {
        if (state == QLatin1String("clierror"))
            done(QStringLiteral("Could not link ~/.local/bin/kestrow: Permission denied"));
        else
            done(std::nullopt);
    };
    services.uninstallCLI = [](SettingsServices::CLIDone done) { done(std::nullopt); };
    services.sshAgentIsEnabled = [agent] { return agent; };
    services.setSSHAgentEnabled = [](bool, SettingsServices::Done done) { done(false); };
    services.repairSSHAgent = [](SettingsServices::Done done) { done(false); };
    services.sshAgentAnswers = [] { return false; };
    services.sshKeyCount = [agent] { return agent ? 2 : 0; };
    services.openAuditLog = [] {};
    services.openSetupRepair = [] {};
    services.cliInstallsSystemWide = state == QLatin1String("systemwide");
    if (agent) {
        fixture->store->setValue(QStringLiteral("appAutoLockTimeout"), 300.0);
        fixture->store->setValue(QStringLiteral("cliSessionTTL"), 7200.0);
    }
    fixture->model = std::make_unique<SettingsViewModel>(*fixture->store, std::move(services));
    fixture->model->setSelectedTab(tab);
    fixture->vault.fill();
    const KeychainSyncPolicy policy{[] { return false; }};
    auto secrets = std::make_shared<AccountKeychainStore>(fixture->vault.keychain, policy);
    fixture->accounts = std::make_unique<AccountRepository>(
        AccountRepository::Collaborators{secrets, std::make_shared<AccountMetadataStore>(secrets), {}, nullptr, nullptr});
    fixture->dataTab = std::make_unique<settings::SettingsDataTabModel>(
        fixture->accounts.get(), fixture->vault.repository.get(), [] { return QDateTime(QDate(2026, 3, 2), QTime(9, 30)); });
    fixture->dataTab->setOwnerCheck([](const QString&, std::function<void(bool)> done) { done(true); });
    Scene scene;
    scene.url = QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Settings/SettingsWindowContent.qml"));
    scene.properties.insert(QStringLiteral("settings"), QVariant::fromValue(static_cast<QObject*>(fixture->model.get())));
    scene.properties.insert(QStringLiteral("dataTab"), QVariant::fromValue(static_cast<QObject*>(fixture->dataTab.get())));
    scene.properties.insert(QStringLiteral("updater"), QVariant::fromValue(static_cast<QObject*>(&fixture->updater)));
    scene.owned.push_back(fixture);
    scene.afterLoad = [fixture, agent, state](QObject* root) {
        const auto scrollToEnd = [root](const char* name) {
            waitUntil([] { return false; }, 100);
            if (auto* scroll = root->findChild<QQuickItem*>(QString::fromLatin1(name))) {
                auto* flickable = qvariant_cast<QQuickItem*>(scroll->property("contentItem"));
                if (flickable)
                    flickable->setProperty("contentY", flickable->property("contentHeight").toReal() - flickable->height());
            }
        };
        fixture->model->refreshSecurityStatus();
        if (agent) {
            fixture->model->repairSSHSocket();
            // Down to the SSH Agent section at the end of the tab.
            scrollToEnd("settingsSecurityScroll");
        }
        if (state == QLatin1String("alert") || state == QLatin1String("clierror"))
            fixture->model->installCLI();
        if (state == QLatin1String("systemwide"))
            scrollToEnd("settingsSecurityScroll"); // down to the CLI Installation section
        if (state == QLatin1String("preview")) {
            fixture->model->setPasswordLength(24);
            fixture->model->generatePreview();
            // Down to the preview line under the class check boxes.
            scrollToEnd("settingsGeneralScroll");
        }
        if (state == QLatin1String("dangerzone"))
            scrollToEnd("settingsDataScroll");
        if (state.startsWith(QLatin1String("delete"))) {
            fixture->dataTab->requestDeleteAllData();
            if (state != QLatin1String("deleteconfirm"))
                fixture->dataTab->continueDeleteAllData();
            if (state == QLatin1String("deleted"))
                fixture->dataTab->confirmDeleteAllData();
        }
        waitUntil([] { return false; }, 200);
    };
    return scene;
}

// The settings window behind the lock screen: nothing of its tabs shows.
Scene lockedSettingsWindow()
{
    Scene scene = settingsWindow(1, QStringLiteral("defaults"));
    auto lock = std::make_shared<AppLockService>(AppLockService::Options{nullptr, [] { return 0.0; }, {}, false});
    lock->presentLockUI(false);
    scene.properties.insert(QStringLiteral("appLock"), QVariant::fromValue(static_cast<QObject*>(keep(scene, lock))));
    scene.window = [](QQmlEngine& engine, const QVariantMap& properties) {
        const auto part = [&properties](const char* name) { return properties.value(QLatin1String(name)).value<QObject*>(); };
        return settings::createSettingsWindow(engine, {part("settings"), part("dataTab"), part("updater"), part("appLock")});
    };
    return scene;
}

// The first-run guide at one step: fake shell answers (each immediate) and the guide driven there
// the way the user gets there.
Scene guide(FirstRunSetupMode mode, std::function<void(FirstRunGuideViewModel&)> drive,
            std::function<void(FirstRunGuideActions&)> adjust = {})
{
    FirstRunGuideActions actions;
    actions.enableCLIAccess = [] { return QStringLiteral("CLI access is enabled."); };
    actions.installCLI = [] {
        return QStringLiteral("The kestrow command and shell integration for auto-guarded workspace tabs are installed.\n"
                              "Kestrow bridge is registered.");
    };
    actions.enableSSHAgent = [] { return QStringLiteral("SSH agent is enabled at ~/.kestrow/agent.sock."); };
    actions.currentCLIStatus = [] { return FirstRunSetupStepStatus{false, QStringLiteral("The kestrow command is not installed yet.")}; };
    actions.currentSSHAgentStatus = [] {
        return FirstRunSetup::sshAgentStatus(true, false, QStringLiteral("No systemd user manager is running for this "
                                                                         "session, so the agent's service cannot start."));
    };
    actions.createSecretPath = [](const QString& path) { return QStringLiteral("Created password folder %1.").arg(path); };
    actions.createStarterPassword = [](const FirstRunStarterPasswordDraft& draft, const std::optional<QUuid>&) {
        const PasswordItem item = draft.makePasswordItem(QDateTime::currentDateTimeUtc());
        return FirstRunGuideActions::StarterPasswordResult{QStringLiteral("Created."), item.id};
    };
    actions.openWorkspace = [] {};
    actions.copy = [](const QString&) {};
    if (adjust)
        adjust(actions);
    auto model = std::make_shared<FirstRunGuideViewModel>(mode, std::move(actions), QStringLiteral("alex"));
    Scene scene;
    scene.properties.insert(QStringLiteral("guide"), QVariant::fromValue<QObject*>(keep(scene, model)));
    scene.qml = QByteArrayLiteral("import QtQuick\nimport Kestrow.Guide\nFirstRunGuide {}\n");
    scene.afterLoad = [model, drive](QObject*) {
        model->refreshOnShow();
        waitUntil([&] { return !model->hasPendingWork(); }, 10'000);
        if (drive)
            drive(*model);
        waitUntil([&] { return !model->hasPendingWork(); }, 10'000);
        settle(100);
    };
    return scene;
}

// Runs one of the guide's asynchronous actions to its end.
void finishAction(FirstRunGuideViewModel& model, const std::function<void()>& start)
{
    start();
    waitUntil([&] { return !model.running() && !model.hasPendingWork(); }, 10'000);
}

void walkTo(FirstRunGuideViewModel& model, FirstRunSetupStep step)
{
    if (step == FirstRunSetupStep::welcome)
        return;
    finishAction(model, [&] { model.runWelcomeSetup(); });
    if (step == FirstRunSetupStep::cliInstall)
        return;
    finishAction(model, [&] { model.runCLISetup(); });
    if (step == FirstRunSetupStep::sshAgent)
        return;
    model.skipSSHAgent();
    if (step == FirstRunSetupStep::secretPath)
        return;
    finishAction(model, [&] { model.submitSecretPath(); });
    if (step == FirstRunSetupStep::firstPassword)
        return;
    model.setPassword(QStringLiteral("correct horse"));
    finishAction(model, [&] { model.submitStarterPassword(); });
    while (model.currentStep() != step && model.currentStep() != FirstRunSetupStep::ready)
        model.continueStep();
}

// The command sheet for a request, at the given kind and action.
Scene commandSheet(KestrowCommandGeneratorRequest request, int typeIndex, int actionIndex)
{
    auto model = std::make_shared<KestrowCommandGeneratorSheetModel>(std::move(request), [](const QString&) {});
    model->setTypeIndex(typeIndex);
    model->setActionIndex(actionIndex);
    Scene scene;
    scene.properties.insert(QStringLiteral("model"), QVariant::fromValue<QObject*>(keep(scene, model)));
    scene.qml = QByteArrayLiteral("import QtQuick\nimport Kestrow.Vault\nKestrowCommandGeneratorSheet {}\n");
    return scene;
}

Scene guideAt(FirstRunSetupStep step)
{
    return guide(FirstRunSetupMode::firstLaunch, [step](FirstRunGuideViewModel& model) { walkTo(model, step); });
}

Scene contextPanel(const char* title, const char* subtitle, const char* prompt, const char* symbol,
                   BridgeApprovalContextPanelViewModel::Accent accent)
{
    Scene scene;
    auto model = std::make_shared<BridgeApprovalContextPanelViewModel>(
        QString::fromUtf8(title), QString::fromUtf8(subtitle), QString::fromUtf8(prompt), QString::fromUtf8(symbol), accent,
        QStringLiteral("Confirm with your password"));
    scene.properties.insert(QStringLiteral("viewModel"), QVariant::fromValue(keep(scene, model)));
    scene.url = QUrl(QStringLiteral("qrc:/kestrow/ui/BridgeApprovalContextPanel.qml"));
    return scene;
}

Scene sshPrompt(SSHAgentPromptViewModel::Texts texts)
{
    Scene scene;
    auto model = std::make_shared<SSHAgentPromptViewModel>(std::move(texts));
    scene.properties.insert(QStringLiteral("viewModel"), QVariant::fromValue(keep(scene, model)));
    scene.url = QUrl(QStringLiteral("qrc:/kestrow/ui/SSHAgentPrompt.qml"));
    return scene;
}

Scene inlineScene(QByteArray qml)
{
    Scene scene;
    scene.qml = std::move(qml);
    return scene;
}

Scene debugLog()
{
    auto core = std::make_shared<CoreLogger>([] { return QDateTime(QDate(2026, 3, 1), QTime(9, 41), Qt::UTC); });
    auto log = std::make_shared<design::UILogger>(*core);
    core->info(QStringLiteral("Vault loaded: 42 items in 7 folders"));
    core->success(QStringLiteral("Exported 12 items to authenticator-backup.json"));
    core->error(QStringLiteral("Failed to export SSH key item 7C1E…: Keychain item not found"));
    core->info(QStringLiteral("CLI access enabled for Work/API"));
    QCoreApplication::processEvents();
    Scene scene = inlineScene(component(560, 200, R"(
    DebugLogView { anchors.fill: parent; anchors.margins: DesignSystem.spacing.lg; logger: fixtureLogger })"));
    scene.owned.push_back(core);
    scene.properties.insert(QStringLiteral("fixtureLogger"), QVariant::fromValue(keep(scene, log)));
    scene.qml.replace("Rectangle {\n", "Rectangle {\n    required property var fixtureLogger\n");
    return scene;
}

// --- The authenticator section: a fixture vault of accounts at a fixed instant ------------------

struct AccountsFixture {
    QTemporaryDir home;
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    VaultChangeNotificationCenter center;
    std::unique_ptr<AccountRepository> repository;
    std::unique_ptr<accounts::AccountBrowserViewModel> browser;
};

Account fixtureAccount(const char* issuer, const char* label, const char* folder, bool favourite)
{
    Account account;
    account.id = QUuid::createUuidV5(QUuid(), QByteArray(issuer) + label);
    account.issuer = QString::fromUtf8(issuer);
    account.label = QString::fromUtf8(label);
    if (folder)
        account.folderPath = QString::fromUtf8(folder);
    account.secret = QByteArray(issuer) + "-fixture-seed-0123456789";
    account.createdAt = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    account.lastUsed = account.createdAt;
    account.isFavorite = favourite;
    return account;
}

// The main window on its authenticator section, with accounts in folders, a favourite and a
// counter-based one, at 09:41:13 so the countdowns stand at 17 seconds.
Scene accountsScene(bool withAccounts, std::function<void(accounts::AccountBrowserViewModel&)> state)
{
    Scene scene = mainWindow(QStringLiteral("authenticator"));
    auto fixture = std::make_shared<AccountsFixture>();
    const KeychainSyncPolicy policy{[] { return false; }};
    auto secrets = std::make_shared<AccountKeychainStore>(fixture->keychain, policy);
    const auto clock = [] { return QDateTime(QDate(2026, 3, 1), QTime(9, 41, 13), Qt::UTC); };
    fixture->repository = std::make_unique<AccountRepository>(AccountRepository::Collaborators{
        secrets, std::make_shared<AccountMetadataStore>(secrets), clock, nullptr, &fixture->center});
    if (withAccounts) {
        fixture->repository->addAccount(fixtureAccount("GitHub", "octo@example.com", nullptr, true));
        fixture->repository->addAccount(fixtureAccount("AWS", "root-account", "Work/Cloud", false));
        fixture->repository->addAccount(fixtureAccount("Cloudflare", "ops@example.com", "Work/Cloud", false));
        fixture->repository->addAccount(fixtureAccount("Slack", "team", "Work", false));
        Account counter = fixtureAccount("VPN", "hardware token", nullptr, false);
        counter.type = OTPType::hotp;
        counter.counter = 41;
        fixture->repository->addAccount(counter);
        fixture->repository->addAccount(fixtureAccount("Mailbox", "personal", "Personal", false));
    }
    auto defaults = std::make_shared<SettingsStore>(fixture->home.filePath(QStringLiteral("settings.conf")),
                                                    SettingsStore::ReadMode::cached);
    fixture->browser = std::make_unique<accounts::AccountBrowserViewModel>(
        std::make_unique<accounts::AccountListViewModel>(
            *fixture->repository,
            accounts::AccountListViewModel::Environment{defaults, std::make_shared<SystemICloudIdentitySource>(),
                                                        &fixture->center, std::chrono::milliseconds(0), clock}),
        false);
    auto* shell = qvariant_cast<MainWindowViewModel*>(scene.properties.value(QStringLiteral("shell")));
    shell->setAccounts(fixture->browser.get());
    scene.owned.push_back(fixture);
    scene.afterLoad = [fixture, withAccounts, state](QObject*) {
        waitUntil([&] { return !withAccounts || !fixture->browser->list().accounts().isEmpty(); }, 10'000);
        fixture->browser->list().stopTimer(); // the fixed instant stays on screen
        if (state)
            state(*fixture->browser);
        settle(100);
    };
    return scene;
}

QString fixtureId(accounts::AccountBrowserViewModel& browser, const char* issuer)
{
    for (const Account& account : browser.list().accounts())
        if (account.issuer == QLatin1String(issuer))
            return account.id.toString(QUuid::WithoutBraces);
    return {};
}

// A desktop for the viewfinder to show: a window holding something shaped like a QR code. Drawn,
// not encoded, so the gallery needs no QR writer; the preview only has to look like one.
QImage fixtureDesktop()
{
    QImage desktop(1280, 1024, QImage::Format_RGB32);
    desktop.fill(QColor(0x3a, 0x40, 0x4c));
    QPainter painter(&desktop);
    painter.fillRect(QRect(60, 62, 320, 290), QColor(0xfa, 0xfa, 0xfa));
    const int module = 6;
    const QPoint origin(97, 84);
    quint32 seed = 0x2545F491u;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x) {
            seed = seed * 1664525u + 1013904223u;
            if ((seed >> 16) & 1)
                painter.fillRect(origin.x() + x * module, origin.y() + y * module, module, module, Qt::black);
        }
    for (const QPoint corner : {QPoint(0, 0), QPoint(34, 0), QPoint(0, 34)}) {
        const QPoint at = origin + corner * module;
        painter.fillRect(QRect(at, QSize(7, 7) * module), Qt::black);
        painter.fillRect(QRect(at + QPoint(module, module), QSize(5, 5) * module), Qt::white);
        painter.fillRect(QRect(at + QPoint(2, 2) * module, QSize(3, 3) * module), Qt::black);
    }
    return desktop;
}

class FixtureScreenGrabber final : public accounts::ScreenGrabber {
public:
    std::optional<accounts::ScreenCaptureTarget> targetOf(QWindow*) override
    {
        return accounts::ScreenCaptureTarget{QStringLiteral("gallery"), QRect(0, 0, 1280, 1024), 1.0};
    }
    QImage grab(const accounts::ScreenCaptureTarget&, const accounts::CaptureRegion& region) override
    {
        return m_desktop.copy(region.local);
    }
    void leaveOutOwnWindows(const QRect&) override {}

private:
    QImage m_desktop = fixtureDesktop();
};

// The desktop's portal as a user who closes its dialog leaves it.
class CancelledScreenshotPortal final : public accounts::ScreenshotPortal {
public:
    void takeScreenshot(Done done) override { done({{}, QStringLiteral("The screenshot was cancelled.")}); }
};

enum class ScanState { idle, live, waylandFailed };

// The add-account panel on its own, on the scan tab (0) in one of its states, or the manual tab
// (1) with a short key typed, so the warning shows under the masked field.
Scene addAccountScene(int tab, ScanState scan = ScanState::idle)
{
    Scene scene = accountsScene(false, {});
    auto* shell = qvariant_cast<MainWindowViewModel*>(scene.properties.value(QStringLiteral("shell")));
    auto* browser = qobject_cast<accounts::AccountBrowserViewModel*>(shell->accounts());
    browser->openAddForm();
    accounts::AddAccountViewModel* form = browser->addFormModel();
    form->setScanner(std::make_unique<accounts::ScreenScanViewModel>(accounts::ScreenScanViewModel::Environment{
        scan != ScanState::waylandFailed, std::make_unique<FixtureScreenGrabber>(),
        std::make_unique<CancelledScreenshotPortal>()}));
    if (tab == 1) {
        form->setIssuer(QStringLiteral("GitHub"));
        form->setLabel(QStringLiteral("octo@example.com"));
        form->setSecret(QStringLiteral("JBSWY3DP"));
    }
    scene.properties = {{QStringLiteral("form"), QVariant::fromValue(browser->addForm())},
                        {QStringLiteral("browser"), QVariant::fromValue(static_cast<QObject*>(browser))}};
    scene.url = QUrl();
    scene.window = {};
    scene.qml = QByteArrayLiteral("import QtQuick\nimport Kestrow.Accounts\nAddAccountPanel {}\n");
    scene.afterLoad = [tab, scan, form](QObject* root) {
        root->setProperty("selection", tab);
        settle(100);
        if (scan == ScanState::live) {
            form->scanModel().startPreview();
            waitUntil([form] { return form->scanModel().hasFrame(); }, 5000);
        } else if (scan == ScanState::waylandFailed) {
            form->scanModel().captureScreen();
        }
        settle(200);
    };
    return scene;
}

// The compact account rows over the fixture accounts, in a column of their own: folders open, one
// code just copied, and command-line access on for two of them.
Scene compactRowsScene()
{
    Scene scene = accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
        browser.expandAll();
        browser.copyCode(fixtureId(browser, "Slack"));
    });
    auto* shell = qvariant_cast<MainWindowViewModel*>(scene.properties.value(QStringLiteral("shell")));
    auto* browser = qobject_cast<accounts::AccountBrowserViewModel*>(shell->accounts());
    scene.properties = {{QStringLiteral("browser"), QVariant::fromValue(static_cast<QObject*>(browser))}};
    scene.url = QUrl();
    scene.window = {};
    // No browser screen loads the accounts here: the column starts the load itself.
    scene.afterLoad = [browser, shown = scene.afterLoad](QObject* root) {
        browser->appear();
        shown(root);
    };
    scene.qml = QByteArrayLiteral(R"(import QtQuick
import Kestrow.Design
import Kestrow.Accounts
Rectangle {
    id: root
    required property var browser
    // Six accounts of 68 points with their spacing, and the margins.
    width: 520
    height: 500
    color: DesignSystem.colors.background
    Column {
        id: rows
        x: 24; y: 24
        width: root.width - 48
        spacing: DesignSystem.spacing.sm
        Repeater {
            model: root.browser.rows
            delegate: AccountRow { width: rows.width; browser: root.browser }
        }
    }
}
)");
    return scene;
}

// --- Export and import: the sheets over the fixture vault ---------------------------------------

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
    fixture->exporter = std::make_unique<transfer::TransferExportViewModel>(
        nullptr, fixture->vault.repository.get(), [] { return QDateTime(QDate(2026, 3, 2), QTime(9, 30), Qt::UTC); });
    scene.properties.insert(QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(fixture->exporter.get())));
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
    const KeychainSyncPolicy policy{[] { return false; }};
    auto secrets = std::make_shared<AccountKeychainStore>(fixture->vault.keychain, policy);
    fixture->accounts = std::make_unique<AccountRepository>(AccountRepository::Collaborators{
        secrets, std::make_shared<AccountMetadataStore>(secrets), [] { return QDateTime(QDate(2026, 3, 2), QTime(9, 30), Qt::UTC); },
        nullptr, &fixture->accountCenter});
    fixture->importer =
        std::make_unique<transfer::TransferImportViewModel>(fixture->accounts.get(), fixture->vault.repository.get());
    scene.properties.insert(QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(fixture->importer.get())));
    scene.url = QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Transfer/ImportPreviewView.qml"));
    scene.owned.push_back(fixture);
    state(*fixture);
    return scene;
}

// The backup export sheet over a small account backup, on 2 March 2026.
Scene backupExportScene(bool requiresEncryption, bool allowsSharing,
                        const std::function<void(transfer::ExportViewModel&, const QString& folder)>& state)
{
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
    backup->model->setShareDirectory(backup->folder.path());
    backup->model->setShowInFolder([](const QString&, std::function<void(bool)> done) { done(false); });
    scene.properties.insert(QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(backup->model.get())));
    scene.url = QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Transfer/BackupExportView.qml"));
    scene.owned.push_back(backup);
    state(*backup->model, backup->folder.path());
    return scene;
}

// The settings window's Data tab on its own, over the fixture vault.
Scene dataTabScene(const std::function<void(settings::SettingsDataTabModel&)>& state)
{
    struct Data {
        GalleryVault vault;
        std::unique_ptr<settings::SettingsDataTabModel> model;
    };
    Scene scene;
    auto data = std::make_shared<Data>();
    data->vault.fill();
    data->model = std::make_unique<settings::SettingsDataTabModel>(nullptr, data->vault.repository.get(), [] {
        return QDateTime(QDate(2026, 3, 2), QTime(9, 30));
    });
    scene.properties.insert(QStringLiteral("dataTab"), QVariant::fromValue(static_cast<QObject*>(data->model.get())));
    scene.qml = QByteArrayLiteral("import QtQuick\nimport Kestrow.Design\nimport Kestrow.Settings\n"
                                  "Rectangle { id: frame; required property var dataTab; width: 680; height: 520;"
                                  " color: DesignSystem.colors.background;"
                                  " SettingsDataTab { anchors.fill: parent; dataTab: frame.dataTab } }\n");
    scene.owned.push_back(data);
    state(*data->model);
    return scene;
}

// The main window on the vault with the import sheet for a file opened with Kestrow, asking
// for the file's password before anything else.
Scene openedImportWindow()
{
    struct Opened {
        QTemporaryDir folder;
        std::unique_ptr<transfer::TransferImportViewModel> importer =
            std::make_unique<transfer::TransferImportViewModel>(nullptr, nullptr);
        OpenedImportRouter router;
    };
    Scene scene = mainWindow(QStringLiteral("vault"));
    auto opened = std::make_shared<Opened>();
    scene.owned.push_back(opened);
    const QString path = opened->folder.filePath(QStringLiteral("kestrow-vault-2026-03-02.kestrow"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(ExportEncryptor::encrypt(QByteArrayLiteral("{}"), QStringLiteral("correct horse")));
        file.close();
    }
    auto* shell = qvariant_cast<MainWindowViewModel*>(scene.properties.value(QStringLiteral("shell")));
    shell->setTransferSheets(opened->importer.get(), nullptr);
    opened->router.route({path}, opened->folder.path());
    shell->setOpenedImportRouter(&opened->router);
    return scene;
}

// The main window with its File menu open on the export and import commands.
Scene fileMenuWindow()
{
    struct Sheets {
        transfer::TransferImportViewModel importer{nullptr, nullptr};
        transfer::TransferExportViewModel exporter{nullptr, nullptr};
    };
    Scene scene = mainWindow(QStringLiteral("vault"));
    auto sheets = std::make_shared<Sheets>();
    scene.owned.push_back(sheets);
    auto* shell = qvariant_cast<MainWindowViewModel*>(scene.properties.value(QStringLiteral("shell")));
    shell->setTransferSheets(&sheets->importer, &sheets->exporter);
    scene.afterLoad = [](QObject* root) {
        if (QObject* menu = root->findChild<QObject*>(QStringLiteral("fileMenu"))) {
            QMetaObject::invokeMethod(menu, "open");
            waitUntil([menu] { return menu->property("opened").toBool(); }, 10'000);
        }
    };
    return scene;
}

const std::vector<Entry>& entries()
{
    using Accent = BridgeApprovalContextPanelViewModel::Accent;
    static const std::vector<Entry> all{
        // The Codes section as the window shows it, over its accounts, not the bare shell's placeholder.
        {"app-mainwindow-codes", [] { return accountsScene(true, {}); }},
        {"app-mainwindow-vault", [] { return mainWindow(QStringLiteral("vault")); }},
        {"accounts-list-empty", [] { return accountsScene(false, {}); }},
        {"accounts-list-folders",
         [] {
             return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                 browser.toggleFolder(QStringLiteral("folder:Work"));
                 browser.toggleFolder(QStringLiteral("folder:Work/Cloud"));
                 browser.select(fixtureId(browser, "GitHub"));
             });
         }},
        {"accounts-list-search",
         [] {
             return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                 browser.setSearchText(QStringLiteral("cloud"));
             });
         }},
        {"accounts-list-noresults",
         [] {
             return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                 browser.setSearchText(QStringLiteral("gitlab"));
             });
         }},
        {"accounts-detail-copied",
         [] {
             return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                 browser.select(fixtureId(browser, "GitHub"));
                 browser.copyCode(fixtureId(browser, "GitHub"));
             });
         }},
        {"accounts-detail-hotp",
         [] {
             return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                 browser.select(fixtureId(browser, "VPN"));
             });
         }},
        {"accounts-editor-open",
         [] {
             return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                 browser.select(fixtureId(browser, "GitHub"));
                 browser.openEditor(fixtureId(browser, "GitHub"));
             });
         }},
        {"accounts-editor-invalid",
         [] {
             return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                 browser.openEditor(fixtureId(browser, "GitHub"));
                 browser.editorModel()->setPeriod(QStringLiteral("30.5"));
                 browser.editorModel()->save();
             });
         }},
        {"accounts-list-selecting",
         [] {
             return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                 browser.expandAll();
                 browser.startMultiSelect(fixtureId(browser, "AWS"));
                 browser.toggleSelection(fixtureId(browser, "VPN"));
             });
         }},
        // A row's menu open: its symbols, the destructive entry in the danger colour.
        {"accounts-list-rowmenu",
         [] {
             auto id = std::make_shared<QString>();
             Scene scene = accountsScene(true, [id](accounts::AccountBrowserViewModel& browser) {
                 browser.expandAll();
                 *id = fixtureId(browser, "Slack");
             });
             scene.afterLoad = [id, load = scene.afterLoad](QObject* root) {
                 load(root);
                 for (QObject* row : root->findChildren<QObject*>()) {
                     if (row->objectName().startsWith(QLatin1String("accountRow-")) && row->property("accountId").toString() == *id) {
                         QMetaObject::invokeMethod(row, "openMenu");
                         break;
                     }
                 }
                 settle(100);
             };
             return scene;
         }},
        {"accounts-list-favorites",
         [] {
             return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                 browser.setFavoritesOnly(true);
                 browser.setSortOrderName(QStringLiteral("recent"));
             });
         }},
        {"accounts-list-rowcopied",
         [] {
             return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                 browser.expandAll();
                 browser.copyCode(fixtureId(browser, "AWS"));
             });
         }},
        {"accounts-list-command",
         [] {
             return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                 browser.openCommandGenerator(fixtureId(browser, "GitHub"));
             });
         }},
        {"accounts-compact-rows", [] { return compactRowsScene(); }},
        {"accounts-add-scan", [] { return addAccountScene(0); }},
        {"accounts-add-scan-live", [] { return addAccountScene(0, ScanState::live); }},
        {"accounts-add-scan-wayland-failed", [] { return addAccountScene(0, ScanState::waylandFailed); }},
        {"accounts-add-manual", [] { return addAccountScene(1); }},
        {"app-mainwindow-vaultapikeys", [] { return mainWindow(QStringLiteral("vault"), QStringLiteral("apiKey")); }},
        {"vault-list-empty", [] { return vaultWindow({}); }},
        {"vault-list-kinds", [] {
             return vaultWindow([](GalleryVault& vault, QObject* root) {
                 vault.model->loadItems();
                 expandVaultFolders(root, {"folder:Workspaces", "folder:Workspaces/api-gateway", "folder:Work",
                                           "folder:Work/Cloud", "folder:Personal", VaultListViewModel::kUnfiledRowId});
             });
         }},
        {"vault-list-backupnotes", [] {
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
                 expandVaultFolders(root, {"folder:Kestrow Backups", VaultListViewModel::kUnfiledRowId});
             });
         }},
        {"vault-list-searching", [] {
             return vaultWindow([](GalleryVault&, QObject* root) {
                 root->findChild<QObject*>(QStringLiteral("vaultSearchField"))->setProperty("text", QStringLiteral("key"));
             });
         }},
        {"vault-list-selecting", [] {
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
        {"vault-detail-password-revealed", [] {
             return vaultDetail(firstPassword, [](GalleryVault&, VaultItemDetailViewModel& d) { d.toggleReveal("password"); });
         }},
        {"vault-detail-password-error", [] {
             return vaultDetail(firstPassword, [](GalleryVault& vault, VaultItemDetailViewModel& d) {
                 vault.repository->deletePassword(QUuid(d.itemId()));
                 d.load();
             });
         }},
        {"vault-detail-password-secretmissing", [] {
             return vaultDetail(firstPassword, [](GalleryVault& vault, VaultItemDetailViewModel& d) {
                 VaultKeychainStore(vault.keychain, vault.policy).deletePassword(QUuid(d.itemId()));
                 d.load();
             });
         }},
        {"vault-detail-apikey-masked", [] { return vaultDetail(firstAPIKey); }},
        {"vault-detail-apikey-revealed", [] {
             return vaultDetail(firstAPIKey, [](GalleryVault&, VaultItemDetailViewModel& d) { d.toggleReveal("key"); });
         }},
        {"vault-detail-certificate-hint", [] { return vaultDetail([](GalleryVault& v) { return galleryCertificate(v, false); }); }},
        {"vault-detail-certificate-raw", [] {
             return vaultDetail([](GalleryVault& v) { return galleryCertificate(v, false); },
                                [](GalleryVault&, VaultItemDetailViewModel& d) { d.toggleRawData(); });
         }},
        {"vault-detail-certificate-decoded", [] {
             return vaultDetail([](GalleryVault& v) { return galleryCertificate(v, false); },
                                [](GalleryVault&, VaultItemDetailViewModel& d) { d.toggleDecodedData(); });
         }},
        {"vault-detail-certificate-expired", [] { return vaultDetail([](GalleryVault& v) { return galleryCertificate(v, true); }); }},
        {"vault-detail-note-masked", [] { return vaultDetail(firstNote); }},
        {"vault-detail-note-revealed", [] {
             return vaultDetail(firstNote, [](GalleryVault&, VaultItemDetailViewModel& d) { d.toggleReveal("content"); });
         }},
        // The pane scrolled to its end: the CLI access card and the Recent access card.
        {"vault-detail-password-accesscards", [] {
             return vaultWindow([](GalleryVault& vault, QObject* root) {
                 vault.model->loadItems();
                 vaultScreen(root)->setProperty("selectedItemId", firstPassword(vault).toString(QUuid::WithoutBraces));
                 waitUntil([root] {
                     auto* detail = root->findChild<VaultItemDetailViewModel*>();
                     return detail && !detail->isLoading();
                 }, 2000);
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
        {"vault-detail-sshkey-revealed", [] {
             return vaultDetail(firstSSHKey, [](GalleryVault&, VaultItemDetailViewModel& d) {
                 d.toggleReveal("privateKey");
             });
         }},
        {"audit-log-intact", [] { return auditLog(130); }},
        {"audit-log-broken", [] {
             return auditLog(130, [](const QString& path) {
                 QByteArray bytes = *files::readFileIfExists(path);
                 bytes.replace(bytes.indexOf("Stripe live key"), 6, "Strype");
                 files::writeFileAtomically(path, bytes);
             });
         }},
        {"audit-log-empty", [] { return auditLog(0); }},
        {"audit-log-error", [] { return auditLog(0, [](const QString& path) { QDir().mkpath(path); }); }},
        {"audit-log-pageend", [] {
             // Scrolled to the end of the first page, where the older entries are offered.
             Scene scene = auditLog(130);
             scene.afterLoad = [](QObject* root) {
                 settle(50);
                 QObject* scroll = root->findChild<QObject*>(QStringLiteral("auditScroll"));
                 if (auto* flick = scroll ? scroll->property("contentItem").value<QObject*>() : nullptr)
                     flick->setProperty("contentY", flick->property("contentHeight").toDouble() - flick->property("height").toDouble());
             };
             return scene;
         }},
        // As a detail pane's Recent access opens it: one item's entries (ids in another case).
        {"audit-log-item", [] {
             return auditLog(130, {}, {}, AuditLogViewModel::Filter{QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc90001"), QStringLiteral("GitHub")});
         }},
        {"audit-log-detail", [] { return auditLog(130, {}, [](AuditLogViewModel& m) { m.openEntry(128); }); }},
        {"audit-log-clearconfirm", [] {
             Scene scene = auditLog(130);
             scene.afterLoad = [](QObject* root) {
                 if (QObject* alert = root->findChild<QObject*>(QStringLiteral("clearConfirmation")))
                     QMetaObject::invokeMethod(alert, "open");
             };
             return scene;
         }},
        {"vault-detail-loading-password", [] { return detailSkeleton("password"); }},
        {"vault-detail-loading-certificate", [] { return detailSkeleton("certificate"); }},
        {"vault-detail-loading-sshkey", [] { return detailSkeleton("sshKey"); }},
        {"vault-detail-loading-note", [] { return detailSkeleton("secureNote"); }},
        {"vault-list-deleteconfirm", [] {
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
        {"vault-list-itemmenu", [] {
             return vaultWindow([](GalleryVault&, QObject* root) {
                 expandVaultFolders(root, {"folder:Work", "folder:Personal"});
                 settle(120);
                 if (QObject* row = vaultRow(root, QStringLiteral("vaultItemRow-GitHub")))
                     QMetaObject::invokeMethod(row, "openMenu");
             });
         }},
        {"vault-list-commandsheet", [] {
             return vaultWindow([](GalleryVault& vault, QObject* root) {
                 expandVaultFolders(root, {"folder:Work", "folder:Personal"});
                 settle(120);
                 const QString id = vault.model->passwords().first().id.toString(QUuid::WithoutBraces);
                 QMetaObject::invokeMethod(vaultScreen(root), "generateItemCommand", Q_ARG(QVariant, id));
             });
         }},
        {"vault-list-foldermenu", [] {
             return vaultWindow([](GalleryVault&, QObject* root) {
                 vaultScreen(root)->setProperty("kindFilter", static_cast<int>(VaultItemType::password));
                 settle(120);
                 if (QObject* row = vaultRow(root, QStringLiteral("vaultFolderRow-Work")))
                     QMetaObject::invokeMethod(row, "openMenu");
             });
         }},
        {"vault-list-renamefolder", [] {
             return vaultWindow([](GalleryVault&, QObject* root) {
                 vaultScreen(root)->setProperty("kindFilter", static_cast<int>(VaultItemType::password));
                 QMetaObject::invokeMethod(vaultScreen(root), "startRenameFolder", Q_ARG(QVariant, QStringLiteral("Work/Cloud")));
             });
         }},
        {"vault-list-exportfolder", [] {
             return vaultWindow([](GalleryVault&, QObject* root) {
                 QMetaObject::invokeMethod(vaultScreen(root), "exportFolder", Q_ARG(QVariant, QStringLiteral("Personal")));
             });
         }},
        {"vault-list-exportfailed", [] {
             return vaultWindow([](GalleryVault&, QObject* root) {
                 QMetaObject::invokeMethod(vaultScreen(root), "exportFolder", Q_ARG(QVariant, QStringLiteral(" / ")));
             });
         }},
        // The vault list's menus open: the header's sort and filter menus, a folder's menu with
        // every kind shown and its "+" menu with one, and an item's menu opened low in the list.
        {"vault-list-sortmenu", [] {
             return vaultWindow([](GalleryVault&, QObject* root) {
                 if (QObject* button = root->findChild<QObject*>(QStringLiteral("vaultSortButton")))
                     QMetaObject::invokeMethod(button, "clicked");
             });
         }},
        {"vault-list-filtermenu", [] {
             return vaultWindow([](GalleryVault&, QObject* root) {
                 expandVaultFolders(root, {"folder:Work"});
                 settle(120);
                 if (QObject* button = root->findChild<QObject*>(QStringLiteral("vaultFilterButton")))
                     QMetaObject::invokeMethod(button, "clicked");
             });
         }},
        {"vault-list-foldermenu-allkinds", [] {
             return vaultWindow([](GalleryVault&, QObject* root) {
                 settle(120);
                 if (QObject* row = vaultRow(root, QStringLiteral("vaultFolderRow-Personal")))
                     QMetaObject::invokeMethod(row, "openMenu");
             });
         }},
        {"vault-list-folderaddmenu", [] {
             return vaultWindow([](GalleryVault&, QObject* root) {
                 vaultScreen(root)->setProperty("kindFilter", static_cast<int>(VaultItemType::password));
                 settle(120);
                 if (QObject* row = vaultRow(root, QStringLiteral("vaultFolderRow-Work")))
                     QMetaObject::invokeMethod(row, "openAddMenu");
             });
         }},
        {"vault-list-itemmenu-low", [] {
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
                 model.exportTo(folder + QStringLiteral("/vault.json"));
             });
         }},
        {"transfer-import-password",
         [] {
             return importScene([](TransferFixture& fixture) {
                 fixture.importer->openData(ExportEncryptor::encrypt(fixture.vault.repository->exportAllItems(),
                                                                     QStringLiteral("correct horse")),
                                            QStringLiteral("kestrow-vault-2026-03-02.kestrow"));
             });
         }},
        {"transfer-import-preview",
         [] {
             return importScene([](TransferFixture& fixture) {
                 QByteArray data = fixture.vault.repository->exportAllItems();
                 fixture.vault.repository->deleteNote(fixture.vault.repository->notes().first().id);
                 fixture.importer->openData(data, QStringLiteral("kestrow-vault-2026-03-02.json"));
             });
         }},
        {"transfer-import-done",
         [] {
             return importScene([](TransferFixture& fixture) {
                 fixture.importer->openData(
                     "{\"items\": [{\"primary\": \"abc\", \"account\": \"ops\", \"issuer\": \"AWS\", \"secret\": "
                     "\"c2VlZA==\", \"period\": 30, \"added\": \"2026-01-01T00:00:00Z\"}, {\"primary\": "
                     "\"0F8E2C1A-5B3D-4E6F-9A7B-1C2D3E4F5A61\", \"account\": \"octo\", \"issuer\": \"GitHub\", "
                     "\"secret\": \"c2VlZDI=\", \"period\": 30, \"added\": \"2026-01-01T00:00:00Z\"}, {\"primary\": "
                     "\"0F8E2C1A-5B3D-4E6F-9A7B-1C2D3E4F5A62\", \"account\": \"team\", \"issuer\": \"Slack\", "
                     "\"secret\": \"c2VlZDM=\", \"period\": 0, \"added\": \"2026-01-01T00:00:00Z\"}]}",
                     QStringLiteral("accounts.json"));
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
             return backupExportScene(false, false, [](transfer::ExportViewModel& model, const QString&) {
                 model.saveToFile();
             });
         }},
        {"transfer-backupexport-shared",
         [] {
             return backupExportScene(true, true, [](transfer::ExportViewModel& model, const QString&) {
                 model.setExportPassword(QStringLiteral("correct horse"));
                 model.setExportPasswordConfirm(QStringLiteral("correct horse"));
                 model.shareExport();
                 waitUntil([&model] { return model.phase() == QLatin1String("editing"); }, 120'000);
             });
         }},
        {"transfer-backupexport-savefailed",
         [] {
             return backupExportScene(false, false, [](transfer::ExportViewModel& model, const QString& folder) {
                 model.saveToFile();
                 model.confirm();
                 waitUntil([&model] { return model.phase() == QLatin1String("choosingFile"); }, 60'000);
                 // A file where the folder should be: the write fails.
                 QFile blocker(folder + QStringLiteral("/Backups"));
                 if (blocker.open(QIODevice::WriteOnly))
                     blocker.close();
                 model.saveTo(blocker.fileName() + QLatin1Char('/') + model.fileName());
             });
         }},
        {"settings-data-tab", [] { return dataTabScene([](settings::SettingsDataTabModel&) {}); }},
        {"settings-data-exportfailed",
         [] { return dataTabScene([](settings::SettingsDataTabModel& model) { model.exportAccounts(); }); }},
        {"settings-data-importfailed", [] {
             return dataTabScene([](settings::SettingsDataTabModel& model) {
                 model.importVaultFile(QStringLiteral("/nonexistent/kestrow-backup.json"));
             });
         }},
        {"settings-data-deletefailed", [] {
             // No account store behind the tab: the erase cannot start and says so.
             return dataTabScene([](settings::SettingsDataTabModel& model) {
                 model.setOwnerCheck([](const QString&, std::function<void(bool)> done) { done(true); });
                 model.requestDeleteAllData();
                 model.continueDeleteAllData();
                 model.confirmDeleteAllData();
             });
         }},
        {"vault-addsheet-password-empty", [] { return addSheetScene(0, {}); }},
        {"vault-addsheet-password-filled", [] {
             return addSheetScene(0, {{"name", "GitHub"}, {"username", "dana@example.org"}, {"password", "correct-horse-42"},
                                      {"revealed", true}, {"folderPath", "Work"}, {"hasExpiry", true},
                                      {"environments", QStringList{"Production"}}});
         }},
        {"vault-addsheet-apikey-filled", [] {
             return addSheetScene(1, {{"name", "Stripe"}, {"key", "sk_live_fixture"}, {"website", "dashboard.stripe.com"},
                                      {"isCliEnabled", true}});
         }},
        {"vault-addsheet-certificate-filled", [] {
             return addSheetScene(2, {{"name", "edge.example.net"}, {"issuer", "Example Issuing CA"}, {"hasExpiry", true},
                                      {"certificateText", "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n"}});
         }},
        {"vault-addsheet-note-filled", [] {
             return addSheetScene(3, {{"noteTitle", "Office wifi"}, {"content", "SSID: example-office\nKey: fixture"}});
         }},
        {"vault-addsheet-sshkey-filled", [] {
             return addSheetScene(4, {{"name", "Deploy key"}, {"comment", "deploy@ci"}, {"publicKey", kGalleryPublicKey},
                                      {"privateKey", kGalleryPrivateKey}});
         }},
        {"vault-addsheet-sshkey-error", [] {
             return addSheetScene(4, {{"name", "Deploy key"}, {"comment", "deploy@ci"}, {"publicKey", "ssh-ed25519 pasted-by-mistake"},
                                      {"privateKey", kGalleryPrivateKey}}, true);
         }},
        {"vault-addsheet-password-error", [] {
             // A pasted lone surrogate: a text with no UTF-8 form.
             return addSheetScene(0, {{"name", "GitHub"}, {"password", QString(QChar(0xD800)) + "x"}}, true);
         }},
        {"vault-editsheet-password-loading", [] { return editSheetScene(VaultItemType::password, true); }},
        {"vault-editsheet-password-loaded", [] { return editSheetScene(VaultItemType::password, false); }},
        {"vault-editsheet-apikey-loaded", [] { return editSheetScene(VaultItemType::apiKey, false); }},
        {"vault-editsheet-certificate-loaded", [] { return editSheetScene(VaultItemType::certificate, false); }},
        {"vault-editsheet-note-loaded", [] { return editSheetScene(VaultItemType::secureNote, false); }},
        {"vault-editsheet-sshkey-loaded", [] { return editSheetScene(VaultItemType::sshKey, false); }},
        {"vault-newfolder-sheet", [] {
             return vaultWindow([](GalleryVault&, QObject* root) {
                 QMetaObject::invokeMethod(vaultScreen(root), "startCreateFolder");
             });
         }},
        {"app-mainwindow-workspace", [] { return mainWindow(QStringLiteral("workspace")); }},
        {"app-mainwindow-accesscenter", [] { return mainWindow(QStringLiteral("accessCenter")); }},
        {"settings-lockscreen-locked", lockedMainWindow},
        {"app-mainwindow-openedimport", openedImportWindow},
        {"app-mainwindow-filemenu", fileMenuWindow},
        {"settings-general-defaults", [] { return settingsWindow(0, QStringLiteral("defaults")); }},
        {"settings-general-preview", [] { return settingsWindow(0, QStringLiteral("preview")); }},
        {"settings-security-defaults", [] { return settingsWindow(1, QStringLiteral("defaults")); }},
        {"settings-security-agent", [] { return settingsWindow(1, QStringLiteral("agent")); }},
        {"settings-security-alert", [] { return settingsWindow(1, QStringLiteral("alert")); }},
        {"settings-security-systemwide", [] { return settingsWindow(1, QStringLiteral("systemwide")); }},
        {"settings-security-clierror", [] { return settingsWindow(1, QStringLiteral("clierror")); }},
        {"settings-data-dangerzone", [] { return settingsWindow(2, QStringLiteral("dangerzone")); }},
        {"settings-data-deleteconfirm", [] { return settingsWindow(2, QStringLiteral("deleteconfirm")); }},
        {"settings-data-deletefinal", [] { return settingsWindow(2, QStringLiteral("deletefinal")); }},
        {"settings-data-deleted", [] { return settingsWindow(2, QStringLiteral("deleted")); }},
        {"settings-updates-defaults", [] { return settingsWindow(3, QStringLiteral("defaults")); }},
        {"settings-lockscreen-settingswindow", lockedSettingsWindow},
        {"app-mainwindow-statusmenubutton", [] { return mainWindow(QStringLiteral("authenticator"), QString(), true); }},
        {"vault-commandgenerator-folder",
         [] {
             return commandSheet(KestrowCommandGeneratorRequest::forFolder(QStringLiteral("Work/API"), std::nullopt), 1, 2);
         }},
        {"vault-commandgenerator-item",
         [] {
             return commandSheet(KestrowCommandGeneratorRequest::forItem(KestrowCommandItemType::password,
                                                                         QStringLiteral("O'Brien deploy"),
                                                                         QStringLiteral("Team/Ops"), true),
                                 0, 1);
         }},
        {"vault-commandgenerator-account",
         [] { return commandSheet(KestrowCommandGeneratorRequest::forAccount(QStringLiteral("GitHub"), QStringLiteral("me")), 0, 1); }},
        {"guide-welcome-firstlaunch", [] { return guideAt(FirstRunSetupStep::welcome); }},
        {"guide-cli-notinstalled", [] { return guideAt(FirstRunSetupStep::cliInstall); }},
        {"guide-cli-failed",
         [] {
             return guide(
                 FirstRunSetupMode::firstLaunch,
                 [](FirstRunGuideViewModel& model) {
                     walkTo(model, FirstRunSetupStep::cliInstall);
                     finishAction(model, [&] { model.runCLISetup(); });
                 },
                 [](FirstRunGuideActions& actions) {
                     actions.installCLI = []() -> QString {
                         throw Error(QStringLiteral("Cannot update /home/alex/.local/bin/kestrow because it is not a "
                                                    "symlink. Rename/remove it and retry."));
                     };
                 });
         }},
        {"guide-cli-repair",
         [] {
             return guide(FirstRunSetupMode::repair, {}, [](FirstRunGuideActions& actions) {
                 actions.currentCLIStatus = [] {
                     return FirstRunSetupStepStatus{true, QStringLiteral("CLI access, the kestrow command, shell integration "
                                                                         "for auto-guarded workspace tabs, and bridge are ready.")};
                 };
             });
         }},
        {"guide-cli-straymarker",
         [] {
             return guide(FirstRunSetupMode::repair, {}, [](FirstRunGuideActions& actions) {
                 actions.currentCLIStatus = [] {
                     return FirstRunSetupStepStatus{
                         true, QStringLiteral("CLI access, the kestrow command, shell integration for auto-guarded "
                                              "workspace tabs, and bridge are ready.") +
                                   FirstRunSetup::strayStartMarkerReport({QStringLiteral("/home/alex/.zshrc")})};
                 };
             });
         }},
        {"guide-sshagent-notlive", [] { return guideAt(FirstRunSetupStep::sshAgent); }},
        {"guide-secretpath-skippedagent", [] { return guideAt(FirstRunSetupStep::secretPath); }},
        {"guide-secretpath-failed",
         [] {
             return guide(FirstRunSetupMode::firstLaunch, [](FirstRunGuideViewModel& model) {
                 walkTo(model, FirstRunSetupStep::secretPath);
                 model.setSecretPath(QStringLiteral(" / "));
                 finishAction(model, [&] {
                     model.submitSecretPath();
                 });
             }, [](FirstRunGuideActions& actions) {
                 actions.createSecretPath = [](const QString& path) { return normalizedSecretPath(path); };
             });
         }},
        {"guide-firstpassword-default", [] { return guideAt(FirstRunSetupStep::firstPassword); }},
        {"guide-trycli-default", [] { return guideAt(FirstRunSetupStep::tryCLI); }},
        {"guide-jitaccess-default", [] { return guideAt(FirstRunSetupStep::jitAccess); }},
        {"guide-workspace-default", [] { return guideAt(FirstRunSetupStep::workspace); }},
        {"guide-accesscenter-default", [] { return guideAt(FirstRunSetupStep::accessCenter); }},
        {"guide-menubar-default", [] { return guideAt(FirstRunSetupStep::menuBar); }},
        {"guide-shortcuts-default", [] { return guideAt(FirstRunSetupStep::shortcuts); }},
        {"guide-ready-default", [] { return guideAt(FirstRunSetupStep::ready); }},
        {"app-clipboardimport-window", [] { return clipboardScene(ClipboardState::candidates, false); }},
        {"clipboard-panel-candidates", [] { return clipboardScene(ClipboardState::candidates, true); }},
        {"clipboard-panel-bare", [] { return clipboardScene(ClipboardState::bare, true); }},
        {"clipboard-panel-duplicates", [] { return clipboardScene(ClipboardState::duplicates, true); }},
        {"clipboard-panel-aftersaving", [] { return clipboardScene(ClipboardState::workspace, true); }},
        {"clipboard-panel-results", [] { return clipboardScene(ClipboardState::results, true); }},
        {"clipboard-panel-applied", [] { return clipboardScene(ClipboardState::applied, true); }},
        {"clipboard-panel-partial", [] { return clipboardScene(ClipboardState::partial, true); }},
        {"clipboard-panel-locked", [] { return clipboardScene(ClipboardState::locked, true); }},
        {"approvals-contextpanel-directcli",
         [] {
             return contextPanel("Direct CLI Approval", "A direct terminal command is requesting access.",
                                 "Read password 'GitHub'. Field: password.", "terminal.fill", Accent::password);
         }},
        {"approvals-contextpanel-agentjit",
         [] {
             return contextPanel("Agent JIT Approval", "A detected coding agent is requesting a temporary scoped grant.",
                                 "Codex via Terminal asks for exec on Work/API. Grant lasts 15 minutes. No grant covers it.",
                                 "bolt.shield.fill", Accent::warning);
         }},
        {"approvals-contextpanel-credential",
         [] {
             return contextPanel("Access Credential Approval", "Create a scoped credential for automation.",
                                 "Create credential ci-deploy", "key.card.fill", Accent::success);
         }},
        {"approvals-deviceowner-dialog",
         [] {
             Scene scene;
             auto model = std::make_shared<DeviceOwnerAuthenticationViewModel>(
                 QStringLiteral("Kestrow wants to confirm Direct CLI approval."), [] { return nullptr; });
             scene.properties.insert(QStringLiteral("viewModel"), QVariant::fromValue(keep(scene, model)));
             scene.url = QUrl(QStringLiteral("qrc:/kestrow/ui/DeviceOwnerAuthenticationDialog.qml"));
             return scene;
         }},
        {"approvals-sshprompt-passphrase",
         [] {
             return sshPrompt({QStringLiteral("Unlock SSH key \"deploy@ci\""),
                               QStringLiteral("ssh wants to sign with a key whose private part is protected by a passphrase."),
                               QStringLiteral("Unlock"), QStringLiteral("Cancel"), true, QStringLiteral("Passphrase")});
         }},
        {"approvals-sshprompt-confirm",
         [] {
             return sshPrompt({QStringLiteral("Allow SSH signing?"),
                               QStringLiteral("git (pid 4242) asks to sign with \"deploy@ci\" for github.com."),
                               QStringLiteral("Allow"), QStringLiteral("Deny"), false, QString()});
         }},
        {"design-buttons-states", [] { return inlineScene(component(560, 80, R"(
    Row {
        anchors.centerIn: parent
        spacing: DesignSystem.spacing.md
        AppButton { kind: "primary"; text: "Save"; symbol: "checkmark" }
        AppButton { text: "Copy"; symbol: "doc.on.doc" }
        AppButton { kind: "destructive"; text: "Delete"; symbol: "trash" }
        AppButton { id: focused; text: "Focused" }
        AppButton { kind: "primary"; text: "Disabled"; enabled: false }
    }
    function ready() { focused.forceActiveFocus(Qt.TabFocusReason) })")); }},
        {"design-controls-states", [] { return inlineScene(component(560, 220, R"(
    // On a card, where a faint off state would vanish.
    Rectangle {
        anchors.fill: parent
        anchors.margins: DesignSystem.spacing.md
        radius: DesignSystem.radius.md
        color: DesignSystem.colors.surface
        border.color: DesignSystem.colors.border
    }
    Grid {
        anchors.centerIn: parent
        columns: 3
        columnSpacing: DesignSystem.spacing.xl
        rowSpacing: DesignSystem.spacing.md
        AppSwitch { text: "On"; checked: true }
        AppCheckBox { text: "Ticked"; checked: true }
        AppPicker { model: ["15 minutes", "1 hour"]; current: 0 }
        AppSwitch { text: "Off" }
        AppCheckBox { text: "Clear" }
        AppPicker { model: ["Never"]; current: 0; enabled: false }
        AppSwitch { text: "Disabled"; checked: true; enabled: false }
        AppCheckBox { text: "Disabled"; enabled: false }
        Item { width: 1; height: 1 }
        AppSwitch { id: focusedSwitch; text: "Focused" }
    }
    function ready() { focusedSwitch.forceActiveFocus(Qt.TabFocusReason) })")); }},
        {"design-controls-pickeropen", [] { return inlineScene(component(320, 200, R"(
    AppPicker {
        id: picker
        x: DesignSystem.spacing.lg; y: DesignSystem.spacing.lg; width: 160
        model: ["1 minute", "5 minutes", "15 minutes", "1 hour", "Never"]
        current: 2
    }
    function ready() { picker.popup.open() })")); }},
        {"design-searchfield-empty", [] { return inlineScene(component(400, 68, R"(
    SearchField { anchors.centerIn: parent; width: 360; prompt: "Search vault" })")); }},
        {"design-searchfield-filled", [] { return inlineScene(component(400, 68, R"(
    SearchField { id: field; anchors.centerIn: parent; width: 360; prompt: "Search vault"; text: "github" }
    function ready() { field.forceActiveFocus(Qt.TabFocusReason) })")); }},
        {"design-sync-statuses", [] { return inlineScene(component(400, 110, R"(
    Column {
        anchors.centerIn: parent
        spacing: DesignSystem.spacing.md
        Row {
            spacing: DesignSystem.spacing.md
            SyncControl { status: BrowseValues.Synced }
            SyncControl { status: BrowseValues.Syncing }
            SyncControl { status: BrowseValues.Offline }
            SyncControl { status: BrowseValues.Error }
        }
        Row {
            spacing: DesignSystem.spacing.xl + 2
            leftPadding: DesignSystem.spacing.sm
            SyncStatusView { status: BrowseValues.Synced }
            SyncStatusView { status: BrowseValues.Syncing }
            SyncStatusView { status: BrowseValues.Offline }
            SyncStatusView { status: BrowseValues.Error }
        }
    })")); }},
        {"design-createcontrol-open", [] { return inlineScene(component(320, 140, R"(
    CreateControl {
        id: create
        x: DesignSystem.spacing.xl; y: DesignSystem.spacing.lg
        title: "New Item"; secondaryTitle: "New Folder"
    }
    function ready() { create.children[1].children[2].clicked() })")); }},
        {"design-badges-all", [] { return inlineScene(component(420, 60, R"(
    Row {
        anchors.centerIn: parent
        spacing: DesignSystem.spacing.sm
        StatBadge { text: "CLI"; tone: DesignSystem.colors.accentText }
        StatBadge { text: "12 items"; tone: DesignSystem.colors.info }
        StatBadge { text: "Expires soon"; tone: DesignSystem.colors.warning }
        StatBadge { text: "Revoked"; tone: DesignSystem.colors.danger }
        StatBadge { text: "Ready"; tone: DesignSystem.colors.success }
    })")); }},
        {"design-form-card", [] { return inlineScene(component(520, 420, R"(
    ColumnLayout {
        anchors { fill: parent; margins: DesignSystem.spacing.xl }
        spacing: DesignSystem.spacing.xl
        FormCard {
            title: "Details"
            FormRow { label: "Name"; InputField { text: "GitHub deploy key" } }
            FormRow { label: "Website"; InputField { placeholderText: "https://example.com" } }
        }
        FormCard {
            ValueFieldRow {
                label: "Username"; value: "octocat"
                insetTop: 0; insetLeading: 0; insetBottom: 0; insetTrailing: 0
                ValueActionIconButton { symbol: "doc.on.doc"; accessibleLabel: "Copy Username"; accessibleHint: "Double-tap to copy to clipboard" }
            }
            ValueFieldRow { label: "Notes"; value: ""; insetTop: 0; insetLeading: 0; insetBottom: 0; insetTrailing: 0 }
            ValueFieldRow { label: "Issuer"; value: "GitHub"; layout: "inline"; insetTop: 0; insetLeading: 0; insetBottom: 0; insetTrailing: 0 }
        }
        Item { Layout.fillHeight: true }
    })")); }},
        {"design-sidebar-rows", [] { return inlineScene(component(300, 200, R"(
    Column {
        anchors { fill: parent; margins: DesignSystem.spacing.lg }
        spacing: DesignSystem.spacing.xs
        SidebarRow { width: parent.width; text: "Codes"; symbol: "lock.shield"; active: true }
        SidebarRow { width: parent.width; text: "Vault"; symbol: "key.viewfinder" }
        SidebarRow { id: focused; width: parent.width; text: "Workspace"; symbol: "folder.badge.gearshape" }
    }
    function ready() { focused.forceActiveFocus(Qt.TabFocusReason) })")); }},
        {"design-issuericons-all", [] { return inlineScene(component(440, 80, R"(
    Row {
        anchors.centerIn: parent
        spacing: DesignSystem.spacing.md
        Repeater {
            model: ["Google", "Microsoft", "iCloud", "GitHub", "AWS", "Example Corp", "acme"]
            IssuerIcon { required property string modelData; issuer: modelData; width: 40; height: 40 }
        }
    })")); }},
        {"design-tiles-kinds", [] { return inlineScene(component(440, 80, R"(
    Row {
        anchors.centerIn: parent
        spacing: DesignSystem.spacing.md
        VaultItemIconTile { symbol: "lock"; tone: DesignSystem.colors.password }
        VaultItemIconTile { symbol: "key"; tone: DesignSystem.colors.apiKey }
        VaultItemIconTile { symbol: "checkmark.seal"; tone: DesignSystem.colors.certificate }
        VaultItemIconTile { symbol: "note.text"; tone: DesignSystem.colors.secureNote }
        VaultItemIconTile { symbol: "terminal"; tone: DesignSystem.colors.sshKey }
        FolderIconView { size: 40 }
        FolderIconView { size: 40; workspace: true }
    })")); }},
        {"design-emptystate-action", [] { return inlineScene(component(480, 340, R"(
    EmptyStateView {
        anchors.fill: parent
        icon: "magnifyingglass"; title: "No Results"
        description: "No accounts match your search. Try another issuer or account name."
        actionTitle: "Add Account"; hasAction: true
    })")); }},
        {"design-detailplaceholder-default", [] { return inlineScene(component(480, 300, R"(
    DetailPanePlaceholder {
        anchors.fill: parent
        icon: "key.viewfinder"; title: "No Item Selected"; hint: "Choose an item in the list to see its details."
    })")); }},
        {"design-listheader-default", [] { return inlineScene(component(420, 64, R"(
    SplitBrowseListHeader {
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
        title: "Vault"
        SyncControl { status: BrowseValues.Synced }
    })")); }},
        {"design-resizablehandle-focused", [] { return inlineScene(component(300, 120, R"(
    ResizableHandle { id: handle; height: parent.height; x: 145 }
    function ready() { handle.forceActiveFocus(Qt.TabFocusReason) })")); }},
        {"design-createfoldersheet-new", [] { return inlineScene(component(520, 300, R"(
    CreateFolderSheet {
        id: sheet
        title: "New OTP Folder"; placeholder: "e.g. Team/Infra"; submitButtonTitle: "Create"
        folderPath: "Team/Infra"
    }
    function ready() { sheet.open() })")); }},
        {"design-createfoldersheet-subfolder", [] { return inlineScene(component(520, 300, R"(
    CreateFolderSheet {
        id: sheet
        title: "New Subfolder"; placeholder: "e.g. API"; submitButtonTitle: "Create"
        hasParent: true; parentPath: "Work/Backend"
    }
    function ready() { sheet.open() })")); }},
        {"design-movetofoldermenu-nested", [] { return inlineScene(component(520, 320, R"(
    MoveToFolderMenu {
        id: menu
        x: DesignSystem.spacing.lg; y: DesignSystem.spacing.lg
        folderPaths: ["Work/Backend", "Work/API", "personal", "Team/Infra"]
        currentFolderPath: "Work/API"
    }
    function ready() { menu.open() })")); }},
        {"design-debuglog-entries", debugLog},
        {"design-copyfeedback-failed", [] { return inlineScene(component(420, 100, R"(
    CopyFeedback { id: note }
    function ready() { note.show("Password could not be copied to the clipboard.", true) })")); }},
        // The grouped choices: radio buttons, the tab bar, the slider and the busy indicator.
        {"design-choices-states", [] { return inlineScene(component(560, 300, R"(
    GlassSurface { anchors.fill: parent; anchors.margins: DesignSystem.spacing.md }
    Column {
        anchors.centerIn: parent
        spacing: DesignSystem.spacing.md
        Row {
            spacing: DesignSystem.spacing.xl
            ButtonGroup { id: group }
            AppRadioButton { ButtonGroup.group: group; text: "Chosen"; checked: true }
            AppRadioButton { ButtonGroup.group: group; text: "Other" }
            AppRadioButton { ButtonGroup.group: group; text: "Disabled"; enabled: false }
        }
        AppTabBar {
            width: 480
            model: [{ title: "Password", symbol: "key.fill" }, { title: "API Key", symbol: "key.horizontal.fill" },
                    { title: "SSH Key", symbol: "terminal" }]
            current: 0
        }
        AppTabBar {
            id: focusedTabs
            width: 480
            model: [{ title: "Scan Screen", symbol: "qrcode.viewfinder" }, { title: "Manual Entry", symbol: "keyboard" }]
            current: 0
        }
        AppTabBar {
            width: 480
            enabled: false
            model: [{ title: "Disabled" }, { title: "Tabs" }]
            current: 1
        }
        AppSlider { width: 480; from: 8; to: 64; stepSize: 1; value: 20 }
        Row {
            spacing: DesignSystem.spacing.sm
            AppBusyIndicator { running: true }
            Text { text: "Loading..."; font: DesignSystem.fonts.caption; color: DesignSystem.colors.textSecondary }
        }
    }
    // The keyboard mark on the second tab of the focused bar.
    function ready() {
        focusedTabs.forceActiveFocus(Qt.TabFocusReason)
        focusedTabs.mark(1)
    })")); }},
        {"design-controls-pickersymbols", [] { return inlineScene(component(320, 260, R"(
    AppPicker {
        id: picker
        x: DesignSystem.spacing.lg; y: DesignSystem.spacing.lg; width: 200
        textRole: "title"
        symbolRole: "symbol"
        model: [{ title: "Passwords", symbol: "key.fill" }, { title: "API Keys", symbol: "key.horizontal.fill" },
                { title: "Certificates", symbol: "checkmark.seal.fill" }, { title: "Notes", symbol: "note.text" },
                { title: "SSH Keys", symbol: "terminal" }]
        current: 1
    }
    function ready() { picker.popup.open() })")); }},
        // The menus: every kind of entry, the keyboard on one of them; then a submenu open.
        {"design-menu-open", [] { return inlineScene(component(320, 300, R"(
    AppMenu {
        id: menu
        x: DesignSystem.spacing.lg; y: DesignSystem.spacing.lg
        AppMenuItem { text: "Edit"; symbol: "pencil" }
        AppMenuItem { text: "Copy Password"; symbol: "doc.on.doc" }
        AppMenuItem { text: "Copy Code"; enabled: false }
        AppMenuSeparator {}
        AppMenuItem { text: "Favorite"; checkable: true; checked: true }
        AppMenu { title: "Copy Path"; AppMenuItem { text: "Kestrow URI" } }
        AppMenuSeparator {}
        AppMenuItem { text: "Delete"; symbol: "trash"; symbolColor: DesignSystem.colors.danger }
    }
    // The keyboard on "Copy Password", its focus mark over the highlight.
    function ready() {
        menu.open()
        menu.itemAt(1).forceActiveFocus(Qt.TabFocusReason)
    })")); }},
        {"design-menu-submenu", [] { return inlineScene(component(460, 260, R"(
    AppMenu {
        id: menu
        x: DesignSystem.spacing.lg; y: DesignSystem.spacing.lg
        AppMenuItem { text: "Edit"; symbol: "pencil" }
        AppMenu {
            id: paths
            title: "Copy Path"
            AppMenuItem { text: "Kestrow URI" }
            AppMenuItem { text: "Shell Export"; symbol: "terminal" }
        }
        AppMenuItem { text: "Delete"; symbol: "trash"; symbolColor: DesignSystem.colors.danger }
    }
    // Opened as a choice of its entry opens it, then the keyboard on its second entry.
    function ready() {
        menu.open()
        menu.currentIndex = 1
        menu.itemAt(1).triggered()
        paths.itemAt(1).forceActiveFocus(Qt.TabFocusReason)
    })")); }},
        // The tool buttons: glass under the pointer, always, or none on the accent.
        {"design-toolbuttons-states", [] { return inlineScene(component(420, 80, R"(
    Row {
        anchors.centerIn: parent
        spacing: DesignSystem.spacing.md
        AppToolButton { symbol: "doc.on.doc"; implicitWidth: 28; implicitHeight: 28; Accessible.name: "Copy" }
        AppToolButton { symbol: "arrow.clockwise"; glass: "always"; implicitWidth: 36; implicitHeight: 34; Accessible.name: "Sync" }
        AppToolButton { symbol: "star.fill"; symbolSize: 20; ink: DesignSystem.colors.favorite; glass: "none"; Accessible.name: "Favorite" }
        AppToolButton { id: focused; text: "123 456"; font: DesignSystem.fonts.code; ink: DesignSystem.colors.accent; glass: "none" }
        AppToolButton { symbol: "xmark.circle.fill"; ink: DesignSystem.colors.textTertiary; glass: "none"; enabled: false; Accessible.name: "Clear" }
    }
    function ready() { focused.forceActiveFocus(Qt.TabFocusReason) })")); }},
    };
    return all;
}

QStringList* g_problems = nullptr;
QtMessageHandler g_previousHandler = nullptr;

void collectProblems(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_problems && type != QtDebugMsg && type != QtInfoMsg)
        g_problems->append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

ScreenGallery::Shot renderOne(QQmlEngine& engine, const Entry& entry, ColorScheme scheme, const QString& directory)
{
    ScreenGallery::Shot shot;
    shot.name = QLatin1String(entry.name);
    g_problems = &shot.problems;
    design::Theme::instance().setScheme(scheme);
    Scene scene = entry.make();
    QQmlComponent component(&engine);
    std::unique_ptr<QObject> root;
    if (scene.window) {
        // What does not load is logged, and so counted as a problem.
        root = scene.window(engine, scene.properties);
    } else {
        if (!scene.url.isEmpty())
            component.loadUrl(scene.url);
        else
            component.setData(scene.qml, QUrl(QStringLiteral("qrc:/gallery/%1.qml").arg(shot.name)));
        // Qt dereferences a component that failed to compile when asked to create it.
        root.reset(component.isReady() ? component.createWithInitialProperties(scene.properties) : nullptr);
        for (const QQmlError& error : component.errors())
            shot.problems.append(error.toString());
    }
    if (root) {
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        std::unique_ptr<QQuickWindow> host;
        if (!window) {
            auto* item = qobject_cast<QQuickItem*>(root.get());
            host = std::make_unique<QQuickWindow>();
            host->setColor(design::Theme::instance().color(QStringLiteral("background")));
            item->setParentItem(host->contentItem());
            host->resize(qMax(1, qRound(item->width())), qMax(1, qRound(item->height())));
            window = host.get();
        }
        window->show();
        window->requestActivate();
        // A window brings its content in after its first frame: the scene starts from there.
        if (root->property("contentReady").isValid())
            waitUntil([&root] { return root->property("contentReady").toBool(); }, 10'000);
        settle(120);
        if (scene.afterLoad)
            scene.afterLoad(root.get());
        // An inline scene opens its popups and sets its focus once it is in its window.
        if (root->metaObject()->indexOfMethod("ready()") >= 0)
            QMetaObject::invokeMethod(root.get(), "ready");
        settle(450); // fades and popups finish
        // A view sized by its content can grow once it is laid out (text wraps at its final
        // width): its host follows, as a sheet's popup does in the window.
        if (host) {
            auto* item = qobject_cast<QQuickItem*>(root.get());
            const QSize laidOut(qMax(1, qRound(item->width())), qMax(1, qRound(item->height())));
            if (laidOut != host->size()) {
                host->resize(laidOut);
                settle(120);
            }
        }
        const QImage image = window->grabWindow();
        const QString file = QDir(directory).filePath(
            shot.name + (scheme == ColorScheme::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
        if (!image.isNull() && image.save(file))
            shot.file = file;
        else
            shot.problems.append(QStringLiteral("nothing drawn"));
        window->hide();
        root.reset();
        host.reset();
    }
    QCoreApplication::processEvents();
    g_problems = nullptr;
    return shot;
}

} // namespace

QStringList ScreenGallery::names()
{
    QStringList result;
    for (const Entry& entry : entries())
        result.append(QLatin1String(entry.name));
    return result;
}

QList<ScreenGallery::Shot> ScreenGallery::render(const QString& directory, const QString& filter)
{
    QDir().mkpath(directory);
    g_previousHandler = qInstallMessageHandler(collectProblems);
    QList<Shot> shots;
    {
        QQmlEngine engine;
        prepareShellEngine(engine);
        for (const Entry& entry : entries()) {
            if (!filter.isEmpty() && !QLatin1String(entry.name).contains(filter))
                continue;
            for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark})
                shots.append(renderOne(engine, entry, scheme, directory));
        }
    }
    qInstallMessageHandler(g_previousHandler);
    design::Theme::instance().setScheme(ColorScheme::light);
    return shots;
}

} // namespace kestrow
