/*
 * Draws a fixed list of named QML scenes, each in the light and the dark scheme, and saves every
 * image it gets as a PNG. An entry's factory builds a scene with its own view models and sample
 * data; renderOne loads it, shows it in a real window, lets the event loop run, grabs the window
 * and returns a shot with the file and the problems met. Qt messages reach the current shot
 * through a global pointer that the message handler reads, so shots are made strictly one after
 * another. Rendering spins nested event loops, so it needs a running application object and the
 * GUI thread.
 */
#include "app/ScreenGallery.h"

#include "AuthenticatorUI/BridgeApprovalContextPanelViewModel.h"
#include "AuthenticatorUI/DeviceOwnerAuthenticationViewModel.h"
#include "AuthenticatorUI/SSHAgentPromptViewModel.h"
#include "AuthenticatorUI/design/Theme.h"
#include "AuthenticatorUI/settings/AppLockService.h"
#include "AuthenticatorUI/design/UILogger.h"
#include "app/ClipboardSecretImportPresenter.h"
#include "app/FirstRunSetupViewModel.h"
#include "app/MainWindowViewModel.h"
#include "app/ShellResources.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace kestrow {

namespace {

using design::ColorScheme;

// What one entry draws: a QML file or inline QML, its initial properties, the objects that
// back them, and an optional step once it is loaded.
struct Scene {
    // When this is set, renderOne loads it and ignores qml; an inline scene leaves it empty.
    QUrl url;
    QByteArray qml;
    // Passed at creation, so required properties are filled before bindings first run. The object
    // values are bare pointers that own nothing; their lifetime comes from owned.
    QVariantMap properties;
    // A shared_ptr<void> still destroys its object as the type it was made with, so models of
    // different types can share one list. They have to outlive the QML root that points at them.
    std::vector<std::shared_ptr<void>> owned;
    // Runs with the window already showing, before the root's own ready() function. It may spin
    // the event loop to wait for a state.
    std::function<void(QObject* root)> afterLoad;
};

// The name is also the stem of the image file and of an inline scene's URL, so it has to be
// unique: two entries with one name would write to the same files.
struct Entry {
    const char* name;
    std::function<Scene()> make;
};

// Ties the object's lifetime to the scene and returns it as a plain QObject*, the form the callers
// wrap in a QVariant for QML. T has to derive from QObject.
template <typename T>
QObject* keep(Scene& scene, std::shared_ptr<T> object)
{
    scene.owned.push_back(object);
    return object.get();
}

// Blocks the caller but keeps events flowing, so timers, animations and painting go on. A plain
// sleep would freeze the very things being waited for.
void settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Checks about every 20 ms and returns at once if the condition already holds. The bound is in
// milliseconds and can be overrun by the last slice.
bool waitUntil(const std::function<bool()>& done, int bound)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < bound)
        settle(20);
    // Asked once more, so a condition that came true during the last slice still counts as met.
    return done();
}

// A component on the window background, at the size it asks for.
QByteArray component(int width, int height, const char* body)
{
    // The body is pasted directly inside the root Rectangle, so a function ready() written in it
    // becomes a method of the root, which is where renderOne looks for it. With 560 and 80 the
    // root reads "width: 560; height: 80", and the host window takes that size.
    return QByteArrayLiteral("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Layouts\nimport Kestrow.Design\n"
                             "Rectangle {\n    width: ") + QByteArray::number(width) + "; height: " + QByteArray::number(height) +
           "\n    color: DesignSystem.colors.background\n" + body + "\n}\n";
}

// Builds a new model for each call, so no selection carries over from one shot to the next. An
// empty section keeps the model's default, the authenticator, and an empty category keeps all
// vault kinds.
Scene mainWindow(const QString& section, const QString& category = QString(), bool statusButton = false)
{
    Scene scene;
    auto model = std::make_shared<MainWindowViewModel>();
    if (!section.isEmpty())
        model->setSelectedSection(section);
    if (!category.isEmpty())
        model->setSelectedVaultCategory(category);
    model->setShowsStatusMenuButton(statusButton);
    // keep returns the model as a QObject*, so callers that extend this scene get it back with a
    // qvariant_cast to its real type.
    scene.properties.insert(QStringLiteral("shell"), QVariant::fromValue(keep(scene, model)));
    scene.url = QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Shell/MainWindow.qml"));
    return scene;
}

// The main window behind its lock screen, as an inactivity lock leaves it.
Scene lockedMainWindow()
{
    Scene scene = mainWindow(QStringLiteral("vault"));
    auto lock = std::make_shared<AppLockService>(AppLockService::Options{nullptr, [] { return 0.0; }, {}, false});
    lock->presentLockUI(false);
    // The model is already owned by the scene; this only borrows it. The lock has to be attached
    // here, before renderOne loads the QML, because appLock is a CONSTANT property without a
    // change signal.
    auto* shell = qvariant_cast<MainWindowViewModel*>(scene.properties.value(QStringLiteral("shell")));
    shell->setAppLock(keep(scene, lock));
    return scene;
}

// Shows the main window with its setup sheet open. The actions return canned texts, so drawing the
// sheet changes no settings on the machine.
Scene firstRunSheet()
{
    FirstRunSetupActions actions;
    actions.enableCLIAccess = [] { return QStringLiteral("CLI access is enabled."); };
    actions.currentSSHAgentStatus = [] {
        return FirstRunSetupStepStatus{true, QStringLiteral("SSH agent is enabled at ~/.kestrow/agent.sock.")};
    };
    actions.readinessReport = [] {
        return FirstRunDoctorReport{false, QStringLiteral("Needs attention:\n- Enable CLI access.")};
    };
    Scene scene = mainWindow(QString());
    // The first completion callback returns false and the second does nothing, so no completion
    // state is read from or written to storage.
    auto setup = std::make_shared<FirstRunSetupViewModel>(std::move(actions),
                                                          FirstRunSetupViewModel::Completion{[] { return false; }, [] {}});
    auto* shell = qvariant_cast<MainWindowViewModel*>(scene.properties.value(QStringLiteral("shell")));
    shell->setFirstRunSetup(keep(scene, setup));
    // The sheet is asked for only once the window is showing. The wait ends as soon as shown() is
    // true, or after 10 seconds; its result is not used, so after a timeout the picture is taken
    // of whatever is there. Capturing the shared pointer by value keeps the model alive for the
    // callback.
    scene.afterLoad = [setup](QObject*) {
        setup->presentIfNeeded();
        waitUntil([&] { return setup->shown(); }, 10'000);
    };
    return scene;
}

// The texts are read as UTF-8, so literals passed here may hold characters outside ASCII. The
// button text is the same for all the panels.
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

// The entries use one QML file for two prompts: the passphrase one passes true and a "Passphrase"
// text, the confirmation passes false and an empty string.
Scene sshPrompt(SSHAgentPromptViewModel::Texts texts)
{
    Scene scene;
    auto model = std::make_shared<SSHAgentPromptViewModel>(std::move(texts));
    scene.properties.insert(QStringLiteral("viewModel"), QVariant::fromValue(keep(scene, model)));
    scene.url = QUrl(QStringLiteral("qrc:/kestrow/ui/SSHAgentPrompt.qml"));
    return scene;
}

// Leaves url empty, which is what sends renderOne to the in-memory source.
Scene inlineScene(QByteArray qml)
{
    Scene scene;
    scene.qml = std::move(qml);
    return scene;
}

Scene debugLog()
{
    // A fixed clock in place of the current time, so text made from it is the same in every run.
    auto core = std::make_shared<CoreLogger>([] { return QDateTime(QDate(2026, 3, 1), QTime(9, 41), Qt::UTC); });
    auto log = std::make_shared<design::UILogger>(*core);
    core->info(QStringLiteral("Vault loaded: 42 items in 7 folders"));
    core->success(QStringLiteral("Exported 12 items to authenticator-backup.json"));
    core->error(QStringLiteral("Failed to export SSH key item 7C1E…: Keychain item not found"));
    core->info(QStringLiteral("CLI access enabled for Work/API"));
    // Runs what is already queued, so entries delivered through the event loop arrive before the
    // scene is built.
    QCoreApplication::processEvents();
    Scene scene = inlineScene(component(560, 200, R"(
    DebugLogView { anchors.fill: parent; anchors.margins: DesignSystem.spacing.lg; logger: fixtureLogger })"));
    // The UI logger was built on *core, and this function's own pointer to it ends at the return,
    // so the scene holds core as well.
    scene.owned.push_back(core);
    scene.properties.insert(QStringLiteral("fixtureLogger"), QVariant::fromValue(keep(scene, log)));
    // component() has no parameter for root properties, so the declaration is spliced in after the
    // opening line. The search text must match what component() writes, line break included;
    // otherwise nothing is replaced and fixtureLogger is not declared on the root.
    scene.qml.replace("Rectangle {\n", "Rectangle {\n    required property var fixtureLogger\n");
    return scene;
}

const std::vector<Entry>& entries()
{
    using Accent = BridgeApprovalContextPanelViewModel::Accent;
    // Built once, on the first call, and kept for the rest of the process, so references to its
    // entries stay valid. Building the list creates no scenes, as each one is made only when its
    // factory is called. The order here is the order of names() and of the shots. Entries that
    // need focus or an open popup define ready() in their QML.
    static const std::vector<Entry> all{
        {"app-mainwindow-codes", [] { return mainWindow(QStringLiteral("authenticator")); }},
        {"app-mainwindow-vault", [] { return mainWindow(QStringLiteral("vault")); }},
        {"app-mainwindow-vaultapikeys", [] { return mainWindow(QStringLiteral("vault"), QStringLiteral("apiKey")); }},
        {"app-mainwindow-workspace", [] { return mainWindow(QStringLiteral("workspace")); }},
        {"app-mainwindow-accesscenter", [] { return mainWindow(QStringLiteral("accessCenter")); }},
        {"settings-lockscreen-locked", lockedMainWindow},
        {"app-mainwindow-statusmenubutton", [] { return mainWindow(QStringLiteral("authenticator"), QString(), true); }},
        {"app-firstrunsetup-sheet", firstRunSheet},
        {"app-clipboardimport-window",
         [] {
             Scene scene;
             auto model = std::make_shared<ClipboardSecretImportPanelViewModel>(QStringLiteral("ghp_fixture0000"),
                                                                                std::nullopt,
                                                                                QList<ClipboardSecretImportWorkspaceContext>{});
             scene.properties.insert(QStringLiteral("panel"), QVariant::fromValue(keep(scene, model)));
             scene.url = QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Shell/ClipboardSecretImportWindow.qml"));
             return scene;
         }},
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
    };
    return all;
}

// Qt takes a plain function as message handler, with no room for a context argument, so the list
// to fill is a global. It is set only while renderOne works on a shot, and points into that
// function's local result.
QStringList* g_problems = nullptr;
QtMessageHandler g_previousHandler = nullptr;

// Records warnings and anything more severe for the current shot, and passes every message on, so
// the normal log output stays complete. Between shots the messages are only passed on.
void collectProblems(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_problems && type != QtDebugMsg && type != QtInfoMsg)
        g_problems->append(message);
    // Still null on the first render for a message that comes in after the handler is installed
    // but before its predecessor has been stored.
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Makes one image of one entry in one scheme. Failures do not stop the run: they end up in the
// shot's problems, and file stays empty when no image was saved.
ScreenGallery::Shot renderOne(QQmlEngine& engine, const Entry& entry, ColorScheme scheme, const QString& directory)
{
    ScreenGallery::Shot shot;
    shot.name = QLatin1String(entry.name);
    // Set before the theme, the models and the QML are touched, so warnings from those steps
    // belong to this shot too.
    g_problems = &shot.problems;
    // Comes before the scene is made and loaded, so bindings take the right colors from the start
    // rather than changing or animating to them.
    design::Theme::instance().setScheme(scheme);
    // Made anew for each scheme, so the dark shot does not inherit models already used by the
    // light one. It is declared before root and so outlives it, as the root holds bare pointers to
    // the models.
    Scene scene = entry.make();
    QQmlComponent component(&engine);
    // Inline source gets a made-up URL carrying the entry's name, so that an error reads, for
    // example, qrc:/gallery/design-badges-all.qml followed by the line.
    if (!scene.url.isEmpty())
        component.loadUrl(scene.url);
    else
        component.setData(scene.qml, QUrl(QStringLiteral("qrc:/gallery/%1.qml").arg(shot.name)));
    // Qt dereferences a component that failed to compile when asked to create it.
    std::unique_ptr<QObject> root(component.isReady() ? component.createWithInitialProperties(scene.properties) : nullptr);
    // Read after the creation attempt, so this covers both source that did not compile and a root
    // that could not be created. In either case root is null, the block below is skipped and the
    // shot has problems but no file.
    for (const QQmlError& error : component.errors())
        shot.problems.append(error.toString());
    if (root) {
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        std::unique_ptr<QQuickWindow> host;
        // A root that is not itself a window gets a host window on the theme's background color.
        // Such a root has to be a QQuickItem, since its parent and size are handled through that
        // type.
        if (!window) {
            auto* item = qobject_cast<QQuickItem*>(root.get());
            host = std::make_unique<QQuickWindow>();
            host->setColor(design::Theme::instance().color(QStringLiteral("background")));
            // Sets the visual parent only. The unique_ptr in root still owns the item, and the
            // host does not delete it.
            item->setParentItem(host->contentItem());
            // A 560 by 80 component gives a 560 by 80 window, while a root with no size of its own
            // gets 1 by 1 instead of an empty window.
            host->resize(qMax(1, qRound(item->width())), qMax(1, qRound(item->height())));
            window = host.get();
        }
        window->show();
        // Focus rings and other active-window looks depend on the window being active. The request
        // is asynchronous, which is one reason for the wait that follows.
        window->requestActivate();
        settle(120);
        // Model state comes first, then ready(), so a scene with both could rely in ready() on
        // what this step set up. The call returns only when the step has finished waiting.
        if (scene.afterLoad)
            scene.afterLoad(root.get());
        // An inline scene opens its popups and sets its focus once it is in its window.
        if (root->metaObject()->indexOfMethod("ready()") >= 0)
            QMetaObject::invokeMethod(root.get(), "ready");
        settle(450); // fades and popups finish
        // Taken after at least 120 + 450 = 570 ms of waiting, so an entry costs more than a second
        // for its two schemes.
        const QImage image = window->grabWindow();
        // The dark shot of design-badges-all becomes design-badges-all-dark.png in the directory.
        // A file already there under that name is overwritten.
        const QString file = QDir(directory).filePath(
            shot.name + (scheme == ColorScheme::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
        // The grab gives a null image when it fails. The same problem text is used when there is
        // an image but it could not be written.
        if (!image.isNull() && image.save(file))
            shot.file = file;
        else
            shot.problems.append(QStringLiteral("nothing drawn"));
        window->hide();
        // The root goes before the host, so an item leaves its window while that window still
        // exists. Where the root was the window, the window pointer is dangling from here on.
        root.reset();
        host.reset();
    }
    // Runs events left over from closing the scene while g_problems is still set, so late warnings
    // count for this shot and not for the next.
    QCoreApplication::processEvents();
    // Has to be cleared before the return, because the list it points to belongs to the local
    // shot.
    g_problems = nullptr;
    return shot;
}

} // namespace

// Reads only the names and calls no factory, so it needs neither an engine nor a window.
QStringList ScreenGallery::names()
{
    QStringList result;
    for (const Entry& entry : entries())
        result.append(QLatin1String(entry.name));
    return result;
}

// The filter is a case-sensitive substring of the name, and an empty one selects everything. For
// example, "sshprompt" matches the passphrase and confirm entries and gives four shots, two per
// entry. A filter that matches nothing gives an empty list.
QList<ScreenGallery::Shot> ScreenGallery::render(const QString& directory, const QString& filter)
{
    // Creates missing parent folders as well and succeeds if the directory exists. If it cannot be
    // made, the run goes on and the shots report that nothing was saved.
    QDir().mkpath(directory);
    g_previousHandler = qInstallMessageHandler(collectProblems);
    QList<Shot> shots;
    {
        // One engine serves all the shots. The inner block destroys it before the message handler
        // is put back and before the theme is reset, so no QML is left to react to that last
        // scheme change.
        QQmlEngine engine;
        prepareShellEngine(engine);
        for (const Entry& entry : entries()) {
            // Tested before the factory is called, so skipped entries build no models.
            if (!filter.isEmpty() && !QLatin1String(entry.name).contains(filter))
                continue;
            for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark})
                shots.append(renderOne(engine, entry, scheme, directory));
        }
    }
    // Puts back whatever handler was installed before the call, so later messages no longer pass
    // through collectProblems.
    qInstallMessageHandler(g_previousHandler);
    // The theme is a process-wide instance, and the last shot leaves it dark. It ends as light
    // whatever it was before the call.
    design::Theme::instance().setScheme(ColorScheme::light);
    return shots;
}

} // namespace kestrow
