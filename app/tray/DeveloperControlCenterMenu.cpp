/*
 * Builds the status menu as plain data, a list of entries with title, symbol, action, payload and
 * submenu. The build goes from top to bottom: the CLI status, one submenu for each kind of
 * activity in the snapshot, the workspace submenu, then the commands. Workspace entries are nested
 * by workspace, and their leaves carry a complete target, so the handler of an action can work
 * from the entry alone. Nothing is kept between calls; the result depends on the arguments and on
 * the fixed lists of terminals and tools.
 */
#include "app/tray/DeveloperControlCenterMenu.h"

#include "workspace/WorkspaceAgenticToolPreference.h"
#include "workspace/WorkspaceTerminalPreference.h"

#include <QFileInfo>

namespace kestrow {

namespace {

using Entry = DeveloperControlCenterMenuEntry;
using Action = DeveloperControlCenterAction;

// Row details, command details and the load error all pass through here, so one limit governs how
// wide the menu grows.
QString shortDetail(const QString& text)
{
    return DeveloperControlCenterSnapshot::shortened(text, DeveloperControlCenterMenu::kDetailLimit);
}

Entry info(const QString& title, const QString& symbol)
{
    // These initialisers are positional and follow the member order of
    // DeveloperControlCenterMenuEntry. Adding or moving a member there means going through each
    // such list in this file, as well as separator() in the header.
    return Entry{Entry::Kind::item, title, symbol, Action::none, false, {}, {}, {}, {}, false};
}

Entry action(const QString& title, const QString& symbol, Action what, bool enabled = true)
{
    return Entry{Entry::Kind::item, title, symbol, what, enabled, {}, {}, {}, {}, false};
}

Entry section(const QString& title, const QString& symbol, QList<Entry> entries, const QString& emptyText)
{
    // An empty list gets one disabled placeholder row, so the submenu always has something to show
    // and its parent can stay enabled.
    if (entries.isEmpty()) {
        entries << info(emptyText, symbol);
    }
    return Entry{Entry::Kind::item, title, symbol, Action::none, true, {}, {}, std::move(entries), {}, false};
}

// Unlike info entries these rows are enabled, although they carry no action: choosing one does
// nothing.
QList<Entry> labelRows(const QList<DeveloperControlCenterRow>& rows, const QString& symbol)
{
    QList<Entry> entries;
    for (const DeveloperControlCenterRow& row : rows) {
        entries << Entry{Entry::Kind::item,
                         DeveloperControlCenterMenu::rowText(row),
                         symbol,
                         Action::none,
                         true,
                         {},
                         {},
                         {},
                         {},
                         false};
    }
    return entries;
}

const QString kAgentSymbol = QStringLiteral("wand.and.stars");

// Three cases: automatic shares the agent symbol, copying the command has the copy symbol, and
// every other choice looks like a terminal.
QString terminalSymbol(WorkspaceTerminalPreference terminal)
{
    if (terminal == WorkspaceTerminalPreference::automatic)
        return kAgentSymbol;
    return terminal == WorkspaceTerminalPreference::copyCommandOnly ? QStringLiteral("doc.on.doc")
                                                                    : QStringLiteral("terminal");
}

QString toolSymbol(WorkspaceAgenticToolPreference tool)
{
    return tool.isEditor() ? QStringLiteral("square.grid.2x2.fill") : kAgentSymbol;
}

// Extends a plain action entry with the target it acts on. The checked flag is for entries that
// are one choice out of several, such as the environments.
Entry workspaceAction(const QString& title, const QString& symbol, Action what,
                      DeveloperControlCenterWorkspaceTarget target, bool checked = false)
{
    Entry entry = action(title, symbol, what);
    entry.workspace = std::move(target);
    entry.checked = checked;
    return entry;
}

// Differs from section in that it adds no placeholder, so an empty list would give an entry
// without a submenu.
Entry submenuOf(const QString& title, const QString& symbol, QList<Entry> entries, const QString& toolTip = {})
{
    Entry entry{Entry::Kind::item, title, symbol, Action::none, true, {}, {}, std::move(entries), {}, false};
    // The tool tip stays unset instead of holding an empty string, because the entry's operator==
    // tells the two apart.
    if (!toolTip.isEmpty())
        entry.toolTip = toolTip;
    return entry;
}

QList<Entry> environmentEntries(const WorkspaceCenterSummary& summary)
{
    const std::optional<QString>& active = summary.activeEnvironment;
    QList<Entry> entries;
    // The workspace may name an environment that is no longer in its list. With "qa" active and
    // "dev" and "prod" available, the submenu reads "qa - unavailable" (disabled), a separator,
    // the default, a separator, "dev", "prod", and nothing is checked.
    if (active && !summary.availableEnvironments.contains(*active)) {
        entries << info(DeveloperControlCenterMenu::shortName(*active) + QStringLiteral(" - unavailable"),
                        QStringLiteral("exclamationmark.triangle"));
        entries.last().enabled = false;
        entries << Entry::separator();
    }
    // A target without an environment stands for the default one, which is checked exactly when
    // the summary names no active environment.
    entries << workspaceAction(QStringLiteral("Default environment"), QStringLiteral("person.2"),
                               Action::selectWorkspaceEnvironment, {summary.rootPath, {}, {}, false, std::nullopt},
                               !active.has_value());
    // Added only when names follow, so the submenu does not end in a separator.
    if (!summary.availableEnvironments.isEmpty())
        entries << Entry::separator();
    for (const QString& name : summary.availableEnvironments) {
        // Two long names can shorten to the same title. The target therefore carries the full
        // name, and the tool tip shows it; comparing with active also uses the full name and is
        // false when none is set.
        Entry entry = workspaceAction(DeveloperControlCenterMenu::shortName(name), QStringLiteral("shippingbox"),
                                      Action::selectWorkspaceEnvironment, {summary.rootPath, {}, {}, false, name},
                                      active == name);
        entry.toolTip = name;
        entries << entry;
    }
    return entries;
}

// The two direct entries use the stored terminal and tool passed in, while the submenus below them
// offer every available choice for the same workspace.
QList<Entry> workspaceEntries(const WorkspaceCenterSummary& summary, WorkspaceTerminalPreference terminal,
                              WorkspaceAgenticToolPreference tool)
{
    const QString root = summary.rootPath;
    // The guard setting travels only in targets that open a terminal; the tool and copy entries
    // pass false.
    const bool guarded = summary.guardAutoTabsEnabled;
    const QString environment = summary.activeEnvironment.value_or(QStringLiteral("Default environment"));
    QList<Entry> entries;
    entries << submenuOf(QStringLiteral("Environment: ") + DeveloperControlCenterMenu::shortName(environment),
                         QStringLiteral("shippingbox"), environmentEntries(summary), environment);
    entries << Entry::separator();
    entries << workspaceAction(QStringLiteral("Open Terminal"), QStringLiteral("terminal"),
                               Action::openWorkspaceTerminal, {root, terminal.rawValue(), {}, guarded, std::nullopt});
    // A tool target carries the terminal's raw value as well as the tool's, so the handler gets
    // both choices. Terminal targets leave the tool empty.
    entries << workspaceAction(QStringLiteral("Open ") + tool.displayName(), toolSymbol(tool),
                               Action::openWorkspaceAgentTool,
                               {root, terminal.rawValue(), tool.rawValue(), false, std::nullopt});
    entries << Entry::separator();
    QList<Entry> terminals;
    for (const WorkspaceTerminalPreference choice : WorkspaceTerminalPreference::allCases())
        terminals << workspaceAction(choice.displayName(), terminalSymbol(choice), Action::openWorkspaceTerminal,
                                     {root, choice.rawValue(), {}, guarded, std::nullopt});
    entries << submenuOf(QStringLiteral("Terminal"), QStringLiteral("terminal"), terminals);
    QList<Entry> tools;
    QList<Entry> copies;
    // One pass fills both lists, which keeps the open and copy submenus in the same order with the
    // same tools.
    for (const WorkspaceAgenticToolPreference choice : WorkspaceAgenticToolPreference::allCases()) {
        tools << workspaceAction(choice.displayName(), toolSymbol(choice), Action::openWorkspaceAgentTool,
                                 {root, terminal.rawValue(), choice.rawValue(), false, std::nullopt});
        copies << workspaceAction(QStringLiteral("Copy ") + choice.displayName(), QStringLiteral("doc.on.doc"),
                                  Action::copyWorkspaceAgentToolCommand,
                                  {root, terminal.rawValue(), choice.rawValue(), false, std::nullopt});
    }
    entries << submenuOf(QStringLiteral("Agent Tools"), kAgentSymbol, tools);
    entries << submenuOf(QStringLiteral("Copy Launch Command"), QStringLiteral("doc.on.doc"), copies);
    return entries;
}

} // namespace

QString DeveloperControlCenterMenu::shortName(const QString& name)
{
    // The size is counted in UTF-16 units. A name of 30 is returned as it is; one of 31 becomes 27
    // + 3 = 30, so the result never exceeds the limit.
    return name.size() > 30 ? name.left(27) + QStringLiteral("...") : name;
}

QList<WorkspaceCenterSummary> DeveloperControlCenterMenu::readyWorkspaces(const QList<WorkspaceCenterSummary>& summaries)
{
    QList<WorkspaceCenterSummary> ready;
    for (const WorkspaceCenterSummary& summary : summaries) {
        // Zero is the one health state let through; a workspace in another state is left out of
        // the list altogether.
        if (summary.healthState() == 0)
            ready.append(summary);
    }
    return ready;
}

Entry DeveloperControlCenterMenu::openWorkspaceMenu(const DeveloperControlCenterWorkspaces& workspaces)
{
    // The status menu's own default tool is Codex; an unknown stored value reads as it too.
    const WorkspaceTerminalPreference terminal = WorkspaceTerminalPreference::fromRawValue(workspaces.preferredTerminal)
                                                     .value_or(WorkspaceTerminalPreference::automatic);
    const WorkspaceAgenticToolPreference tool =
        WorkspaceAgenticToolPreference::fromRawValue(workspaces.preferredAgentTool)
            .value_or(WorkspaceAgenticToolPreference::codex);
    QList<Entry> entries;
    // The list is taken as given, with no second look at healthState, so callers pass it through
    // readyWorkspaces first. The root path as tool tip tells apart workspaces whose names are
    // alike or were shortened to the same title.
    for (const WorkspaceCenterSummary& summary : workspaces.ready)
        entries << submenuOf(shortName(summary.name), QStringLiteral("folder"),
                             workspaceEntries(summary, terminal, tool), summary.rootPath);
    return section(QStringLiteral("Open Workspace"), QStringLiteral("folder.badge.gearshape"), entries,
                   QStringLiteral("No ready workspaces"));
}

QString DeveloperControlCenterMenu::rowText(const DeveloperControlCenterRow& row)
{
    // Only the detail is shortened; a long title passes through whole.
    return row.title + QStringLiteral(" - ") + shortDetail(row.detail);
}

// Pages nest instead of following each other: each "Show More" holds the next page as its submenu.
// With 45 commands the top page has 20 and "Show More", the second again 20 and "Show More", and
// the third the last 5. Exactly 20 commands give no "Show More", and an empty list gives an empty
// page, which section then fills with its placeholder.
QList<Entry> DeveloperControlCenterMenu::recentCommandsPage(const QList<DeveloperControlCenterCommand>& commands)
{
    QList<Entry> page;
    for (const DeveloperControlCenterCommand& command : commands.mid(0, kCommandsPerPage)) {
        // The title shows a shortened detail, but the value to copy and the hover preview are
        // handed over uncut.
        page << Entry{Entry::Kind::item,
                      command.title + QStringLiteral(" - ") + shortDetail(command.detail),
                      QStringLiteral("terminal"),
                      Action::copyValue,
                      true,
                      command.copyValue,
                      command.hoverPreview,
                      {},
                      {},
                      false};
    }
    if (commands.size() > kCommandsPerPage) {
        page << Entry{Entry::Kind::item,
                      QStringLiteral("Show More"),
                      QStringLiteral("chevron.down.circle"),
                      Action::none,
                      true,
                      {},
                      {},
                      recentCommandsPage(commands.mid(kCommandsPerPage)),
                      {},
                      false};
    }
    return page;
}

QList<Entry> DeveloperControlCenterMenu::build(const DeveloperControlCenterSnapshot& snapshot,
                                               const std::optional<QString>& loadError,
                                               const DeveloperControlCenterWorkspaces& workspaces)
{
    const bool active = snapshot.isCliAccessEnabled;
    QList<Entry> menu;
    menu << info(active ? QStringLiteral("CLI Access Active") : QStringLiteral("CLI Access Paused"),
                 active ? QStringLiteral("checkmark.shield") : QStringLiteral("pause.circle"));
    // A load error adds a row and replaces nothing: the sections below are still built from
    // whatever the snapshot holds.
    if (loadError) {
        menu << info(shortDetail(*loadError), QStringLiteral("exclamationmark.triangle"));
    }
    menu << Entry::separator();

    menu << section(QStringLiteral("Active terminal sessions"), QStringLiteral("terminal"),
                    labelRows(snapshot.terminalSessions, QStringLiteral("terminal")),
                    QStringLiteral("No active terminal sessions"));
    menu << section(QStringLiteral("Active agent grants"), QStringLiteral("cpu"),
                    labelRows(snapshot.agentGrants, QStringLiteral("cpu")), QStringLiteral("No active agent grants"));
    menu << section(QStringLiteral("Active SSH signing approvals"), QStringLiteral("key"),
                    labelRows(snapshot.sshSigningApprovals, QStringLiteral("key")),
                    QStringLiteral("No active SSH approvals"));

    QList<Entry> access;
    for (const DeveloperControlCenterRow& row : snapshot.recentSecretAccess) {
        // These rows look like the label rows but can be chosen, since they carry the row's copy
        // value along with the copy action.
        access << Entry{Entry::Kind::item,
                        rowText(row),
                        QStringLiteral("clock"),
                        Action::copyValue,
                        true,
                        row.copyValue,
                        {},
                        {},
                        {},
                        false};
    }
    menu << section(QStringLiteral("Recent secret access"), QStringLiteral("clock"), access,
                    QStringLiteral("No recent secret access"));
    menu << section(QStringLiteral("Recent Kestrow commands"), QStringLiteral("terminal"),
                    recentCommandsPage(snapshot.recentKestrowCommands), QStringLiteral("No recent Kestrow commands"));

    QList<Entry> directories;
    for (const DeveloperControlCenterProjectEnvironment& environment : snapshot.projectEnvironments) {
        // The last path component comes first so that it survives the shortening of the path:
        // "/home/user/app" starts with "app - ".
        directories << info(QFileInfo(environment.path).fileName() + QStringLiteral(" - ") +
                                shortDetail(environment.path),
                            QStringLiteral("folder"));
    }
    menu << section(QStringLiteral("Active project directories"), QStringLiteral("folder"), directories,
                    QStringLiteral("No active project directories"));
    menu << Entry::separator();

    menu << openWorkspaceMenu(workspaces);
    menu << action(QStringLiteral("Open Access Center"), QStringLiteral("person.crop.circle.badge.checkmark"),
                   Action::openAccessCenter);
    // Title and symbol name what choosing the entry will bring about, the opposite of the status
    // line at the top; the action is the same toggle both ways.
    menu << action(active ? QStringLiteral("Pause CLI Access") : QStringLiteral("Resume CLI Access"),
                   active ? QStringLiteral("pause.circle") : QStringLiteral("play.circle"), Action::toggleCliAccess);
    menu << action(QStringLiteral("Store Clipboard in Kestrow..."), QStringLiteral("square.and.arrow.down"),
                   Action::storeClipboard);
    // Only the three lists of live access count here. Recent secret access and recent commands are
    // history, so they alone leave "Revoke All" disabled.
    const bool anythingToRevoke = !snapshot.terminalSessions.isEmpty() || !snapshot.agentGrants.isEmpty() ||
                                  !snapshot.sshSigningApprovals.isEmpty();
    menu << action(QStringLiteral("Revoke All"), QStringLiteral("xmark.circle.fill"), Action::revokeAll,
                   anythingToRevoke);
    menu << action(QStringLiteral("Refresh"), QStringLiteral("arrow.clockwise"), Action::refresh);
    return menu;
}

} // namespace kestrow
