// The section's composition: its parts made over the services and kept in step, what a refresh
// brings applied, the rows drawn, and the menus, defaults, launches and paging forwarded. What a
// row's actions change is in WorkspaceCenterActions.cpp beside it.
#include "AuthenticatorUI/workspaces/WorkspaceCenterViewModel.h"

#include "AuthenticatorUI/workspaces/WorkspaceCenterRows.h"
#include "AuthenticatorUI/workspaces/WorkspaceCenterTexts.h"
#include "AuthenticatorUI/workspaces/internal/WorkspaceCenterSupport.h"
#include "workspace/WorkspaceTerminalLauncher.h"

#include <QPointer>

namespace kestrow {

namespace Texts = WorkspaceCenterTexts;
namespace Support = WorkspaceCenterSupport;

// Coordinates the section around one pattern: a method changes the part that holds the state, then
// calls tell() with the groups that change may have moved. tell() rebuilds the rows when they are
// concerned and sends the property signals, so state must be changed before tell() is called.
// Refresh outcomes arrive through applyRefresh, console results through consoleRunFinished, and
// launch results through a callback that ends in setStatus. The parts are constructed in the order
// the header declares them, which puts m_services first, because the others are built from it
// after the parameter has been moved away.
WorkspaceCenterViewModel::WorkspaceCenterViewModel(Services services, QObject* parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_list(m_services.defaults, m_services.knownRootsStore),
      m_defaults(m_services.defaults),
      m_share(m_services.exportWorkspaceFolder),
      m_consoles(m_services.startCommand),
      m_refresh(
          m_services,
          [this] {
              // Read from the list at each call, so a refresh works with the roots as they are
              // then, not as they were at construction.
              return WorkspaceCenterRefresh::Roots{m_list.pinnedRoots(), m_list.knownRoots(), m_list.selectedRoot()};
          },
          [this](const WorkspaceCenterRefresh::Outcome& outcome) { applyRefresh(outcome); })
{
    connect(&m_refresh, &WorkspaceCenterRefresh::refreshingChanged, this, &WorkspaceCenterViewModel::refreshingChanged);
    connect(&m_refresh, &WorkspaceCenterRefresh::finished, this, &WorkspaceCenterViewModel::refreshFinished);
    // A console's output and running state are part of its row, so a console change is told as a
    // row change.
    connect(&m_consoles, &WorkspaceCenterConsoles::changed, this, [this] { tell(RowsGroup); });
    connect(&m_consoles, &WorkspaceCenterConsoles::statusMessage, this,
            [this](const QString& message) { setStatus(message); });
    connect(&m_consoles, &WorkspaceCenterConsoles::runFinished, this, &WorkspaceCenterViewModel::consoleRunFinished);
    connect(&m_share, &WorkspaceCenterShare::changed, this, [this] { tell(ShareGroup); });
    // Done last because m_notifier is declared before the list, menus and other parts the property
    // getters read; only here do all of them exist.
    m_notifier.reset();
}

WorkspaceCenterViewModel::~WorkspaceCenterViewModel() = default;

// Collects the property names of the groups set in the bit mask, brings the row model up to date,
// then lets the notifier signal. RowsGroup | MenusGroup is 2 | 4 = 6, for example, and gathers the
// names of both groups.
void WorkspaceCenterViewModel::tell(unsigned groups)
{
    // The names must match the Q_PROPERTY names in the header. "rows" is absent because
    // rowsChanged is emitted by hand below, and selectedFolderMenuOpen stands in two groups
    // because it depends on both the list and the menus.
    static const std::pair<Group, QByteArrayList> members[] = {
        {MessagesGroup, {"statusMessage", "loadError"}},
        {RowsGroup,
         {"totalCount", "showsFooter", "footerText", "showsEmptyState", "showsSelectedFolderCard", "selectedFolderPath",
          "selectedFolderMenuOpen"}},
        {MenusGroup,
         {"selectedFolderMenuOpen", "defaultsMenuOpen", "terminalOptionsExpanded", "agentToolsExpanded",
          "copyLaunchCommandsExpanded"}},
        {DefaultsGroup,
         {"terminalChoices", "defaultTerminalChoices", "agentToolChoices", "defaultsAccessibleValue",
          "openMenuAccessibleValue", "defaultAgentToolTitle"}},
        {DeletionGroup, {"deleteDialogOpen", "deleteDialogMessage", "deleteRestoreWarning", "deletePreviewLoading"}},
        {ShareGroup, {"shareSheet", "shareError"}},
    };
    QByteArrayList among;
    for (const auto& [group, names] : members)
        if (groups & group)
            among.append(names);
    // The && keeps rows() from being built at all when RowsGroup is not set. The model is updated
    // before any signal goes out, so a handler that reads it already finds the new rows.
    const bool rowsMoved = (groups & RowsGroup) && m_rowModel.update(rows());
    m_notifier.notify(among);
    if (rowsMoved)
        emit rowsChanged();
}

void WorkspaceCenterViewModel::setActive(bool active)
{
    // Without this check, setting the same value again would request another refresh or cancel the
    // share a second time.
    if (m_active == active)
        return;
    m_active = active;
    m_refresh.setTimerActive(active);
    if (active) {
        refresh(true);
    } else {
        // The section goes when the window locks: nothing typed or prepared stays behind it. A
        // reply not sent is dropped and a bundle not saved is wiped.
        m_consoles.clearInputs();
        m_share.cancel();
        // The cleared inputs are part of the row data, so the row model keeps the old text until
        // it is rebuilt here.
        tell(RowsGroup);
    }
    emit activeChanged();
}

// Passing nullopt clears the line, which the getter then returns as an empty string.
void WorkspaceCenterViewModel::setStatus(std::optional<QString> status)
{
    m_statusMessage = std::move(status);
    tell(MessagesGroup);
}

void WorkspaceCenterViewModel::setLoadError(std::optional<QString> error)
{
    if (m_loadError == error)
        return;
    m_loadError = std::move(error);
    tell(MessagesGroup);
}

// A failed refresh has no snapshot: it only sets the error and leaves the list untouched, so the
// rows from the last good refresh stay on screen. A good one replaces the list and clears the
// error.
void WorkspaceCenterViewModel::applyRefresh(const WorkspaceCenterRefresh::Outcome& outcome)
{
    if (!outcome.snapshot) {
        setLoadError(
            Support::actionFailureMessage(QStringLiteral("Could not refresh workspace state."), outcome.error,
                                          QStringLiteral("If .kestrow/workspace.json was edited by hand, fix it or run "
                                                         "Setup again for the affected workspace.")));
        return;
    }
    m_list.apply(*outcome.snapshot, outcome.knownRoots);
    setLoadError(std::nullopt);
    tell(RowsGroup);
}

// Builds the visible rows afresh from the list, menus and consoles, and changes nothing itself.
// tell() compares the result with the model to learn whether anything moved.
QVariantList WorkspaceCenterViewModel::rows() const
{
    QVariantList rows;
    const QList<WorkspaceCenterSummary> list = m_list.displayed();
    const QStringList pinned = m_list.pinnedRoots();
    // Read once, so the time-dependent status of all rows is worked out against the same moment.
    const QDateTime now = m_services.clock();
    // With 3 workspaces and a visible count of 10 this gives 3, which keeps the index below inside
    // the list.
    const int shown = std::min<int>(int(list.size()), m_list.visibleCount());
    for (int i = 0; i < shown; ++i) {
        const WorkspaceCenterSummary& s = list[i];
        WorkspaceCenterRows::RowState state;
        state.expanded = m_menus.isExpanded(s.rootPath);
        state.pinned = pinned.contains(s.rootPath);
        state.commandRunning = m_consoles.isRunning(s.rootPath);
        state.openMenuOpen = m_menus.isOpenMenuOpen(s.rootPath);
        state.environmentMenuOpen = m_menus.isEnvironmentMenuOpen(s.rootPath);
        state.moreMenuOpen = m_menus.isMoreMenuOpen(s.rootPath);
        state.autoGuard = m_list.guardAutoTabsEnabled(s);
        state.visibleEnvironmentEntries = m_list.visibleEnvironmentEntryCount(s.rootPath);
        state.agentic = m_list.agenticStatusFor(s.rootPath, now);
        // Looked up by the summary's folder, unlike the other per-row state here, which goes by
        // root path.
        state.linkError = m_list.linkError(s.folder);
        state.console = m_consoles.consoleMap(s.rootPath);
        rows.append(WorkspaceCenterRows::row(s, state));
    }
    return rows;
}

bool WorkspaceCenterViewModel::selectedFolderMenuOpen() const
{
    const std::optional<QString> selected = m_list.selectedRoot();
    // The card and a row can share a root, so an open menu counts as the card's only while the
    // card is shown. The selected root is tested before it is dereferenced.
    return m_list.showsSelectedFolderCard() && selected && m_menus.isOpenMenuOpen(*selected);
}

// The match is exact: title, argument order and status must all fit. A Delete that exits with 1,
// or a reset run under another title, takes the refresh branch and the workspace stays listed.
void WorkspaceCenterViewModel::consoleRunFinished(const QString& rootPath, const QString& title,
                                                  const QStringList& arguments, int status)
{
    // Only the confirmed Delete's reset takes the workspace off the list, and only when it worked.
    if (status == 0 && title == Texts::kDeleteTitle &&
        arguments == QStringList{QStringLiteral("reset"), QStringLiteral("--yes")})
        removeDeletedWorkspace(rootPath);
    else
        refresh(true);
}

// ---- Paging ------------------------------------------------------------------------------------

void WorkspaceCenterViewModel::showMoreWorkspaces()
{
    // Only the visible count changes; the rows are rebuilt from the summaries already loaded, with
    // no refresh.
    m_list.showMore();
    tell(RowsGroup);
}

void WorkspaceCenterViewModel::showAllWorkspaces()
{
    m_list.showAll();
    tell(RowsGroup);
}

void WorkspaceCenterViewModel::showMoreEnvironmentEntries(const QString& rootPath, int total)
{
    m_list.showMoreEnvironmentEntries(rootPath, total);
    tell(RowsGroup);
}

void WorkspaceCenterViewModel::showAllEnvironmentEntries(const QString& rootPath, int total)
{
    m_list.showAllEnvironmentEntries(rootPath, total);
    tell(RowsGroup);
}

// ---- Menus -------------------------------------------------------------------------------------

void WorkspaceCenterViewModel::toggleExpansion(const QString& rootPath)
{
    m_menus.toggleExpansion(rootPath);
    tell(RowsGroup);
}

// Tells both groups because the same root may be the selected folder, whose card shows this menu
// through selectedFolderMenuOpen.
void WorkspaceCenterViewModel::presentOpenMenu(const QString& rootPath)
{
    m_menus.presentOpenMenu(rootPath);
    tell(RowsGroup | MenusGroup);
}

void WorkspaceCenterViewModel::presentEnvironmentMenu(const QString& rootPath)
{
    m_menus.presentEnvironmentMenu(rootPath);
    tell(RowsGroup);
}

void WorkspaceCenterViewModel::presentMoreMenu(const QString& rootPath)
{
    m_menus.presentMoreMenu(rootPath);
    tell(RowsGroup);
}

void WorkspaceCenterViewModel::dismissOpenMenu(const QString& rootPath)
{
    // A late close is ignored: if the menu has since moved from root A to root B, the dismissal
    // for A returns false and B's menu stays open.
    if (!m_menus.dismissOpenMenu(rootPath))
        return;
    tell(RowsGroup | MenusGroup);
}

void WorkspaceCenterViewModel::dismissEnvironmentMenu(const QString& rootPath)
{
    if (m_menus.dismissEnvironmentMenu(rootPath))
        tell(RowsGroup);
}

void WorkspaceCenterViewModel::dismissMoreMenu(const QString& rootPath)
{
    if (m_menus.dismissMoreMenu(rootPath))
        tell(RowsGroup);
}

void WorkspaceCenterViewModel::setDefaultsMenuOpen(bool open)
{
    if (m_menus.setDefaultsMenuOpen(open))
        tell(MenusGroup);
}

void WorkspaceCenterViewModel::setTerminalOptionsExpanded(bool expanded)
{
    m_menus.setTerminalOptionsExpanded(expanded);
    tell(MenusGroup);
}

void WorkspaceCenterViewModel::setAgentToolsExpanded(bool expanded)
{
    m_menus.setAgentToolsExpanded(expanded);
    tell(MenusGroup);
}

void WorkspaceCenterViewModel::setCopyLaunchCommandsExpanded(bool expanded)
{
    m_menus.setCopyLaunchCommandsExpanded(expanded);
    tell(MenusGroup);
}

// ---- Defaults and launches ---------------------------------------------------------------------

void WorkspaceCenterViewModel::setDefaultTerminal(const QString& raw)
{
    setDefaultsMenuOpen(false);
    m_defaults.setTerminal(raw);
    setStatus(QStringLiteral("Default terminal: ") + Texts::terminalTitle(raw) + QLatin1Char('.'));
    // setStatus tells only the messages, so the choices and titles that follow the new default
    // need their own call, made after m_defaults has stored it.
    tell(DefaultsGroup);
}

void WorkspaceCenterViewModel::setDefaultAgentTool(const QString& raw)
{
    setDefaultsMenuOpen(false);
    m_defaults.setAgentTool(raw);
    setStatus(QStringLiteral("Default agent tool: ") + Texts::agentToolTitle(raw) + QLatin1Char('.'));
    tell(DefaultsGroup);
}

// Shared end of the launch methods. The menu closes first, whether or not a launch service is set;
// the status line changes only when the service calls back.
void WorkspaceCenterViewModel::launch(const LaunchRequest& request, const std::optional<QString>& environmentName)
{
    m_menus.closeOpenMenu();
    tell(RowsGroup | MenusGroup);
    if (!m_services.launch)
        return;
    // The callback may come after this object is gone. The QPointer is null by then and the status
    // is dropped. The environment name is captured by value because the parameter is a reference
    // that may not outlive this call.
    QPointer<WorkspaceCenterViewModel> self(this);
    m_services.launch(request, [self, environmentName](const QString& status) {
        if (!self)
            return;
        self->setStatus(appendSelectedEnvironmentNote(status, environmentName));
    });
}

// A root without a summary is still launched, but unguarded and without an environment name. A
// summary with no active environment is reported as "Default environment".
void WorkspaceCenterViewModel::launchTerminal(const QString& rootPath, const QString& terminal)
{
    const std::optional<WorkspaceCenterSummary> summary = m_list.summaryFor(rootPath);
    LaunchRequest request;
    request.kind = LaunchRequest::Kind::terminal;
    request.rootPath = rootPath;
    request.terminal = terminal;
    request.guarded = summary && m_list.guardAutoTabsEnabled(*summary);
    launch(request, summary ? std::optional<QString>(summary->activeEnvironment.value_or(Texts::kDefaultEnvironment))
                            : std::nullopt);
}

// The tool runs in the default terminal. Unlike launchTerminal, this leaves the request's guarded
// field at its initial value.
void WorkspaceCenterViewModel::launchAgentTool(const QString& rootPath, const QString& tool)
{
    const std::optional<WorkspaceCenterSummary> summary = m_list.summaryFor(rootPath);
    LaunchRequest request;
    request.kind = LaunchRequest::Kind::agentTool;
    request.rootPath = rootPath;
    request.terminal = defaultTerminal();
    request.agentTool = tool;
    launch(request, summary ? std::optional<QString>(summary->activeEnvironment.value_or(Texts::kDefaultEnvironment))
                            : std::nullopt);
}

void WorkspaceCenterViewModel::copyLaunchCommand(const QString& rootPath, const QString& tool)
{
    LaunchRequest request;
    request.kind = LaunchRequest::Kind::copyAgentToolCommand;
    request.rootPath = rootPath;
    request.terminal = defaultTerminal();
    request.agentTool = tool;
    // No environment name is passed, so the summary is not looked up here.
    launch(request, std::nullopt);
}

} // namespace kestrow
