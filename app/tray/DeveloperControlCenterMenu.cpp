#include "app/tray/DeveloperControlCenterMenu.h"

#include <QFileInfo>

namespace kestrow {

namespace {

using Entry = DeveloperControlCenterMenuEntry;
using Action = DeveloperControlCenterAction;

QString shortDetail(const QString& text)
{
    return DeveloperControlCenterSnapshot::shortened(text, DeveloperControlCenterMenu::kDetailLimit);
}

Entry info(const QString& title, const QString& symbol)
{
    return Entry{Entry::Kind::item, title, symbol, Action::none, false, {}, {}, {}};
}

Entry action(const QString& title, const QString& symbol, Action what, bool enabled = true)
{
    return Entry{Entry::Kind::item, title, symbol, what, enabled, {}, {}, {}};
}

Entry section(const QString& title, const QString& symbol, QList<Entry> entries, const QString& emptyText)
{
    if (entries.isEmpty()) {
        entries << info(emptyText, symbol);
    }
    return Entry{Entry::Kind::item, title, symbol, Action::none, true, {}, {}, std::move(entries)};
}

QList<Entry> labelRows(const QList<DeveloperControlCenterRow>& rows, const QString& symbol)
{
    QList<Entry> entries;
    for (const DeveloperControlCenterRow& row : rows) {
        entries << Entry{Entry::Kind::item, DeveloperControlCenterMenu::rowText(row), symbol, Action::none, true, {}, {}, {}};
    }
    return entries;
}

} // namespace

QString DeveloperControlCenterMenu::rowText(const DeveloperControlCenterRow& row)
{
    return row.title + QStringLiteral(" - ") + shortDetail(row.detail);
}

QList<Entry> DeveloperControlCenterMenu::recentCommandsPage(const QList<DeveloperControlCenterCommand>& commands)
{
    QList<Entry> page;
    for (const DeveloperControlCenterCommand& command : commands.mid(0, kCommandsPerPage)) {
        page << Entry{Entry::Kind::item, command.title + QStringLiteral(" - ") + shortDetail(command.detail),
                      QStringLiteral("terminal"), Action::copyValue, true, command.copyValue, command.hoverPreview, {}};
    }
    if (commands.size() > kCommandsPerPage) {
        page << Entry{Entry::Kind::item, QStringLiteral("Show More"), QStringLiteral("chevron.down.circle"),
                      Action::none, true, {}, {}, recentCommandsPage(commands.mid(kCommandsPerPage))};
    }
    return page;
}

QList<Entry> DeveloperControlCenterMenu::build(const DeveloperControlCenterSnapshot& snapshot,
                                               const std::optional<QString>& loadError)
{
    const bool active = snapshot.isCliAccessEnabled;
    QList<Entry> menu;
    menu << info(active ? QStringLiteral("CLI Access Active") : QStringLiteral("CLI Access Paused"),
                 active ? QStringLiteral("checkmark.shield") : QStringLiteral("pause.circle"));
    if (loadError) {
        menu << info(shortDetail(*loadError), QStringLiteral("exclamationmark.triangle"));
    }
    menu << Entry::separator();

    menu << section(QStringLiteral("Active terminal sessions"), QStringLiteral("terminal"),
                    labelRows(snapshot.terminalSessions, QStringLiteral("terminal")), QStringLiteral("No active terminal sessions"));
    menu << section(QStringLiteral("Active agent grants"), QStringLiteral("cpu"),
                    labelRows(snapshot.agentGrants, QStringLiteral("cpu")), QStringLiteral("No active agent grants"));
    menu << section(QStringLiteral("Active SSH signing approvals"), QStringLiteral("key"),
                    labelRows(snapshot.sshSigningApprovals, QStringLiteral("key")), QStringLiteral("No active SSH approvals"));

    QList<Entry> access;
    for (const DeveloperControlCenterRow& row : snapshot.recentSecretAccess) {
        access << Entry{Entry::Kind::item, rowText(row), QStringLiteral("clock"), Action::copyValue, true, row.copyValue, {}, {}};
    }
    menu << section(QStringLiteral("Recent secret access"), QStringLiteral("clock"), access, QStringLiteral("No recent secret access"));
    menu << section(QStringLiteral("Recent Kestrow commands"), QStringLiteral("terminal"),
                    recentCommandsPage(snapshot.recentKestrowCommands), QStringLiteral("No recent Kestrow commands"));

    QList<Entry> directories;
    for (const DeveloperControlCenterProjectEnvironment& environment : snapshot.projectEnvironments) {
        directories << info(QFileInfo(environment.path).fileName() + QStringLiteral(" - ") + shortDetail(environment.path),
                            QStringLiteral("folder"));
    }
    menu << section(QStringLiteral("Active project directories"), QStringLiteral("folder"), directories,
                    QStringLiteral("No active project directories"));
    menu << Entry::separator();

    // Ready workspaces come with the workspace screens; until then there are none to list.
    menu << section(QStringLiteral("Open Workspace"), QStringLiteral("folder.badge.gearshape"), {},
                    QStringLiteral("No ready workspaces"));
    menu << action(QStringLiteral("Open Access Center"), QStringLiteral("person.crop.circle.badge.checkmark"),
                   Action::openAccessCenter);
    menu << action(active ? QStringLiteral("Pause CLI Access") : QStringLiteral("Resume CLI Access"),
                   active ? QStringLiteral("pause.circle") : QStringLiteral("play.circle"), Action::toggleCliAccess);
    menu << action(QStringLiteral("Store Clipboard in Kestrow..."), QStringLiteral("square.and.arrow.down"),
                   Action::storeClipboard);
    const bool anythingToRevoke = !snapshot.terminalSessions.isEmpty() || !snapshot.agentGrants.isEmpty()
        || !snapshot.sshSigningApprovals.isEmpty();
    menu << action(QStringLiteral("Revoke All"), QStringLiteral("xmark.circle.fill"), Action::revokeAll, anythingToRevoke);
    menu << action(QStringLiteral("Refresh"), QStringLiteral("arrow.clockwise"), Action::refresh);
    return menu;
}

} // namespace kestrow
