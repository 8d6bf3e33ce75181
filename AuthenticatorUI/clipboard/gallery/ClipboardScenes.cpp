/*
 * Builds the clipboard import scenes for the gallery. The scene list gets name and callable pairs,
 * so a scene is built when its callable runs, not when it is registered. Building one fills a
 * fresh vault and a temporary project tree, puts a view model over them and drives that model
 * through its own calls until it reaches the wanted state. The result is wrapped as the shell's
 * window or as a bare panel in inline QML, and the scene keeps the objects the model depends on.
 */
#include "AuthenticatorUI/clipboard/gallery/ClipboardScenes.h"

#include "AuthenticatorUI/vault/gallery/GalleryVault.h"

#include "AuthenticatorUI/clipboard/ClipboardSecretImportViewModel.h"
#include "AuthenticatorUI/clipboard/tests/FakeSystemClipboard.h"
#include "AuthenticatorUI/settings/AppLockService.h"
#include "app/windows/ClipboardSecretImportPresenter.h"
#include "workspace/WorkspaceCenterSummary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace kestrow::gallery {

namespace {

// The clipboard import panel over a gallery vault: a known folder, duplicates of some pasted
// keys, and for the workspace states a project directory with its `.env` and configuration.
enum class ClipboardState { candidates, bare, duplicates, workspace, results, applied, partial, locked };

// `state` picks the pasted text, the vault's contents and how far the model is driven; `tall` only
// picks the wrapping. The vault items and project files have to exist before the model loads its
// vault context.
Scene clipboardScene(ClipboardState state, bool tall)
{
    Scene scene;
    auto vault = std::make_shared<GalleryVault>();
    vault->repository->addPassword(
        vault->stamped(PasswordItem{.name = QStringLiteral("Mail"), .password = "x"}, QStringLiteral("Personal")));
    auto dir = std::make_shared<QTemporaryDir>();
    // QFile creates a file but not its directories, so the parent path is made first. Names are
    // relative to the temporary directory.
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(dir->filePath(name)).absolutePath());
        QFile file(dir->filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    };
    // Two of the three pasted names are in this file with other values, so a patch has rows to
    // rewrite; SENTRY_DSN is not in it.
    write(QStringLiteral("shop/.env"),
          "# local\nexport OPENAI_API_KEY=sk-proj-0000\nDATABASE_PASSWORD=\"pw\"\nPORT=8080\n");
    write(QStringLiteral("shop/.kestrow/workspace.json"),
          R"({"schemaVersion":1,"workspace":{"name":"Storefront","kestrowFolder":"Workspaces/Storefront"},)"
          R"("managedEnvFiles":[".env","config/.env.local"],"envBindings":[{"name":"PORT","reference":"8080"}]})");
    // A second project gives the workspace states more than one workspace to choose from.
    write(
        QStringLiteral("billing/.kestrow/workspace.json"),
        R"({"schemaVersion":1,"workspace":{"name":"Billing","kestrowFolder":"Workspaces/Billing"},"managedEnvFiles":[]})");
    // The key is the canonical path, which differs from the plain one when the temporary directory
    // lies behind a symlink. canonicalPath() is empty for a missing directory, so this write has
    // to follow the ones into shop.
    write(QStringLiteral("home/.kestrow/workspace-environments.json"),
          R"({"schemaVersion":1,"activeEnvironmentByWorkspace":{")" +
              QDir(dir->filePath(QStringLiteral("shop"))).canonicalPath().toUtf8() + R"(":"staging"}})");
    // The workspaces come as the app finds them: through the summaries of the two project roots.
    QList<ClipboardSecretImportWorkspaceContext> contexts;
    const bool inWorkspace =
        state == ClipboardState::workspace || state == ClipboardState::results || state == ClipboardState::applied;
    // In the other states the list stays empty and the model is given no workspace.
    if (inWorkspace)
        contexts = clipboardImportWorkspaceContexts(
            loadWorkspaceSummaries({dir->filePath(QStringLiteral("shop")), dir->filePath(QStringLiteral("billing"))},
                                   dir->filePath(QStringLiteral("home/.kestrow/workspace-environments.json"))));
    QString text = QStringLiteral("OPENAI_API_KEY=sk-proj-a1b2c3d4e5f6g7h8\nDATABASE_PASSWORD=correct-horse-battery\n"
                                  "SENTRY_DSN=https://0f1e2d3c@o1.ingest.sentry.io/42");
    if (state == ClipboardState::bare)
        text = QStringLiteral("ghp_R2D2C3POxwingYwing0123456789");
    // OPENAI_API_KEY gets one stored match. SENTRY_DSN gets two, because names that differ only in
    // case and outer spaces count as the same, so that row is ambiguous. DATABASE_PASSWORD stays
    // new.
    if (state == ClipboardState::duplicates || state == ClipboardState::partial) {
        APIKeyItem existing{.name = QStringLiteral("OPENAI_API_KEY"), .key = "old"};
        vault->repository->addAPIKey(vault->stamped(existing, QString()));
        for (const char* spelling : {"SENTRY_DSN", " sentry_dsn"})
            vault->repository->addPassword(
                vault->stamped(PasswordItem{.name = QString::fromUtf8(spelling), .password = "old"}, QString()));
    }
    // Stays null outside the locked state, and the model then runs without a lock.
    std::shared_ptr<AppLockService> lock;
    if (state == ClipboardState::locked)
        lock = std::make_shared<AppLockService>(AppLockService::Options{nullptr, [] { return 30.0; }, {}, false});
    // The gallery copies nothing; the panel still needs a clipboard to be handed.
    static kestrow::testing::FakeSystemClipboard galleryClipboard;
    // The clock callback holds the vault by shared pointer, while the repository, the clipboard
    // and the lock are passed as a reference or raw pointer and must be kept alive elsewhere.
    auto model = std::make_shared<ClipboardSecretImportViewModel>(text, std::nullopt, contexts, *vault->repository,
                                                                  galleryClipboard, lock.get(),
                                                                  [vault] { return vault->clock; });
    model->loadVaultContext();
    if (state == ClipboardState::results || state == ClipboardState::applied)
        model->storeSelectedSecrets();
    // The patch and the bindings are planned from the saved references, so both calls come after
    // the save above.
    if (state == ClipboardState::applied) {
        model->applyWorkspaceEnvPatch();
        model->applyWorkspaceEnvBindings();
    }
    // The fault goes in after the existing items were added, so it hits the panel's own save
    // alone. Adding an entry whose account starts with "password-" fails, while the update of
    // OPENAI_API_KEY, row 0, is not matched by it. Row 0 needs the explicit action because a
    // duplicate is skipped by default.
    if (state == ClipboardState::partial) {
        model->setCandidateAction(0, ClipboardSecretImportViewModel::DuplicateAction::UpdateExisting);
        vault->keychain->injectFault({KeychainOperation::add,
                                      [](const KeychainQuery& query) {
                                          return query.account &&
                                                 query.account->startsWith(QStringLiteral("password-"));
                                      },
                                      errSecInteractionNotAllowed, -1});
        model->storeSelectedSecrets();
    }
    // The assignment replaces the whole list, so it stands before keep() is given the scene.
    scene.owned = {vault, dir, lock};
    if (!tall) {
        scene.properties.insert(QStringLiteral("panel"), QVariant::fromValue(keep(scene, model)));
        scene.url = QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Shell/ClipboardSecretImportWindow.qml"));
        return scene;
    }
    // Taller than the window opens, so one shot shows every section down to the button bar.
    scene.properties.insert(QStringLiteral("model"), QVariant::fromValue<QObject*>(keep(scene, model)));
    // The workspace state is drawn taller than the others, 1080 against 820.
    scene.qml = QByteArrayLiteral(
                    "import QtQuick\nimport Kestrow.Clipboard\nClipboardSecretImportPanel { width: 620; height: ") +
                QByteArray(state == ClipboardState::workspace ? "1080" : "820") + " }\n";
    return scene;
}

} // namespace

void addClipboardScenes(GallerySceneList& scenes)
{
    // The "aftersaving" entry shows the panel with a workspace before anything is stored;
    // "results" and "applied" show what follows the save.
    scenes.insert(scenes.end(),
                  {
                      {"app-clipboardimport-window", [] { return clipboardScene(ClipboardState::candidates, false); }},
                      {"clipboard-panel-candidates", [] { return clipboardScene(ClipboardState::candidates, true); }},
                      {"clipboard-panel-bare", [] { return clipboardScene(ClipboardState::bare, true); }},
                      {"clipboard-panel-duplicates", [] { return clipboardScene(ClipboardState::duplicates, true); }},
                      {"clipboard-panel-aftersaving", [] { return clipboardScene(ClipboardState::workspace, true); }},
                      {"clipboard-panel-results", [] { return clipboardScene(ClipboardState::results, true); }},
                      {"clipboard-panel-applied", [] { return clipboardScene(ClipboardState::applied, true); }},
                      {"clipboard-panel-partial", [] { return clipboardScene(ClipboardState::partial, true); }},
                      {"clipboard-panel-locked", [] { return clipboardScene(ClipboardState::locked, true); }},
                  });
}

} // namespace kestrow::gallery
