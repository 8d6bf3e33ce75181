#include "app/tray/DeveloperControlCenterMenu.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

QStringList titles(const QList<DeveloperControlCenterMenuEntry>& entries)
{
    QStringList out;
    for (const DeveloperControlCenterMenuEntry& entry : entries) {
        out << (entry.kind == DeveloperControlCenterMenuEntry::Kind::separator ? QStringLiteral("---") : entry.title);
    }
    return out;
}

TEST(DeveloperControlCenterMenu, EmptyStateWithCliAccessPaused)
{
    DeveloperControlCenterSnapshot snapshot;
    snapshot.isCliAccessEnabled = false;
    const auto menu = DeveloperControlCenterMenu::build(snapshot, std::nullopt);
    EXPECT_EQ(titles(menu),
              (QStringList{"CLI Access Paused", "---", "Active terminal sessions", "Active agent grants",
                           "Active SSH signing approvals", "Recent secret access", "Recent Kestrow commands",
                           "Active project directories", "---", "Open Workspace", "Open Access Center",
                           "Resume CLI Access", "Store Clipboard in Kestrow...", "Revoke All", "Refresh"}));
    EXPECT_EQ(menu[0].symbol, QStringLiteral("pause.circle"));
    EXPECT_FALSE(menu[0].enabled);
    EXPECT_EQ(menu[11].symbol, QStringLiteral("play.circle"));
    EXPECT_FALSE(menu[13].enabled); // nothing to revoke
    EXPECT_EQ(titles(menu[2].submenu), QStringList{"No active terminal sessions"});
    EXPECT_FALSE(menu[2].submenu[0].enabled);
    EXPECT_EQ(titles(menu[5].submenu), QStringList{"No recent secret access"});
}

TEST(DeveloperControlCenterMenu, LoadErrorAndRowsWithShortenedDetails)
{
    DeveloperControlCenterSnapshot snapshot;
    const QString detail44 = QString(44, QLatin1Char('d'));
    const QString detail45 = QString(45, QLatin1Char('e'));
    snapshot.agentGrants = {{"a", "Claude Code", detail44, std::nullopt, std::nullopt},
                            {"b", "Codex", detail45, std::nullopt, std::nullopt}};
    snapshot.recentSecretAccess = {{"r", "db", "kestrow get password db", QStringLiteral("db"), std::nullopt}};
    snapshot.projectEnvironments = {{QStringLiteral("/home/dev/projects/api")}};
    const QString error = QStringLiteral("The JIT grant store is corrupted and could not be read back.");
    const auto menu = DeveloperControlCenterMenu::build(snapshot, error);
    EXPECT_EQ(menu[0].title, QStringLiteral("CLI Access Active"));
    EXPECT_EQ(menu[1].title, QStringLiteral("The JIT grant store is corrupted and coul...")); // 41 + "..."
    EXPECT_EQ(menu[1].symbol, QStringLiteral("exclamationmark.triangle"));
    const auto& grants = menu[4].submenu;
    EXPECT_EQ(grants[0].title, QStringLiteral("Claude Code - ") + detail44);
    EXPECT_EQ(grants[1].title, QStringLiteral("Codex - ") + QString(41, QLatin1Char('e')) + QStringLiteral("..."));
    EXPECT_TRUE(menu[14].enabled); // Revoke All: a grant is active
    const auto& access = menu[6].submenu;
    EXPECT_EQ(access[0].action, DeveloperControlCenterAction::copyValue);
    EXPECT_EQ(access[0].copyValue, QStringLiteral("db"));
    EXPECT_EQ(menu[8].submenu[0].title, QStringLiteral("api - /home/dev/projects/api"));
}

TEST(DeveloperControlCenterMenu, RecentCommandsPageByTwenty)
{
    QList<DeveloperControlCenterCommand> commands;
    for (int i = 0; i < 45; ++i) {
        const QString line = QStringLiteral("kestrow get password item%1").arg(i);
        commands << DeveloperControlCenterCommand{line, line, QStringLiteral("Read Password"), line, line};
    }
    const auto page = DeveloperControlCenterMenu::recentCommandsPage(commands);
    ASSERT_EQ(page.size(), 21);
    EXPECT_EQ(page[0].title, QStringLiteral("kestrow get password item0 - Read Password"));
    EXPECT_EQ(page[0].toolTip, QStringLiteral("kestrow get password item0"));
    EXPECT_EQ(page[20].title, QStringLiteral("Show More"));
    ASSERT_EQ(page[20].submenu.size(), 21);
    EXPECT_EQ(page[20].submenu[0].copyValue, QStringLiteral("kestrow get password item20"));
    const auto& last = page[20].submenu[20].submenu;
    ASSERT_EQ(last.size(), 5);
    EXPECT_EQ(last[4].copyValue, QStringLiteral("kestrow get password item44"));
}

TEST(DeveloperControlCenterMenu, OpenWorkspaceListsReadyWorkspacesWithTheirLaunches)
{
    EXPECT_EQ(titles(DeveloperControlCenterMenu::build({}, std::nullopt)[9].submenu),
              QStringList{"No ready workspaces"});

    WorkspaceCenterSummary ready;
    ready.rootPath = QStringLiteral("/home/dev/src/O'Hara");
    ready.name = QString(31, QLatin1Char('n'));
    ready.folder = QStringLiteral("Workspaces/ohara");
    ready.guardAutoTabsEnabled = true;
    ready.activeEnvironment = QStringLiteral("qa");
    ready.availableEnvironments = {QStringLiteral("prod"), QStringLiteral("staging")};
    WorkspaceCenterSummary attention = ready;
    attention.name = QStringLiteral("broken");
    attention.envFiles = {WorkspaceManagedEnvFile(QStringLiteral(".env"))};
    attention.envFiles[0].isMissing = true;
    const QList<WorkspaceCenterSummary> readyOnly = DeveloperControlCenterMenu::readyWorkspaces({ready, attention});
    ASSERT_EQ(readyOnly.size(), 1);

    const struct {
        QString storedTool, openTitle, openSymbol;
    } tools[] = {{"", "Open Codex", "wand.and.stars"}, {"cursor", "Open Cursor", "square.grid.2x2.fill"}};
    for (const auto& c : tools) {
        const auto open =
            DeveloperControlCenterMenu::openWorkspaceMenu({readyOnly, QStringLiteral("kitty"), c.storedTool});
        ASSERT_EQ(open.submenu.size(), 1);
        const auto& workspace = open.submenu[0];
        EXPECT_EQ(workspace.title, QString(27, QLatin1Char('n')) + "...");
        EXPECT_EQ(workspace.toolTip, ready.rootPath);
        EXPECT_EQ(titles(workspace.submenu), (QStringList{"Environment: qa", "---", "Open Terminal", c.openTitle, "---",
                                                          "Terminal", "Agent Tools", "Copy Launch Command"}));
        EXPECT_EQ(workspace.submenu[3].symbol, c.openSymbol);
        EXPECT_EQ(workspace.submenu[2].workspace,
                  (DeveloperControlCenterWorkspaceTarget{ready.rootPath, "kitty", "", true, std::nullopt}));
        // An active environment no longer defined: shown unavailable, nothing checked.
        const auto& environments = workspace.submenu[0].submenu;
        EXPECT_EQ(titles(environments),
                  (QStringList{"qa - unavailable", "---", "Default environment", "---", "prod", "staging"}));
        EXPECT_FALSE(environments[0].enabled);
        for (const auto& entry : environments)
            EXPECT_FALSE(entry.checked) << entry.title.toStdString();
        EXPECT_EQ(environments[5].workspace->environment, QString("staging"));
        const auto& terminals = workspace.submenu[5].submenu;
        EXPECT_EQ(terminals.last().title, "Copy command only");
        EXPECT_EQ(terminals.last().workspace->terminal, "copyCommandOnly");
        EXPECT_TRUE(terminals.last().workspace->guardedTerminal);
        const auto& copies = workspace.submenu[7].submenu;
        EXPECT_EQ(copies[1].title, "Copy Claude Code");
        EXPECT_EQ(copies[1].action, DeveloperControlCenterAction::copyWorkspaceAgentToolCommand);
    }
}

} // namespace
} // namespace kestrow
