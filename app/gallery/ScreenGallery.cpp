/*
 * Draws the gallery's scenes into PNG files, each in the light and the dark scheme, and gathers
 * the problems met on the way. render picks the scenes by name and shard and hands them to
 * renderOne, which loads a scene, lets it settle, grabs its window and takes it down again. Qt's
 * messages reach the current shot through a global pointer, and the theme is global too, so shots
 * must be made one after another.
 */
#include "app/gallery/ScreenGallery.h"

#include "AuthenticatorUI/access/gallery/AccessScenes.h"
#include "AuthenticatorUI/accounts/gallery/AccountsScenes.h"
#include "AuthenticatorUI/approvals/gallery/ApprovalsScenes.h"
#include "AuthenticatorUI/audit/gallery/AuditScenes.h"
#include "AuthenticatorUI/clipboard/gallery/ClipboardScenes.h"
#include "AuthenticatorUI/design/gallery/DesignScenes.h"
#include "AuthenticatorUI/design/gallery/GalleryWaits.h"
#include "AuthenticatorUI/guide/gallery/GuideScenes.h"
#include "AuthenticatorUI/remote/gallery/RemoteApprovalScenes.h"
#include "AuthenticatorUI/settings/gallery/SettingsScenes.h"
#include "AuthenticatorUI/transfer/gallery/TransferScenes.h"
#include "AuthenticatorUI/vault/gallery/VaultScenes.h"
#include "AuthenticatorUI/workspaces/wizards/gallery/WorkspaceWizardScenes.h"
#include "AuthenticatorUI/workspaces/gallery/WorkspaceScenes.h"
#include "app/windows/gallery/ShellScenes.h"

#include "AuthenticatorUI/design/Theme.h"
#include "app/windows/ShellResources.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

namespace kestrow {

namespace {

using design::ColorScheme;
using gallery::GalleryEntry;
using gallery::Scene;
using gallery::settle;
using gallery::waitUntil;

// Every area's scenes, each area's beside its screens, in gallery order.
const gallery::GallerySceneList& entries()
{
    // Built on the first call and kept for the rest of the process. Sharding counts along this
    // order, so moving an area can move its scenes to another shard.
    static const gallery::GallerySceneList all = [] {
        gallery::GallerySceneList scenes;
        gallery::addShellScenes(scenes);
        gallery::addAccountsScenes(scenes);
        gallery::addVaultScenes(scenes);
        gallery::addAuditScenes(scenes);
        gallery::addAccessScenes(scenes);
        gallery::addWorkspaceScenes(scenes);
        gallery::addWorkspaceWizardScenes(scenes);
        gallery::addTransferScenes(scenes);
        gallery::addSettingsScenes(scenes);
        gallery::addRemoteApprovalScenes(scenes);
        gallery::addGuideScenes(scenes);
        gallery::addClipboardScenes(scenes);
        gallery::addApprovalsScenes(scenes);
        gallery::addDesignScenes(scenes);
        return scenes;
    }();
    return all;
}

// The problem list of the shot being drawn, null between shots.
QStringList* g_problems = nullptr;
QtMessageHandler g_previousHandler = nullptr;

// Warnings and worse count as problems of the current shot; debug and info messages do not. Every
// message still goes on to the handler that was there before, if there was one.
void collectProblems(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_problems && type != QtDebugMsg && type != QtInfoMsg)
        g_problems->append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

ScreenGallery::Shot renderOne(QQmlEngine& engine, const GalleryEntry& entry, ColorScheme scheme,
                              const QString& directory)
{
    ScreenGallery::Shot shot;
    shot.name = QLatin1String(entry.name);
    g_problems = &shot.problems;
    // Set before the scene is made, so that its properties and its first frame already use the
    // right colours.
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
            // This gives the item a place in the window but not an owner: `root` still deletes it,
            // and does so before the host goes.
            item->setParentItem(host->contentItem());
            // Sizes are rounded and kept to at least 1, so a view 320.6 wide gets 321 and one
            // without a size yet gets 1.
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
        // An image that came out empty and one that could not be saved are reported alike, and
        // `file` stays unset in both cases.
        if (!image.isNull() && image.save(file))
            shot.file = file;
        else
            shot.problems.append(QStringLiteral("nothing drawn"));
        window->hide();
        root.reset();
        host.reset();
    }
    // Events left over from the teardown run while their messages still count for this shot. The
    // pointer is then cleared, as the list it points to belongs to a local object.
    QCoreApplication::processEvents();
    g_problems = nullptr;
    return shot;
}

} // namespace

QStringList ScreenGallery::names()
{
    QStringList result;
    for (const GalleryEntry& entry : entries())
        result.append(QLatin1String(entry.name));
    return result;
}

QList<ScreenGallery::Shot> ScreenGallery::render(const QString& directory, const QString& filter, int shard,
                                                 int shards)
{
    QDir().mkpath(directory);
    g_previousHandler = qInstallMessageHandler(collectProblems);
    QList<Shot> shots;
    {
        // The engine has a block of its own so that it is destroyed before the previous message
        // handler is put back.
        QQmlEngine engine;
        prepareShellEngine(engine);
        int matched = 0;
        for (const GalleryEntry& entry : entries()) {
            if (!filter.isEmpty() && !QLatin1String(entry.name).contains(filter))
                continue;
            // Only scenes that pass the filter are counted, so the shards split the matches
            // evenly: of five matches in two shards, shard 0 draws the first, third and fifth and
            // shard 1 the other two. Zero or fewer shards count as one, and a shard number outside
            // the range draws nothing.
            if (matched++ % qMax(1, shards) != shard)
                continue;
            for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark})
                shots.append(renderOne(engine, entry, scheme, directory));
        }
    }
    qInstallMessageHandler(g_previousHandler);
    // The last shot leaves the shared theme dark, so it is set to light, whatever it was before
    // the call.
    design::Theme::instance().setScheme(ColorScheme::light);
    return shots;
}

} // namespace kestrow
