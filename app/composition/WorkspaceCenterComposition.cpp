/*
 * Connects the Workspace section and the status menu to the vault, the settings and the command
 * line tool through callbacks. workspaceCenterServices fills the section's callbacks and
 * makeWorkspaceCenter adds folder export and the vault's change signals; statusMenuWorkspaces
 * fills the menu's. Section and menu each build their own Launchers, kept alive by the callbacks
 * that hold it, and both turn a launch request into a call through launchWith. They share no
 * objects made here beyond what the caller passes in, but both are given the same environment
 * selection file.
 */
#include "app/composition/WorkspaceCenterComposition.h"

#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorUI/workspaces/WorkspaceCenterTexts.h"
#include "AuthenticatorData/VaultExternalChangeNotifier.h"
#include "AuthenticatorData/VaultRepository.h"
#include "bridge/AgentJITGrantStore.h"
#include "platform/Crypto.h"
#include "platform/Error.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"
#include "workspace/WorkspaceAgentToolLauncher.h"
#include "workspace/WorkspaceCapturedRun.h"
#include "workspace/WorkspaceClipboard.h"
#include "workspace/WorkspaceCommandContext.h"
#include "workspace/WorkspaceCommandProcessHandle.h"
#include "workspace/WorkspaceEnvironmentSelectionStore.h"
#include "workspace/WorkspaceKnownRoots.h"
#include "workspace/WorkspaceKnownRootsStore.h"
#include "workspace/WorkspaceRootList.h"
#include "workspace/WorkspaceSummaryCache.h"
#include "workspace/WorkspaceTerminalLauncher.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>

namespace kestrow {

namespace {

// Looks the clipboard up on each call. When there is none, the text is dropped and the caller is
// not told.
class SystemClipboard final : public WorkspaceClipboard {
public:
    void setText(const QString& text) override
    {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    }
};

// Gives the console a plain interface over a running command's handle. The handle is shared, and
// destroying this object only lets go of its share: it does not call stop, so whoever wants the
// command ended must call terminate first.
class PtyProcess final : public WorkspaceConsoleProcess {
public:
    explicit PtyProcess(std::shared_ptr<WorkspaceCommandProcessHandle> handle) : m_handle(std::move(handle)) {}
    bool isRunning() const override { return m_handle->isRunning(); }
    void terminate() override { m_handle->stop(); }
    void sendLine(const QString& line) override { m_handle->sendLine(line); }
    // The handle tells whether echo is off, so its answer is turned round here.
    bool echoEnabled() const override { return !m_handle->isEchoDisabled(); }

private:
    std::shared_ptr<WorkspaceCommandProcessHandle> m_handle;
};

// The launchers and the runner's context, alive as long as the section's model.
struct Launchers {
    // Members are built in the order they are declared, and each launcher is built from members
    // above it, so that order must stay. The context is copied before `c` is moved into the
    // terminal launcher; the other way round, it would be copied from an emptied value.
    explicit Launchers(WorkspaceCommandContext c) : context(c), terminals(std::move(c), clipboard), tools(terminals) {}
    WorkspaceCommandContext context;
    SystemClipboard clipboard;
    WorkspaceTerminalLauncher terminals;
    WorkspaceAgentToolLauncher tools;
};

} // namespace

WorkspaceCenterViewModel::VaultInputs workspaceVaultInputs(const VaultRepository& vault)
{
    WorkspaceCenterViewModel::VaultInputs inputs;
    WorkspaceVaultReferenceIndex index;
    QStringList folders;
    // Takes both item types, as they have the same field names. A folder is listed when first met,
    // so passwords in Work, Home and Work again give Work, Home. An item without a folder is still
    // indexed. Only the id, name, folder, environments and CLI flag go into the index, not the
    // secret.
    const auto add = [&](WorkspaceKestrowReference::ItemType type, const auto& item) {
        index.addItem(type, item.id, item.name, item.folderPath, item.environments, item.isCliEnabled);
        if (item.folderPath && !folders.contains(*item.folderPath))
            folders.append(*item.folderPath);
    };
    // Passwords go first, so folders used only by API keys come after theirs in the list.
    for (const auto& item : vault.passwords())
        add(WorkspaceKestrowReference::ItemType::password, item);
    for (const auto& item : vault.apiKeys())
        add(WorkspaceKestrowReference::ItemType::apiKey, item);
    inputs.folders = folders;
    inputs.index = index;
    return inputs;
}

namespace {

// Opens a terminal or tool through the launchers; `done` gets the status line.
std::function<void(const WorkspaceCenterViewModel::LaunchRequest&, std::function<void(const QString&)>)> launchWith(
    std::shared_ptr<Launchers> launchers)
{
    // The callback holds its own share of the launchers, so they stay alive for as long as any
    // copy of it does.
    return [launchers](const WorkspaceCenterViewModel::LaunchRequest& request,
                       std::function<void(const QString&)> done) {
        using Kind = WorkspaceCenterViewModel::LaunchRequest::Kind;
        // A terminal name that is not recognised becomes the automatic choice, and a tool name
        // that is not recognised becomes claudeCode below, so an unknown value still leads to a
        // launch instead of an error.
        const WorkspaceTerminalPreference terminal =
            WorkspaceTerminalPreference::fromRawValue(request.terminal).value_or(WorkspaceTerminalPreference::automatic);
        const auto toolDone = [done](const AgentToolLaunchOutcome& outcome) {
            done(agentToolLaunchStatusMessage(outcome));
        };
        const WorkspaceAgenticToolPreference tool = WorkspaceAgenticToolPreference::fromRawValue(request.agentTool)
                                                        .value_or(WorkspaceAgenticToolPreference::claudeCode);
        switch (request.kind) {
        case Kind::terminal:
            // The guarded path hands over the preference itself, while the plain path has to turn
            // it into a list of candidates first.
            if (request.guarded) {
                launchers->terminals.openGuardedTerminalReporting(
                    request.rootPath, terminal,
                    [done](const GuardedTerminalOpenOutcome& outcome) { done(guardedTerminalOpenMessage(outcome)); });
            } else {
                // Automatic takes the list made for this environment, and a named terminal is the
                // only candidate. With copyCommandOnly the list stays empty, so the launcher gets
                // no terminal to try, just the cd command that goes along in every case.
                QList<WorkspaceTerminalPreference> candidates;
                if (terminal == WorkspaceTerminalPreference::automatic)
                    candidates = WorkspaceTerminalPreference::autoCandidates(launchers->context.environment);
                else if (terminal != WorkspaceTerminalPreference::copyCommandOnly)
                    candidates = {terminal};
                launchers->terminals.openWorkspaceFolderInTerminalReporting(
                    request.rootPath, candidates, WorkspaceCenterTexts::cdCommand(request.rootPath),
                    [done](const WorkspaceFolderOpenOutcome& outcome) { done(workspaceFolderOpenMessage(outcome)); });
            }
            return;
        case Kind::agentTool:
            launchers->tools.launch(tool, request.rootPath, terminal, toolDone);
            return;
        case Kind::copyAgentToolCommand:
            // Only the tool and the folder count here; the terminal in the request is not passed
            // on.
            launchers->tools.copyAgentToolLaunchCommand(tool, request.rootPath, toolDone);
            return;
        }
    };
}

} // namespace

WorkspaceCenterViewModel::Services workspaceCenterServices(
    const Paths& paths, std::shared_ptr<SettingsStore> defaults, const QString& bundledToolPath,
    std::function<WorkspaceCenterViewModel::VaultInputs()> vaultInputs)
{
    auto grants = std::make_shared<AgentJITGrantStore>(AgentJITGrantStore::defaultFilePath(paths));
    // One set of launchers serves startCommand, runCaptured and launch. Each callback holds a
    // share, so it lives until the last of them is gone.
    auto launchers = std::make_shared<Launchers>(WorkspaceCommandContext::fromSystem(bundledToolPath));

    WorkspaceCenterViewModel::Services services;
    services.loadGrants = [grants](const QDateTime& now) { return grants->loadGrantsRevokingClosedSessions(now); };
    services.loadVaultInputs = std::move(vaultInputs);
    services.defaults = std::move(defaults);
    services.knownRootsStore = std::make_shared<WorkspaceKnownRootsStore>(paths);
    services.environmentSelectionPath = Paths::join(paths.kestrowDir(), QStringLiteral("workspace-environments.json"));
    services.startCommand =
        [launchers](const QString& root, const QStringList& arguments, WorkspaceCenterViewModel::OutputHandler output,
                    WorkspaceCenterViewModel::ExitHandler exit) -> std::unique_ptr<WorkspaceConsoleProcess> {
        // The caller owns the returned process object, while the handle beneath it is shared. The
        // arguments go on as given, without the leading word that runCaptured adds.
        return std::make_unique<PtyProcess>(
            startWorkspaceCommand(launchers->context, root, arguments, std::move(output), std::move(exit)));
    };
    services.runCaptured = [launchers](const QString& root, const QStringList& arguments,
                                       std::function<void(int, const QString&)> done) {
        // Callers leave out the subcommand: arguments of `list` run as `workspace list`.
        QStringList words{QStringLiteral("workspace")};
        words += arguments;
        runWorkspaceCLICapturingOutput(launchers->context, root, words, &launchers->terminals,
                                       [done = std::move(done)](const WorkspaceCapturedResult& result) {
                                           // `done` gets 0 with the output, or 1 with the error's
                                           // message. The 1 is fixed here and is not the tool's
                                           // own exit code. std::get throws if the result ever
                                           // gains a third alternative, so a new one needs its own
                                           // branch.
                                           if (const auto* out = std::get_if<QString>(&result))
                                               done(0, *out);
                                           else
                                               done(1, std::get<WorkspaceCommandRunnerError>(result).message());
                                       });
    };
    services.launch = launchWith(launchers);

    return services;
}

std::unique_ptr<WorkspaceCenterViewModel> makeWorkspaceCenter(const Paths& paths,
                                                              std::shared_ptr<SettingsStore> defaults,
                                                              VaultRepository& vault, const QString& bundledToolPath)
{
    // The vault is held by plain reference here and in the export callback, so it must outlive the
    // model and any copy of these callbacks.
    WorkspaceCenterViewModel::Services services = workspaceCenterServices(
        paths, std::move(defaults), bundledToolPath, [&vault] { return workspaceVaultInputs(vault); });
    services.exportWorkspaceFolder = [&vault](const QString& folder) {
        ExportOmissions omitted;
        QByteArray data = vault.exportFolderItems(folder, std::nullopt, &omitted);
        // One item that could not be read is enough to refuse the export. The bytes gathered so
        // far are wiped before the throw, because nothing after it runs, and the message names the
        // items left out.
        if (!omitted.isEmpty()) {
            // A bundle that silently lacks items would be taken for the whole folder.
            crypto::secureWipe(data);
            throw Error(QStringLiteral("These items could not be read, so the folder was not exported: ") +
                        omitted.names.join(QStringLiteral(", ")));
        }
        return data;
    };
    auto model = std::make_unique<WorkspaceCenterViewModel>(std::move(services));
    // Moving the unique pointer out does not move the model, so this address stays good after the
    // return. As the receiver of both connections, the model also ends them: Qt drops them when it
    // is destroyed, and neither lambda runs on a dead object.
    WorkspaceCenterViewModel* raw = model.get();
    QObject::connect(&vault.notificationCenter(), &VaultChangeNotificationCenter::posted, raw,
                     [raw](const QString&) { raw->vaultChanged(); });
    // The second source of changes leads to the same vaultChanged call as the first. What either
    // signal carries is ignored.
    QObject::connect(&VaultExternalChangeNotifier::shared(), &VaultExternalChangeNotifier::externalChange, raw,
                     [raw](const DistributedNotification&) { raw->vaultChanged(); });
    return model;
}

StatusMenuWorkspaces statusMenuWorkspaces(const Paths& paths, std::shared_ptr<SettingsStore> defaults,
                                          std::function<WorkspaceCenterViewModel::VaultInputs()> vaultInputs,
                                          const QString& bundledToolPath, std::function<void()> beep)
{
    auto launchers = std::make_shared<Launchers>(WorkspaceCommandContext::fromSystem(bundledToolPath));
    const QString selection = Paths::join(paths.kestrowDir(), QStringLiteral("workspace-environments.json"));
    auto knownRoots = std::make_shared<WorkspaceKnownRootsStore>(paths);
    StatusMenuWorkspaces menu;
    // The settings, the known roots and the vault's inputs are read anew on each call, so the menu
    // shows the state at the time it asks.
    menu.load = [defaults, vaultInputs = std::move(vaultInputs), selection,
                 knownRoots](const QStringList& projectDirectories) {
        // Roots are joined in a fixed order: project directories, pinned roots, known roots. A
        // folder found in two of these sources is in the list twice at this point.
        QStringList roots = projectDirectories;
        // Pinned roots that were never stored are read as an empty JSON list.
        roots += WorkspaceRootList::decode(
            defaults->optionalString(WorkspaceKnownRoots::kPinnedRootsKey).value_or(QStringLiteral("[]")));
        roots += WorkspaceKnownRoots::load(*defaults, knownRoots.get());
        // `vaultInputs` may be empty; the summaries are then checked against no folders and an
        // empty index.
        const WorkspaceCenterViewModel::VaultInputs inputs =
            vaultInputs ? vaultInputs() : WorkspaceCenterViewModel::VaultInputs{};
        const WorkspaceCenterSummary::Context context{inputs.folders, inputs.index, selection};
        DeveloperControlCenterWorkspaces workspaces;
        workspaces.ready =
            DeveloperControlCenterMenu::readyWorkspaces(loadWorkspaceSummaries(roots, {}, context, nullptr));
        workspaces.preferredTerminal = defaults->stringValue(QStringLiteral("workspacePreferredTerminal"));
        workspaces.preferredAgentTool = defaults->stringValue(QStringLiteral("workspacePreferredAgenticTool"));
        return workspaces;
    };
    menu.act = [defaults, launch = launchWith(launchers), selection, beep = std::move(beep)](
                   DeveloperControlCenterAction action, const DeveloperControlCenterWorkspaceTarget& target) {
        using Kind = WorkspaceCenterViewModel::LaunchRequest::Kind;
        // The launcher's status line is dropped, so the caller of `act` does not learn how a
        // launch went.
        const auto ignore = [](const QString&) {};
        switch (action) {
        case DeveloperControlCenterAction::openWorkspaceTerminal:
            // The choice is stored before the launch, so it is kept whatever the launch comes to.
            defaults->setValue(QStringLiteral("workspacePreferredTerminal"), target.terminal);
            // The request is filled by position: kind, folder, terminal, tool, guarded. The tool
            // is left empty, as a terminal launch does not use it.
            launch({Kind::terminal, target.rootPath, target.terminal, {}, target.guardedTerminal}, ignore);
            return;
        case DeveloperControlCenterAction::openWorkspaceAgentTool:
            defaults->setValue(QStringLiteral("workspacePreferredAgenticTool"), target.agentTool);
            launch({Kind::agentTool, target.rootPath, target.terminal, target.agentTool, false}, ignore);
            return;
        case DeveloperControlCenterAction::copyWorkspaceAgentToolCommand:
            // Copying a command leaves the stored terminal and tool choices as they were.
            launch({Kind::copyAgentToolCommand, target.rootPath, target.terminal, target.agentTool, false}, ignore);
            return;
        case DeveloperControlCenterAction::selectWorkspaceEnvironment:
            // A selection that cannot be stored must not throw into the menu. The beep is the only
            // sign of it, and there is none when `beep` is empty.
            try {
                WorkspaceEnvironmentSelectionStore::setActiveEnvironment(selection, target.rootPath,
                                                                         target.environment);
            } catch (const std::exception&) {
                if (beep)
                    beep();
            }
            return;
        default:
            return;
        }
    };
    return menu;
}

} // namespace kestrow
