/*
 * Assembles the gallery's Workspace section scenes. Each entry in the list is a callback that
 * builds its own GalleryWorkspaces, so no scene sees the files or state another one left. Most
 * pass through two stages: a step that drives the model before the scene is returned, and, for the
 * menus, a press on a visible item after the QML has loaded. Steps that start a refresh or stream
 * output wait for it, so that the model has settled before the scene is handed over.
 */
#include "AuthenticatorUI/workspaces/gallery/WorkspaceScenes.h"

#include "AuthenticatorUI/design/gallery/GalleryWaits.h"
#include "AuthenticatorUI/workspaces/gallery/GalleryWorkspaces.h"

#include <QDir>
#include <QQuickItem>

namespace kestrow::gallery {

namespace {

// Builds a scene over fresh workspaces: `then` runs at once on the refreshed model, while
// `afterLoad` is only stored in the scene and receives the loaded root object later. The view has
// a margin of 24, so the default 960 by 760 frame leaves it 912 by 712.
Scene center(std::function<void(WorkspaceCenterViewModel&, GalleryWorkspaces&)> then = {}, bool any = true,
             std::function<void(QObject*)> afterLoad = {}, int height = 760)
{
    auto workspaces = std::make_shared<GalleryWorkspaces>(any);
    if (then)
        then(*workspaces->model, *workspaces);
    Scene scene;
    // The QML holds a plain pointer to the model, so the scene shares ownership of the workspaces
    // that own it.
    scene.owned = {workspaces};
    scene.properties.insert(QStringLiteral("model"), QVariant::fromValue<QObject*>(workspaces->model.get()));
    scene.qml = QByteArrayLiteral("import QtQuick\nimport Kestrow.Workspaces\n"
                                  "Item { id: frame; width: 960; height: ") +
                QByteArray::number(height) +
                QByteArrayLiteral(
                    "; required property var model\n"
                    "  WorkspaceCenterView { anchors.fill: parent; anchors.margins: 24; model: frame.model } }\n");
    scene.afterLoad = std::move(afterLoad);
    return scene;
}

// Searches depth first and returns the first visible item with that object name. Several rows
// carry the same names, so a press lands on the first match in child order. Returns null when
// there is none.
QQuickItem* findVisible(QQuickItem* item, const QString& name)
{
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findVisible(child, name))
            return found;
    }
    return nullptr;
}

// Returns a step that emits `clicked` on the named item by invoking it through the meta-object,
// without a mouse event. When the root is not an item or nothing visible has that name, the step
// does nothing.
std::function<void(QObject*)> press(const QString& name)
{
    return [name](QObject* root) {
        auto* top = qobject_cast<QQuickItem*>(root);
        if (QQuickItem* item = top ? findVisible(top, name) : nullptr)
            QMetaObject::invokeMethod(item, "clicked");
    };
}

// Needs a run already started for payments, since lastOutput is set by the start. The model
// appends output after a delay, so this waits for the text to show up in the payments console
// before the caller goes on.
void streamOutput(WorkspaceCenterViewModel& model, GalleryWorkspaces& f, const QString& text)
{
    f.lastOutput(text);
    waitUntil([&] { return !model.consoleOutput(f.root("payments")).isEmpty(); }, 2000);
}

} // namespace

void addWorkspaceScenes(GallerySceneList& scenes)
{
    scenes.insert(
        scenes.end(),
        {
            {"workspaces-center-list", [] { return center(); }},
            {"workspaces-center-expanded",
             [] {
                 return center(
                     [](WorkspaceCenterViewModel& m, GalleryWorkspaces& f) { m.toggleExpansion(f.root("payments")); });
             }},
            // More variables than one page, for the staging environment: those that need attention
            // first, the paging row under them.
            {"workspaces-center-expanded-paged",
             [] {
                 return center(
                     [](WorkspaceCenterViewModel& m, GalleryWorkspaces& f) {
                         // The file gives 11 references, SENTRY_DSN, MAILER_TOKEN and nine DB
                         // names, and workspace.json binds three more, so 14 entries stand against
                         // a first page of 10. PORT is a plain value and is not among them. No
                         // mailer item exists in the vault inputs, so MAILER_TOKEN cannot be
                         // resolved.
                         QByteArray env = "PORT=8080\nSENTRY_DSN=kestrow://password/sentry/password\n"
                                          "MAILER_TOKEN=kestrow://api-key/mailer/key\n";
                         for (const char* name : {"DB_PRIMARY", "DB_REPLICA", "DB_ANALYTICS", "DB_ARCHIVE", "DB_QUEUE",
                                                  "DB_CACHE", "DB_SEARCH", "DB_AUDIT", "DB_REPORTS"})
                             env += QByteArray(name) + "=kestrow://password/db/password\n";
                         f.write("payments/.env", env);
                         m.activateEnvironment(f.root("payments"), QStringLiteral("staging"));
                         waitUntil([&] { return !m.refreshing(); }, 5000);
                         m.toggleExpansion(f.root("payments"));
                     },
                     true, {}, 1280);
             }},
            {"workspaces-center-console",
             [] {
                 return center([](WorkspaceCenterViewModel& m, GalleryWorkspaces& f) {
                     // Has to come before the run starts, because the process copies the flag when
                     // it is created. With echo off, the reply field is masked under the password
                     // prompt.
                     f.echo = false;
                     m.runWorkspaceCommand(QStringLiteral("View status"), f.root("payments"),
                                           {QStringLiteral("status")});
                     streamOutput(m, f,
                                  QStringLiteral("Workspace: payments\nRoot: %1\nKestrow folder: Workspaces/payments\n"
                                                 "Environment: Default environment\nPassword: ")
                                      .arg(f.root("payments")));
                 });
             }},
            {"workspaces-center-console-failed",
             [] {
                 return center([](WorkspaceCenterViewModel& m, GalleryWorkspaces& f) {
                     m.runWorkspaceCommand(QStringLiteral("Delete workspace"), f.root("payments"),
                                           {QStringLiteral("reset"), QStringLiteral("--yes")});
                     streamOutput(m, f,
                                  QStringLiteral("Env files:\n  .env: restore unavailable (no Kestrow backup)\n"));
                     // Sent once the streamed text has arrived, so the console shows output
                     // followed by a failed exit. With a non-zero status the workspace stays in
                     // the list, although the command is the deleting one.
                     f.lastExit(3);
                 });
             }},
            {"workspaces-center-launch-menu", [] { return center({}, true, press(QStringLiteral("openWorkspace"))); }},
            {"workspaces-center-more-menu", [] { return center({}, true, press(QStringLiteral("moreActions"))); }},
            {"workspaces-center-environment-menu",
             [] {
                 return center(
                     [](WorkspaceCenterViewModel& m, GalleryWorkspaces& f) {
                         f.write("payments/.env.staging", "A=1\n");
                         m.activateEnvironment(f.root("payments"), QStringLiteral("staging"));
                         waitUntil([&] { return !m.refreshing(); }, 5000);
                     },
                     true, press(QStringLiteral("environmentPicker")));
             }},
            {"workspaces-center-defaults-menu",
             [] { return center({}, true, press(QStringLiteral("workspaceDefaults"))); }},
            {"workspaces-center-delete",
             [] {
                 return center([](WorkspaceCenterViewModel& m, GalleryWorkspaces& f) {
                     // The dry run answers inside requestDeletion, so its text has to be in place
                     // beforehand for the dialog to show it.
                     f.dryRun = QStringLiteral("Env files:\n  .env: restore unavailable (no Kestrow backup)\n");
                     m.requestDeletion(f.root("payments"));
                 });
             }},
            {"workspaces-center-share",
             [] {
                 return center([](WorkspaceCenterViewModel& m, GalleryWorkspaces& f) {
                     m.shareWorkspaceBundle(f.root("payments"));
                 });
             }},
            {"workspaces-center-share-unavailable",
             [] {
                 return center(
                     [](WorkspaceCenterViewModel& m, GalleryWorkspaces& f) { m.shareWorkspaceBundle(f.root("web")); });
             }},
            {"workspaces-center-selected-folder",
             [] {
                 return center(
                     [](WorkspaceCenterViewModel& m, GalleryWorkspaces& f) {
                         // The folder is made before root() is asked for it, since a missing
                         // folder has an empty canonical path. The section itself has no projects,
                         // so the chosen folder stands alone.
                         QDir().mkpath(f.dir.filePath("new-app"));
                         m.selectWorkspaceFolder(f.root("new-app"));
                     },
                     false);
             }},
            {"workspaces-center-empty", [] { return center({}, false); }},
            {"workspaces-center-error",
             [] {
                 return center([](WorkspaceCenterViewModel& m, GalleryWorkspaces& f) {
                     // The constructor's refresh has already succeeded, so this second one is what
                     // fails, with the flag read by loadGrants.
                     f.failGrants = true;
                     m.refresh(true);
                     waitUntil([&] { return !m.refreshing(); }, 5000);
                 });
             }},
        });
}

} // namespace kestrow::gallery
