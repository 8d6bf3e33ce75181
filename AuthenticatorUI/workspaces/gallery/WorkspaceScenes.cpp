#include "AuthenticatorUI/workspaces/gallery/WorkspaceScenes.h"

#include "AuthenticatorUI/design/gallery/GalleryWaits.h"
#include "AuthenticatorUI/workspaces/WorkspaceCenterViewModel.h"
#include "platform/Error.h"
#include "platform/SettingsStore.h"
#include "workspace/WorkspaceKnownRoots.h"
#include "workspace/WorkspaceSummaryCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTimeZone>

namespace kestrow::gallery {

namespace {

const QDateTime kNow(QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc());

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

class StillProcess final : public WorkspaceConsoleProcess {
public:
    bool isRunning() const override { return true; }
    void terminate() override {}
    void sendLine(const QString&) override {}
    bool echoEnabled() const override { return echo; }
    bool echo = true;
};

struct Fixture {
    QTemporaryDir dir;
    QString root(const QString& leaf) const { return QFileInfo(dir.filePath(leaf)).canonicalFilePath(); }
    std::shared_ptr<SettingsStore> defaults;
    WorkspaceSummaryCache cache;
    std::function<void(const QString&)> lastOutput;
    std::function<void(int)> lastExit;
    bool echo = true;
    QString dryRun;
    bool failGrants = false;
};

// Three projects and a synced folder with no project here: a ready, pinned one with bindings and
// environments; one whose env file is missing; one not set up.
void writeProjects(Fixture& f, bool any)
{
    if (!any)
        return;
    write(
        f.dir.filePath("payments/.kestrow/workspace.json"),
        R"({"schemaVersion":1,"workspace":{"name":"payments","kestrowFolder":"Workspaces/payments"},)"
        R"("managedEnvFiles":[".env"],"envBindings":[{"name":"STRIPE_KEY","reference":"kestrow://api-key/stripe/key"},)"
        R"({"name":"DATABASE_URL","reference":"kestrow://password/db/password"},{"name":"REDIS_URL","reference":"kestrow://password/redis/password"}],)"
        R"("guard":{"autoTabs":true}})");
    write(f.dir.filePath("payments/.env"), "PORT=8080\nSENTRY_DSN=kestrow://password/sentry/password\n");
    write(
        f.dir.filePath("web/.kestrow/workspace.json"),
        R"({"schemaVersion":1,"workspace":{"name":"web","kestrowFolder":"Workspaces/web"},"managedEnvFiles":[".env",".env.local"]})");
    write(f.dir.filePath("web/.env"), "NEXT_PUBLIC_URL=https://example.test\n");
    QDir().mkpath(f.dir.filePath("scratch"));
}

Scene center(std::function<void(WorkspaceCenterViewModel&, Fixture&)> then = {}, bool any = true,
             std::function<void(QObject*)> afterLoad = {}, int height = 760)
{
    auto fixture = std::make_shared<Fixture>();
    fixture->defaults =
        std::make_shared<SettingsStore>(fixture->dir.filePath("settings.conf"), SettingsStore::ReadMode::cached);
    writeProjects(*fixture, any);
    if (any) {
        WorkspaceKnownRoots::remember(
            QStringList{fixture->root("payments"), fixture->root("web"), fixture->root("scratch")}, *fixture->defaults,
            nullptr);
        fixture->defaults->setValue(WorkspaceKnownRoots::kPinnedRootsKey,
                                    QString(QStringLiteral("[\"%1\"]")).arg(fixture->root("payments")));
    }
    Fixture* f = fixture.get();
    WorkspaceCenterViewModel::Services services;
    services.loadGrants = [f](const QDateTime&) -> QList<AgentJITGrant> {
        if (f->failGrants)
            throw Error(QStringLiteral("The JIT grant store is corrupted."));
        return {};
    };
    services.loadVaultInputs = [any] {
        WorkspaceCenterViewModel::VaultInputs inputs;
        WorkspaceVaultReferenceIndex index;
        if (any) {
            index.addItem(WorkspaceKestrowReference::ItemType::password, QUuid::createUuid(),
                          QStringLiteral("billing-db"), QStringLiteral("Workspaces/billing"), {}, true);
            for (const char* name : {"db", "redis", "sentry"})
                index.addItem(WorkspaceKestrowReference::ItemType::password, QUuid::createUuid(),
                              QString::fromLatin1(name), QStringLiteral("Workspaces/payments"),
                              {QStringLiteral("prod"), QStringLiteral("staging")}, true);
            index.addItem(WorkspaceKestrowReference::ItemType::apiKey, QUuid::createUuid(), QStringLiteral("stripe"),
                          QStringLiteral("Workspaces/payments"), {QStringLiteral("prod")}, true);
        }
        inputs.folders = any ? QStringList{QStringLiteral("Workspaces/billing"), QStringLiteral("Workspaces/payments")}
                             : QStringList();
        inputs.index = index;
        return inputs;
    };
    services.defaults = fixture->defaults;
    services.environmentSelectionPath = fixture->dir.filePath("workspace-environments.json");
    services.cache = &fixture->cache;
    services.startCommand =
        [f](const QString&, const QStringList&, WorkspaceCenterViewModel::OutputHandler output,
            WorkspaceCenterViewModel::ExitHandler exit) -> std::unique_ptr<WorkspaceConsoleProcess> {
        f->lastOutput = std::move(output);
        f->lastExit = std::move(exit);
        auto process = std::make_unique<StillProcess>();
        process->echo = f->echo;
        return process;
    };
    services.runCaptured = [f](const QString&, const QStringList&, std::function<void(int, const QString&)> done) {
        done(0, f->dryRun);
    };
    services.launch = [](const WorkspaceCenterViewModel::LaunchRequest&, std::function<void(const QString&)>) {};
    services.exportWorkspaceFolder = [](const QString&) { return QByteArrayLiteral("{\"items\":[]}"); };
    services.clock = [] { return kNow; };
    auto model = std::make_shared<WorkspaceCenterViewModel>(std::move(services));
    model->refresh(true);
    waitUntil([&] { return !model->refreshing(); }, 5000);
    if (then)
        then(*model, *fixture);
    Scene scene;
    scene.owned = {fixture};
    scene.properties.insert(QStringLiteral("model"), QVariant::fromValue<QObject*>(keep(scene, model)));
    scene.qml = QByteArrayLiteral("import QtQuick\nimport Kestrow.Workspaces\n"
                                  "Item { id: frame; width: 960; height: ") +
                QByteArray::number(height) +
                QByteArrayLiteral(
                    "; required property var model\n"
                    "  WorkspaceCenterView { anchors.fill: parent; anchors.margins: 24; model: frame.model } }\n");
    scene.afterLoad = std::move(afterLoad);
    return scene;
}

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

std::function<void(QObject*)> press(const QString& name)
{
    return [name](QObject* root) {
        auto* top = qobject_cast<QQuickItem*>(root);
        if (QQuickItem* item = top ? findVisible(top, name) : nullptr)
            QMetaObject::invokeMethod(item, "clicked");
    };
}

void streamOutput(WorkspaceCenterViewModel& model, Fixture& f, const QString& text)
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
                 return center([](WorkspaceCenterViewModel& m, Fixture& f) { m.toggleExpansion(f.root("payments")); });
             }},
            // More variables than one page, for the staging environment: those that need attention
            // first, the paging row under them.
            {"workspaces-center-expanded-paged",
             [] {
                 return center(
                     [](WorkspaceCenterViewModel& m, Fixture& f) {
                         QByteArray env = "PORT=8080\nSENTRY_DSN=kestrow://password/sentry/password\n"
                                          "MAILER_TOKEN=kestrow://api-key/mailer/key\n";
                         for (const char* name : {"DB_PRIMARY", "DB_REPLICA", "DB_ANALYTICS", "DB_ARCHIVE", "DB_QUEUE",
                                                  "DB_CACHE", "DB_SEARCH", "DB_AUDIT", "DB_REPORTS"})
                             env += QByteArray(name) + "=kestrow://password/db/password\n";
                         write(f.dir.filePath("payments/.env"), env);
                         m.activateEnvironment(f.root("payments"), QStringLiteral("staging"));
                         waitUntil([&] { return !m.refreshing(); }, 5000);
                         m.toggleExpansion(f.root("payments"));
                     },
                     true, {}, 1280);
             }},
            {"workspaces-center-console",
             [] {
                 return center([](WorkspaceCenterViewModel& m, Fixture& f) {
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
                 return center([](WorkspaceCenterViewModel& m, Fixture& f) {
                     m.runWorkspaceCommand(QStringLiteral("Delete workspace"), f.root("payments"),
                                           {QStringLiteral("reset"), QStringLiteral("--yes")});
                     streamOutput(m, f,
                                  QStringLiteral("Env files:\n  .env: restore unavailable (no Kestrow backup)\n"));
                     f.lastExit(3);
                 });
             }},
            {"workspaces-center-launch-menu", [] { return center({}, true, press(QStringLiteral("openWorkspace"))); }},
            {"workspaces-center-more-menu", [] { return center({}, true, press(QStringLiteral("moreActions"))); }},
            {"workspaces-center-environment-menu",
             [] {
                 return center(
                     [](WorkspaceCenterViewModel& m, Fixture& f) {
                         write(f.dir.filePath("payments/.env.staging"), "A=1\n");
                         m.activateEnvironment(f.root("payments"), QStringLiteral("staging"));
                         waitUntil([&] { return !m.refreshing(); }, 5000);
                     },
                     true, press(QStringLiteral("environmentPicker")));
             }},
            {"workspaces-center-defaults-menu",
             [] { return center({}, true, press(QStringLiteral("workspaceDefaults"))); }},
            {"workspaces-center-delete",
             [] {
                 return center([](WorkspaceCenterViewModel& m, Fixture& f) {
                     f.dryRun = QStringLiteral("Env files:\n  .env: restore unavailable (no Kestrow backup)\n");
                     m.requestDeletion(f.root("payments"));
                 });
             }},
            {"workspaces-center-share",
             [] {
                 return center(
                     [](WorkspaceCenterViewModel& m, Fixture& f) { m.shareWorkspaceBundle(f.root("payments")); });
             }},
            {"workspaces-center-share-unavailable",
             [] {
                 return center([](WorkspaceCenterViewModel& m, Fixture& f) { m.shareWorkspaceBundle(f.root("web")); });
             }},
            {"workspaces-center-selected-folder",
             [] {
                 return center(
                     [](WorkspaceCenterViewModel& m, Fixture& f) {
                         QDir().mkpath(f.dir.filePath("new-app"));
                         m.selectWorkspaceFolder(f.root("new-app"));
                     },
                     false);
             }},
            {"workspaces-center-empty", [] { return center({}, false); }},
            {"workspaces-center-error",
             [] {
                 return center([](WorkspaceCenterViewModel& m, Fixture& f) {
                     f.failGrants = true;
                     m.refresh(true);
                     waitUntil([&] { return !m.refreshing(); }, 5000);
                 });
             }},
        });
}

} // namespace kestrow::gallery
