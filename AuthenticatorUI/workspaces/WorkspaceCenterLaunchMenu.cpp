// The launch and More-actions menus, the defaults menu with its terminal and agent tool choices,
// and the launches they start.
#include "AuthenticatorUI/workspaces/WorkspaceCenterViewModel.h"

#include "AuthenticatorUI/workspaces/WorkspaceCenterTexts.h"
#include "platform/SettingsStore.h"
#include "workspace/WorkspaceTerminalLauncher.h"

#include <QPointer>

namespace kestrow {

namespace Texts = WorkspaceCenterTexts;

namespace {

// These keys are shared by the getters and setters below, so renaming one makes a choice saved
// earlier unreachable.
const QString kPreferredTerminalKey = QStringLiteral("workspacePreferredTerminal");
const QString kPreferredAgentToolKey = QStringLiteral("workspacePreferredAgenticTool");

// Builds one map per choice, in the given order. With markCurrent set, the row whose raw equals
// current gets isCurrent and has its own symbol replaced by the checkmark; without it, current has
// no effect and the rows keep their own symbols.
QVariantList choiceRows(const QList<Texts::Choice>& choices, const QString& current, bool markCurrent)
{
    QVariantList rows;
    for (const Texts::Choice& choice : choices) {
        const bool isCurrent = markCurrent && choice.raw == current;
        rows.append(QVariantMap{{QStringLiteral("raw"), choice.raw},
                                {QStringLiteral("title"), choice.title},
                                {QStringLiteral("symbol"), isCurrent ? QStringLiteral("checkmark") : choice.symbol},
                                {QStringLiteral("isCurrent"), isCurrent}});
    }
    return rows;
}

} // namespace

// Clears the three row menu keys without a signal, so the present methods can set the new key
// first and then tell the view.
void WorkspaceCenterViewModel::closeMenus()
{
    m_openMenuRoot.reset();
    m_environmentMenuRoot.reset();
    m_moreMenuRoot.reset();
}

void WorkspaceCenterViewModel::toggleExpansion(const QString& rootPath)
{
    // A single key holds the expanded row, so expanding another row folds the first: with A
    // expanded, toggling B leaves B, and toggling B again leaves none.
    if (m_expandedRoot == rootPath)
        m_expandedRoot.reset();
    else
        m_expandedRoot = rootPath;
    emit rowsChanged();
}

void WorkspaceCenterViewModel::presentOpenMenu(const QString& rootPath)
{
    closeMenus();
    // The three group flags belong to the launch menu and not to a root, so groups unfolded for
    // one workspace would still be unfolded for the next without this reset.
    m_terminalOptionsExpanded = m_agentToolsExpanded = m_copyLaunchCommandsExpanded = false;
    m_openMenuRoot = rootPath;
    // Both signals follow the last change, so a directly connected slot reads the new root and the
    // folded groups together.
    emit menusChanged();
    emit rowsChanged();
}

void WorkspaceCenterViewModel::presentEnvironmentMenu(const QString& rootPath)
{
    closeMenus();
    m_environmentMenuRoot = rootPath;
    emit rowsChanged();
}

void WorkspaceCenterViewModel::presentMoreMenu(const QString& rootPath)
{
    closeMenus();
    m_moreMenuRoot = rootPath;
    emit rowsChanged();
}

void WorkspaceCenterViewModel::dismissOpenMenu(const QString& rootPath)
{
    // A popup may report its close late. If A's menu was replaced by B's, the key holds B and A's
    // call must leave it alone; a second close of the same menu finds the key empty and also stops
    // here.
    if (m_openMenuRoot != rootPath)
        return;
    m_openMenuRoot.reset();
    emit menusChanged();
    emit rowsChanged();
}

void WorkspaceCenterViewModel::dismissEnvironmentMenu(const QString& rootPath)
{
    if (m_environmentMenuRoot != rootPath)
        return;
    m_environmentMenuRoot.reset();
    emit rowsChanged();
}

void WorkspaceCenterViewModel::dismissMoreMenu(const QString& rootPath)
{
    if (m_moreMenuRoot != rootPath)
        return;
    m_moreMenuRoot.reset();
    emit rowsChanged();
}

void WorkspaceCenterViewModel::setDefaultsMenuOpen(bool open)
{
    // The two default setters call this with false whether or not the menu is open, and this test
    // keeps a closed menu from signalling again.
    if (m_defaultsMenuOpen == open)
        return;
    m_defaultsMenuOpen = open;
    emit menusChanged();
}

void WorkspaceCenterViewModel::setTerminalOptionsExpanded(bool expanded)
{
    m_terminalOptionsExpanded = expanded;
    emit menusChanged();
}

void WorkspaceCenterViewModel::setAgentToolsExpanded(bool expanded)
{
    m_agentToolsExpanded = expanded;
    emit menusChanged();
}

void WorkspaceCenterViewModel::setCopyLaunchCommandsExpanded(bool expanded)
{
    m_copyLaunchCommandsExpanded = expanded;
    emit menusChanged();
}

QString WorkspaceCenterViewModel::defaultTerminal() const
{
    // With no settings store a null string takes the same path as a stored value, so
    // Texts::storedDefaultTerminal settles what the default is in both cases.
    const QString raw = m_services.defaults ? m_services.defaults->stringValue(kPreferredTerminalKey) : QString();
    return Texts::storedDefaultTerminal(raw);
}

QString WorkspaceCenterViewModel::defaultAgentTool() const
{
    const QString raw = m_services.defaults ? m_services.defaults->stringValue(kPreferredAgentToolKey) : QString();
    return Texts::storedDefaultAgentTool(raw);
}

QVariantList WorkspaceCenterViewModel::terminalChoiceRows() const
{
    // The false turns marking off, so none of these rows carries a checkmark, unlike the defaults
    // menu's rows.
    return choiceRows(Texts::terminalChoices(), defaultTerminal(), false);
}

QVariantList WorkspaceCenterViewModel::defaultTerminalChoiceRows() const
{
    // The local list is trimmed by position: this relies on Texts::terminalChoices() being
    // non-empty and ending with the copy entry. A terminal added after that entry would be dropped
    // in its place.
    QList<Texts::Choice> choices = Texts::terminalChoices();
    choices.removeLast(); // "Copy command only" is never a default
    return choiceRows(choices, defaultTerminal(), true);
}

QVariantList WorkspaceCenterViewModel::agentToolChoiceRows() const
{
    return choiceRows(Texts::agentToolChoices(), defaultAgentTool(), true);
}

QString WorkspaceCenterViewModel::defaultsAccessibleValue() const
{
    return QStringLiteral("Default terminal ") + Texts::terminalTitle(defaultTerminal()) +
           QStringLiteral(", default agent tool ") + Texts::agentToolTitle(defaultAgentTool());
}

QString WorkspaceCenterViewModel::openMenuAccessibleValue() const
{
    return Texts::terminalTitle(defaultTerminal()) + QStringLiteral(", ") + Texts::agentToolTitle(defaultAgentTool());
}

QString WorkspaceCenterViewModel::defaultAgentToolTitle() const
{
    return Texts::agentToolTitle(defaultAgentTool());
}

void WorkspaceCenterViewModel::setDefaultTerminal(const QString& raw)
{
    // The order matters to listeners: the menu closes and the choice is stored before
    // defaultsChanged goes out, so a slot that reads defaultTerminal() again gets the new value.
    setDefaultsMenuOpen(false);
    if (m_services.defaults)
        m_services.defaults->setValue(kPreferredTerminalKey, raw);
    setStatus(QStringLiteral("Default terminal: ") + Texts::terminalTitle(raw) + QLatin1Char('.'));
    emit defaultsChanged();
}

void WorkspaceCenterViewModel::setDefaultAgentTool(const QString& raw)
{
    setDefaultsMenuOpen(false);
    if (m_services.defaults)
        m_services.defaults->setValue(kPreferredAgentToolKey, raw);
    setStatus(QStringLiteral("Default agent tool: ") + Texts::agentToolTitle(raw) + QLatin1Char('.'));
    emit defaultsChanged();
}

// ---- Launches ---------------------------------------------------------------------------------

void WorkspaceCenterViewModel::launch(LaunchRequest request, const std::optional<QString>& environmentName)
{
    // The launch menu closes before the service is looked at, so it goes away even when there is
    // no launch service to call.
    m_openMenuRoot.reset();
    emit menusChanged();
    emit rowsChanged();
    if (!m_services.launch)
        return;
    // The callback may run after this view model is gone. The QPointer is null by then and the
    // status is dropped, where a captured this would dangle.
    QPointer<WorkspaceCenterViewModel> self(this);
    m_services.launch(request, [self, environmentName](const QString& status) {
        if (!self)
            return;
        // The environment name was captured when the launch began, so the note matches that launch
        // even if another environment is selected before the status arrives.
        self->setStatus(appendSelectedEnvironmentNote(status, environmentName));
    });
}

void WorkspaceCenterViewModel::launchTerminal(const QString& rootPath, const QString& terminal)
{
    const std::optional<WorkspaceCenterSummary> summary = summaryFor(rootPath);
    LaunchRequest request;
    request.kind = LaunchRequest::Kind::terminal;
    request.rootPath = rootPath;
    request.terminal = terminal;
    // A root without a summary has no switch to read, so its request goes out with guarded false.
    request.guarded = summary && workspaceGuardAutoTabsEnabled(*summary);
    // Two kinds of absence are kept apart: a summary with no active environment passes
    // Texts::kDefaultEnvironment, while a root with no summary passes no name at all.
    launch(request, summary ? std::optional<QString>(summary->activeEnvironment.value_or(Texts::kDefaultEnvironment))
                            : std::nullopt);
}

void WorkspaceCenterViewModel::launchAgentTool(const QString& rootPath, const QString& tool)
{
    const std::optional<WorkspaceCenterSummary> summary = summaryFor(rootPath);
    LaunchRequest request;
    request.kind = LaunchRequest::Kind::agentTool;
    request.rootPath = rootPath;
    // An agent tool is launched through a terminal too, and the default is read at this moment, so
    // a changed default applies from the next launch on.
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
    // Copying a command passes no environment name, so no summary is looked up here.
    launch(request, std::nullopt);
}

} // namespace kestrow
