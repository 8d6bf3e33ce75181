/*
 * Registers the main window's gallery scenes. Plain sections come straight from mainWindow; the
 * import and File menu scenes start from its vault scene, fetch the model with shellOf and attach
 * further objects. Those objects are handed to the shell as raw pointers, so each scene keeps them
 * in its owned list.
 */
#include "app/windows/gallery/ShellScenes.h"

#include "AuthenticatorUI/design/gallery/GalleryWaits.h"
#include "app/windows/gallery/MainWindowScene.h"

#include "AuthenticatorData/ExportEncryptor.h"
#include "AuthenticatorUI/transfer/TransferExportViewModel.h"
#include "AuthenticatorUI/transfer/TransferImportViewModel.h"
#include "app/windows/MainWindowViewModel.h"
#include "app/windows/OpenedImportRouter.h"

#include <QFile>
#include <QTemporaryDir>

namespace kestrow::gallery {

namespace {

// The main window on the vault with the import sheet for a file opened with Kestrow, asking
// for the file's password before anything else.
Scene openedImportWindow()
{
    // Members are destroyed in reverse order: the router goes first, then the importer, and the
    // temporary folder last, which removes the file from disk. The folder therefore exists for as
    // long as either of the others does.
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
    // The sheet needs a really encrypted file to ask for a password, but its content does not
    // matter, so an empty JSON object is enough. If the file cannot be opened for writing, the
    // scene is still built, only without it.
    if (file.open(QIODevice::WriteOnly)) {
        file.write(ExportEncryptor::encrypt(QByteArrayLiteral("{}"), QStringLiteral("correct horse")));
        // Closing flushes the buffered bytes, so the file is complete on disk before its path is
        // routed.
        file.close();
    }
    auto* shell = shellOf(scene);
    shell->setTransferSheets(opened->importer.get(), nullptr);
    // The path is routed before the shell gets the router, so the import is already pending when
    // the two are joined.
    opened->router.route({path}, opened->folder.path());
    shell->setOpenedImportRouter(&opened->router);
    return scene;
}

// The main window with its File menu open on the export and import commands.
Scene fileMenuWindow()
{
    // Both sheets' models live in one shared object, so a single entry in the scene's owned list
    // keeps the pair alive.
    struct Sheets {
        transfer::TransferImportViewModel importer{nullptr, nullptr};
        transfer::TransferExportViewModel exporter{nullptr, nullptr};
    };
    Scene scene = mainWindow(QStringLiteral("vault"));
    auto sheets = std::make_shared<Sheets>();
    scene.owned.push_back(sheets);
    auto* shell = shellOf(scene);
    shell->setTransferSheets(&sheets->importer, &sheets->exporter);
    // The menu exists only once the window's QML is loaded, so it is opened from this hook.
    // Without an object named "fileMenu" the hook does nothing.
    scene.afterLoad = [](QObject* root) {
        if (QObject* menu = root->findChild<QObject*>(QStringLiteral("fileMenu"))) {
            QMetaObject::invokeMethod(menu, "open");
            // A popup reports opened only after its enter transition, so waiting for it keeps a
            // half-open menu out of the picture.
            waitUntil([menu] { return menu->property("opened").toBool(); }, 10'000);
        }
    };
    return scene;
}

} // namespace

void addShellScenes(GallerySceneList& scenes)
{
    // Each entry pairs a name with a function, so registering builds no window, fixture or
    // temporary file; that happens when a scene's function is called.
    scenes.insert(scenes.end(),
                  {
                      {"app-mainwindow-vault", [] { return mainWindow(QStringLiteral("vault")); }},
                      {"app-mainwindow-vaultapikeys",
                       [] { return mainWindow(QStringLiteral("vault"), QStringLiteral("apiKey")); }},
                      {"app-mainwindow-workspace", [] { return mainWindow(QStringLiteral("workspace")); }},
                      {"app-mainwindow-accesscenter", [] { return mainWindow(QStringLiteral("accessCenter")); }},
                      {"app-mainwindow-openedimport", openedImportWindow},
                      {"app-mainwindow-filemenu", fileMenuWindow},
                      {"app-mainwindow-statusmenubutton",
                       [] { return mainWindow(QStringLiteral("authenticator"), QString(), true); }},
                  });
}

} // namespace kestrow::gallery
