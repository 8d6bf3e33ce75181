/*
 * Builds gallery scenes by driving the real wizard view model against canned tool answers.
 * wizardsScene wires the model to services that only queue each run's completion, lets the scene's
 * own function drive both, then stores the model and its QML in the Scene. Such a function opens
 * one wizard, which starts a run, and mostly ends that run through Runs::finish with an encoded
 * plan, a dry run's text or a failure; a run left open holds the wizard in its loading or applying
 * state. A run has to be started before it can be finished, and choices are edited only once the
 * plan has arrived.
 */
#include "AuthenticatorUI/workspaces/wizards/gallery/WorkspaceWizardScenes.h"

#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardsViewModel.h"
#include "workspace/WorkspaceSetupPlanPayload.h"
#include "workspace/WorkspaceSyncPlanPayload.h"

#include <QQuickItem>

namespace kestrow::gallery {

namespace {

using wizards::WorkspaceRunResult;
using wizards::WorkspaceWizardServices;
using wizards::WorkspaceWizardsViewModel;

// Used both for the root inside the plans and for the directory each scene opens, so the two
// agree. kDryRun spells the same path out in its text, so a change here has to be made there as
// well.
const QString kRoot = QStringLiteral("/home/ana/src/payments");

// The tool's runs, ended by the scene itself.
struct Runs {
    // In the order the runs were started, the oldest first.
    QList<WorkspaceWizardServices::Completion> pending;
    // Takes the completion out before calling it, so each one runs once and a completion that
    // starts another run only appends to the list. A run must be waiting: takeFirst may not be
    // called on an empty list.
    void finish(const WorkspaceRunResult& result) { pending.takeFirst()(result); }
};

// One review row, with the fields that depend on each other derived from the key. A conflict moves
// three of them together: the action becomes update instead of create, the flag goes up and the
// conflict text is filled in.
WorkspaceSetupPlanSecret secret(const char* key, const char* type, const char* confidence, bool conflict = false)
{
    WorkspaceSetupPlanSecret s;
    // DATABASE_URL gives sec-database_url. Ids stay distinct only while the keys of a plan differ
    // by more than case.
    s.id = QStringLiteral("sec-") + QString::fromLatin1(key).toLower();
    s.key = QString::fromLatin1(key);
    s.itemName = s.key;
    s.type = QString::fromLatin1(type);
    s.confidence = QString::fromLatin1(confidence);
    // Only the default tick is set. The wizard takes its first choices from it and not from the
    // row's selected field.
    s.selectedByDefault = true;
    s.action = conflict ? WorkspaceSetupSecretAction::update : WorkspaceSetupSecretAction::create;
    s.hasConflict = conflict;
    if (conflict)
        s.conflict = QStringLiteral("API key %1 already exists in Workspaces/payments").arg(s.key);
    s.storePath = QStringLiteral("Workspaces/payments/") + s.key;
    s.replacementLine = s.key + QStringLiteral("=kestrow://") + s.type + u'/' + s.key +
                        QStringLiteral("/value?folder=Workspaces%2Fpayments");
    return s;
}

// With files, the plan has two env files holding three secrets, one of them in conflict, and a
// reference that finds no item. Without files it keeps only the workspace and two unticked agent
// rules, so nothing is proposed for applying. The scenes address files and rows by position, so
// their order here matters.
WorkspaceSetupPlanPayload setupPlan(WorkspaceSetupWizardMode mode, bool withFiles = true)
{
    WorkspaceSetupPlanPayload plan;
    plan.mode = mode;
    // Name, root and Kestrow folder, by position: all three are strings, so a swapped pair would
    // still compile.
    plan.workspace = {QStringLiteral("payments"), kRoot, QStringLiteral("Workspaces/payments")};
    if (withFiles) {
        WorkspaceSetupEnvFile root;
        root.id = QStringLiteral("env-root");
        root.relativePath = QStringLiteral(".env");
        root.selectedByDefault = true;
        root.kestrowReferenceCount = 1;
        // The conflict row has to stay second: the plan scene sets the action of file 0, row 1 to
        // reuse.
        root.reviewItems = {secret("DATABASE_URL", "password", "high"),
                            secret("STRIPE_SECRET_KEY", "api-key", "high", true)};
        WorkspaceSetupEnvFile production;
        production.id = QStringLiteral("env-prod");
        production.relativePath = QStringLiteral("apps/web/.env.production");
        production.selectedByDefault = true;
        // Only this file suggests an environment. The edited-folder scene confirms the suggestion
        // of file 1, which is this one.
        production.suggestedEnvironment = QStringLiteral("production");
        production.reviewItems = {secret("SESSION_SECRET", "api-key", "medium")};
        plan.envFiles = {root, production};
        WorkspaceSetupReference missing;
        missing.relativePath = QStringLiteral(".env");
        missing.itemType = QStringLiteral("password");
        missing.item = QStringLiteral("redis");
        missing.displayLine =
            QStringLiteral(".env line 5: REDIS_URL -> kestrow://password/redis/password (no CLI-enabled item)");
        plan.missingReferences = {missing};
    }
    WorkspaceSetupAgentRule claude;
    claude.id = QStringLiteral("claude-code");
    claude.label = QStringLiteral("Claude Code");
    claude.targetPath = QStringLiteral("CLAUDE.md");
    claude.state = QStringLiteral("present, no Kestrow block");
    // Ticked only beside env files, so that the plan without files starts with nothing selected.
    claude.selectedByDefault = withFiles;
    WorkspaceSetupAgentRule codex;
    codex.id = QStringLiteral("codex");
    codex.label = QStringLiteral("Codex");
    codex.targetPath = QStringLiteral("AGENTS.md");
    codex.state = QStringLiteral("not present");
    plan.agentRules = {claude, codex};
    return plan;
}

WorkspaceSyncRowPayload syncRow(const char* id, const char* env, const char* type, WorkspaceSyncStatus status,
                                bool selected, WorkspaceSyncAction action, bool withReference = true)
{
    WorkspaceSyncRowPayload row;
    row.id = QString::fromLatin1(id);
    row.envName = QString::fromLatin1(env);
    row.itemName = row.envName.toLower();
    row.itemType = QString::fromLatin1(type);
    row.folderPath = QStringLiteral("Workspaces/payments");
    if (withReference)
        row.expectedReference = QStringLiteral("kestrow://") + row.itemType + u'/' + row.itemName +
                                QStringLiteral("/value?folder=Workspaces%2Fpayments");
    row.status = status;
    row.selected = selected;
    row.action = action;
    return row;
}

// Four rows covering three statuses: two ticked ones missing locally, an extra one known only from
// the local file, and a satisfied one. Without rows the workspace is still filled in, so an empty
// review can name it.
WorkspaceSyncPlanPayload syncPlan(bool withRows = true)
{
    using S = WorkspaceSyncStatus;
    using A = WorkspaceSyncAction;
    WorkspaceSyncPlanPayload plan;
    plan.workspace = {QStringLiteral("payments"), kRoot, QStringLiteral("Workspaces/payments")};
    if (!withRows)
        return plan;
    // Built apart from the others because it carries a local reference, which syncRow does not
    // set. It has no expected reference and starts unticked with skip; scenes find it by the id
    // row-sentry.
    WorkspaceSyncRowPayload extra =
        syncRow("row-sentry", "SENTRY_DSN", "api-key", S::localExtra, false, A::skip, false);
    extra.localReference = QStringLiteral("kestrow://api-key/sentry_dsn/key?folder=Workspaces%2Fpayments");
    plan.rows = {syncRow("row-redis", "REDIS_URL", "password", S::missingLocally, true, A::none),
                 syncRow("row-signing", "SIGNING_CERT", "cert", S::missingLocally, true, A::none), extra,
                 syncRow("row-db", "DATABASE_URL", "password", S::satisfied, false, A::none)};
    return plan;
}

// Six managed files, one more than the five rows a card shows, so the card also has to count the
// rest as "+ 1 more". The file without a backup is what brings up the warning and the need to
// acknowledge it.
const QByteArray kDryRun =
    "Kestrow workspace reset preview for payments (/home/ana/src/payments). Nothing has been changed.\n\n"
    "Remove workspace config: .kestrow/workspace.json\n"
    "Managed env files:\n- .env\n- apps/web/.env.production\n- apps/api/.env\n- apps/worker/.env\n- tools/.env\n- "
    "ops/.env\n"
    "Agent rule artifacts:\n- CLAUDE.md: remove the Kestrow block, keep the rest of the file\n"
    "Env file restore:\n- .env: restore from Kestrow scrape backup\n- apps/web/.env.production: restore unavailable\n"
    "No backup found for: apps/web/.env.production\n"
    "Warning: 1 managed .env file will keep unusable kestrow:// references after reset: apps/web/.env.production\n";

// Runs drive before the Scene is handed out, so the QML loads onto a model that has already
// reached its state and shows no steps in between.
Scene wizardsScene(const std::function<void(WorkspaceWizardsViewModel&, Runs&)>& drive)
{
    Scene scene;
    // Shared, because the runTool service keeps using the queue after this function has returned.
    auto runs = std::make_shared<Runs>();
    WorkspaceWizardServices services;
    // The directory and the words are ignored: a run gets whatever answer drive passes to finish,
    // even one that does not fit the command.
    services.runTool = [runs](const QString&, const QStringList&, WorkspaceWizardServices::Completion completion) {
        runs->pending.append(std::move(completion));
    };
    // Nothing is written. The fixed path is enough for an apply to go on to its tool run.
    services.writeSelectionFile = [](const QString&, const QByteArray&) -> QString {
        return QStringLiteral("/run/user/1000/selection.json");
    };
    services.preferredAgenticTool = [] { return QStringLiteral("claudeCode"); };
    // Services are moved into the model here, so they have to be complete by this line.
    auto model = std::make_shared<WorkspaceWizardsViewModel>(std::move(services));
    drive(*model, *runs);
    scene.owned.push_back(runs);
    // The property carries a plain QObject pointer, so the model has to live as long as the scene
    // that shows it.
    scene.properties.insert(QStringLiteral("wizards"), QVariant::fromValue<QObject*>(keep(scene, model)));
    // The required property must bear the name inserted above. It is read as frame.wizards because
    // a bare wizards inside the sheet would mean the sheet's own property.
    scene.qml = QByteArrayLiteral("import QtQuick\nimport Kestrow.Workspaces.Wizards\n"
                                  "Item { id: frame; width: 900; height: 860; required property var wizards\n"
                                  "  WorkspaceWizardSheets { anchors.fill: parent; wizards: frame.wizards } }\n");
    return scene;
}

QString text(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

// The same scene scrolled to the end of the sheet's body, where the review and the lower rows are.
Scene scrolledToEnd(Scene scene)
{
    // Waits for the load, since the body and its content height do not exist before then.
    scene.afterLoad = [](QObject* root) {
        for (QQuickItem* body : root->findChildren<QQuickItem*>(QStringLiteral("wizardBody"))) {
            // Looked up by object name, which more than one sheet may use; a hidden body is left
            // where it is.
            if (!body->isVisible())
                continue;
            // The scrolling item is reached through properties by name. A body without such a
            // contentItem gives null and is skipped.
            if (auto* flickable = body->property("contentItem").value<QQuickItem*>()) {
                // Content 1400 high in a view of 700 scrolls to 700. Content of 500 would give
                // -200, which the clamp below turns into 0.
                const qreal end = flickable->property("contentHeight").toReal() - flickable->height();
                flickable->setProperty("contentY", qMax<qreal>(0, end));
            }
        }
    };
    return scene;
}

} // namespace

// Appends to the list and keeps what is there. Each entry pairs a scene name with a function, so
// no model is built until that scene is asked for.
void addWorkspaceWizardScenes(GallerySceneList& scenes)
{
    using Mode = WorkspaceSetupWizardMode;
    scenes.insert(
        scenes.end(),
        {
            {"workspaces-setup-loading", [] { return wizardsScene([](auto& w, auto&) { w.openSetup(kRoot); }); }},
            {"workspaces-setup-plan",
             [] {
                 return wizardsScene([](auto& w, auto& runs) {
                     w.openSetup(kRoot);
                     runs.finish(WorkspaceRunResult::success(text(setupPlan(Mode::initWorkspace).encode())));
                     // The conflict row starts as an update; this shows it switched to reuse, the
                     // rest of the plan unchanged.
                     w.setup()->setSecretAction(0, 1, QStringLiteral("reuse"));
                 });
             }},
            {"workspaces-setup-review",
             [] {
                 return scrolledToEnd(wizardsScene([](auto& w, auto& runs) {
                     w.openSetup(kRoot);
                     runs.finish(WorkspaceRunResult::success(text(setupPlan(Mode::initWorkspace).encode())));
                 }));
             }},
            {"workspaces-setup-folder-edited",
             [] {
                 return wizardsScene([](auto& w, auto& runs) {
                     w.openSetup(kRoot);
                     runs.finish(WorkspaceRunResult::success(text(setupPlan(Mode::initWorkspace).encode())));
                     w.setup()->setFolderExpanded(true);
                     // Differs from the plan's Workspaces/payments and no new preview is asked
                     // for, so the wizard stays at the point where apply waits for a refresh.
                     w.setup()->setFolderName(QStringLiteral("Team/Billing"));
                     w.setup()->setEnvironmentSuggestionConfirmed(1, true);
                 });
             }},
            {"workspaces-setup-no-env-files",
             [] {
                 return wizardsScene([](auto& w, auto& runs) {
                     w.openSetup(kRoot);
                     runs.finish(WorkspaceRunResult::success(text(setupPlan(Mode::initWorkspace, false).encode())));
                 });
             }},
            {"workspaces-setup-update",
             [] {
                 return wizardsScene([](auto& w, auto& runs) {
                     w.openUpdate(kRoot);
                     WorkspaceSetupPlanPayload plan = setupPlan(Mode::update);
                     // Added for this scene alone, since setupPlan never lists removed files.
                     plan.removedEnvFiles = {QStringLiteral("apps/legacy/.env")};
                     runs.finish(WorkspaceRunResult::success(text(plan.encode())));
                     // Excludes the rows of the selected files at once, after the plan has brought
                     // them.
                     w.setup()->setVisibleSecretsIncluded(false);
                 });
             }},
            {"workspaces-setup-applying",
             [] {
                 return wizardsScene([](auto& w, auto& runs) {
                     w.openSetup(kRoot);
                     runs.finish(WorkspaceRunResult::success(text(setupPlan(Mode::initWorkspace).encode())));
                     // Starts a second run that is left open, which holds the wizard in its
                     // applying state.
                     w.setup()->apply();
                 });
             }},
            {"workspaces-setup-failed",
             [] {
                 return wizardsScene([](auto& w, auto& runs) {
                     w.openSetup(kRoot);
                     // The run itself succeeds, but its output is a warning followed by JSON that
                     // breaks off, so the failure comes from reading the plan.
                     runs.finish(WorkspaceRunResult::success(
                         QStringLiteral("kestrow: warning: the bridge is not running\n{\"mode\":")));
                 });
             }},
            {"workspaces-reset-loading", [] { return wizardsScene([](auto& w, auto&) { w.openReset(kRoot); }); }},
            {"workspaces-reset-warning",
             [] {
                 return wizardsScene([](auto& w, auto& runs) {
                     w.openReset(kRoot);
                     runs.finish(WorkspaceRunResult::success(text(kDryRun)));
                 });
             }},
            {"workspaces-reset-acknowledged",
             [] {
                 return wizardsScene([](auto& w, auto& runs) {
                     w.openReset(kRoot);
                     runs.finish(WorkspaceRunResult::success(text(kDryRun)));
                     // Has to follow the preview: asking for a new one clears the acknowledgement
                     // and closes the raw text again.
                     w.reset()->setAcknowledged(true);
                     w.reset()->setRawPreviewExpanded(true);
                 });
             }},
            {"workspaces-reset-empty",
             [] {
                 return wizardsScene([](auto& w, auto& runs) {
                     w.openReset(kRoot);
                     // Output of nothing but blanks counts as an empty preview, not as a failure.
                     runs.finish(WorkspaceRunResult::success(QStringLiteral("\n")));
                 });
             }},
            {"workspaces-reset-failed",
             [] {
                 return wizardsScene([](auto& w, auto& runs) {
                     w.openReset(kRoot);
                     runs.finish(WorkspaceRunResult::failure(
                         QStringLiteral("kestrow: the reset preview needs Kestrow running to find env backups")));
                 });
             }},
            {"workspaces-sync-loading", [] { return wizardsScene([](auto& w, auto&) { w.openSync(kRoot); }); }},
            {"workspaces-sync-review",
             [] {
                 return wizardsScene([](auto& w, auto& runs) {
                     w.openSync(kRoot);
                     runs.finish(WorkspaceRunResult::success(text(syncPlan().encode())));
                     // Moves the extra row from skip to being added to the config, so the review
                     // shows an edited row among untouched ones.
                     w.sync()->setRowAction(QStringLiteral("row-sentry"), QStringLiteral("addToConfig"));
                     w.sync()->setBundlePath(
                         QStringLiteral("/home/ana/Downloads/kestrow-workspace-payments-secrets-2026-12-01.kestrow"));
                 });
             }},
            {"workspaces-sync-review-rows",
             [] {
                 return scrolledToEnd(wizardsScene([](auto& w, auto& runs) {
                     w.openSync(kRoot);
                     runs.finish(WorkspaceRunResult::success(text(syncPlan().encode())));
                     w.sync()->setRowAction(QStringLiteral("row-sentry"), QStringLiteral("addToConfig"));
                 }));
             }},
            {"workspaces-sync-refused",
             [] {
                 return wizardsScene([](auto& w, auto& runs) {
                     w.openSync(kRoot);
                     runs.finish(WorkspaceRunResult::success(text(syncPlan().encode())));
                     // Only one of the two ticked missing rows gets a value. row-signing still has
                     // neither a value nor an action when apply is called.
                     w.sync()->setSecretValue(QStringLiteral("row-redis"), QStringLiteral("gallery"));
                     w.sync()->apply();
                 });
             }},
            {"workspaces-sync-empty",
             [] {
                 return wizardsScene([](auto& w, auto& runs) {
                     w.openSync(kRoot);
                     runs.finish(WorkspaceRunResult::success(text(syncPlan(false).encode())));
                 });
             }},
        });
}

} // namespace kestrow::gallery
