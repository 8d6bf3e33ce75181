// The status menu's "Open Workspace" over real project folders: only the ready one is listed,
// its terminal entry runs (with "Copy command only" the cd line lands on the clipboard and the
// choice is stored), and its environment entry writes the environment store.
#include "app/composition/WorkspaceCenterComposition.h"
#include "app/tray/DeveloperControlCenterStatusItemController.h"
#include "platform/SettingsStore.h"
#include "testing/TempHome.h"
#include "workspace/WorkspaceEnvironmentSelectionStore.h"
#include "workspace/WorkspaceKnownRoots.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include "workspace/tests/WorkspaceTestFiles.h"

namespace kestrow {
namespace {

using kestrow::workspacetest::writeAll;

// The text must match exactly, the first match wins, and submenus are not entered; a nested entry
// takes one call per level.
QAction* findAction(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Separators become "---", so comparing the list with an expected one also catches a stray
// separator.
QStringList texts(QMenu* menu)
{
    QStringList out;
    for (QAction* action : menu->actions())
        out << (action->isSeparator() ? QStringLiteral("---") : action->text());
    return out;
}

// Two projects under a fresh home, both known: one ready, one whose env file is missing.
struct Projects {
    // Members are destroyed in reverse order: the controller goes before the workspaces and
    // settings its actions use, and the temporary home goes last. The callbacks set in make()
    // capture `this`, so the object must stay where it is afterwards.
    testing::TempHome home;
    QString root;
    std::shared_ptr<SettingsStore> settings;
    // Counts calls of the callback handed to statusMenuWorkspaces; the first test expects none
    // after two successful actions.
    int beeps = 0;
    StatusMenuWorkspaces workspaces;
    std::unique_ptr<DeveloperControlCenterStatusItemController> controller;

    void make()
    {
        // The space and the apostrophe in the folder name are there to put the shell quoting of
        // the copied cd line to the test.
        const QString ready = home.path() + QStringLiteral("/src/it's ready");
        writeAll(ready + QStringLiteral("/.kestrow/workspace.json"),
                 R"({"schemaVersion":1,"workspace":{"name":"ready","kestrowFolder":"Workspaces/ready"},)"
                 R"("managedEnvFiles":[".env"],"guard":{"autoTabs":false}})");
        // The manifest names .env as a managed file, and its reference points at the item "db"
        // that the vault lambda below supplies. The broken project gets the same kind of manifest
        // but no .env.
        writeAll(ready + QStringLiteral("/.env"), "DB=kestrow://password/db/password\n");
        const QString broken = home.path() + QStringLiteral("/src/broken");
        writeAll(
            broken + QStringLiteral("/.kestrow/workspace.json"),
            R"({"schemaVersion":1,"workspace":{"name":"broken","kestrowFolder":"Workspaces/broken"},"managedEnvFiles":[".env"]})");
        // canonicalFilePath returns an empty string for a path that does not exist, so this has to
        // follow the writes. The resolved path is also what the tooltip, the cd line and the
        // environment lookup are compared with.
        root = QFileInfo(ready).canonicalFilePath();
        settings = std::make_shared<SettingsStore>(home.paths());
        // Both roots are remembered, so the broken project's absence from the menu comes from its
        // state and not from being unknown.
        WorkspaceKnownRoots::remember(QStringList{root, QFileInfo(broken).canonicalFilePath()}, *settings, nullptr);
        const auto vault = [] {
            WorkspaceCenterViewModel::VaultInputs inputs;
            WorkspaceVaultReferenceIndex index;
            index.addItem(WorkspaceKestrowReference::ItemType::password, QUuid::createUuid(), QStringLiteral("db"),
                          std::nullopt, {QStringLiteral("staging")}, true);
            inputs.folders = QStringList();
            inputs.index = index;
            return inputs;
        };
        workspaces =
            statusMenuWorkspaces(home.paths(), settings, vault, QStringLiteral(KESTROW_CLI_PATH), [this] { ++beeps; });
        DeveloperControlCenterStatusItemController::Actions actions;
        // The state is loaded anew on each refresh, which is how a choice made through `act` can
        // show up in the menu afterwards.
        actions.refresh = [this] {
            DeveloperControlCenterStatusItemController::MenuState state;
            state.workspaces = workspaces.load({});
            return state;
        };
        actions.workspace = workspaces.act;
        controller = std::make_unique<DeveloperControlCenterStatusItemController>(actions);
    }
    // Inside single quotes a shell takes everything literally, so each apostrophe closes the
    // quotes, adds an escaped one and reopens them: it's ready becomes 'it'\''s ready'. The
    // replacement runs on a copy because QString::replace changes the string in place.
    QString cdLine() const { return QStringLiteral("cd '") + QString(root).replace("'", "'\\''") + "'"; }
};

TEST(StatusMenuOpenWorkspace, ListsTheReadyWorkspaceAndOpensIt)
{
    Projects projects;
    projects.make();
    const QString& root = projects.root;
    const auto& settings = projects.settings;
    DeveloperControlCenterStatusItemController& controller = *projects.controller;
    int& beeps = projects.beeps;
    const testing::TempHome& home = projects.home;
    QAction* open = findAction(controller.menu(), QStringLiteral("Open Workspace"));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(open->menu(), nullptr);
    // Comparing the whole list proves both that "ready" is there and that "broken" is not.
    EXPECT_EQ(texts(open->menu()), QStringList{QStringLiteral("ready")}) << "the broken one needs attention";
    QMenu* workspace = findAction(open->menu(), QStringLiteral("ready"))->menu();
    ASSERT_NE(workspace, nullptr);
    EXPECT_EQ(findAction(open->menu(), QStringLiteral("ready"))->toolTip(), root);

    // Cleared so that the wait below cannot be satisfied by text left from before.
    QGuiApplication::clipboard()->clear();
    QAction* copyOnly =
        findAction(findAction(workspace, QStringLiteral("Terminal"))->menu(), QStringLiteral("Copy command only"));
    ASSERT_NE(copyOnly, nullptr);
    copyOnly->trigger();
    // The wait is for any text, and the exact comparison follows, so a wrong command fails with
    // both strings shown instead of as a timeout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QGuiApplication::clipboard()->text().isEmpty(); }, 5000));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), projects.cdLine());
    EXPECT_EQ(settings->stringValue(QStringLiteral("workspacePreferredTerminal")), QStringLiteral("copyCommandOnly"));

    // The environment, from the rebuilt menu.
    open = findAction(controller.menu(), QStringLiteral("Open Workspace"));
    // The entries are looked up again instead of reusing the earlier pointers, which belong to the
    // menu as it was before the trigger.
    workspace = findAction(open->menu(), QStringLiteral("ready"))->menu();
    // The entry's title carries the current choice, so the search text changes with it: after
    // "staging" is picked, the same entry is found as "Environment: staging".
    QMenu* environments = findAction(workspace, QStringLiteral("Environment: Default environment"))->menu();
    ASSERT_NE(environments, nullptr);
    EXPECT_TRUE(findAction(environments, QStringLiteral("Default environment"))->isChecked());
    findAction(environments, QStringLiteral("staging"))->trigger();
    // The choice is read back from the file itself, under the project's root, and not from the
    // menu.
    const QString store = Paths::join(home.paths().kestrowDir(), QStringLiteral("workspace-environments.json"));
    EXPECT_EQ(WorkspaceEnvironmentSelectionStore::activeEnvironment(store, root), QStringLiteral("staging"));
    EXPECT_EQ(beeps, 0);
    open = findAction(controller.menu(), QStringLiteral("Open Workspace"));
    workspace = findAction(open->menu(), QStringLiteral("ready"))->menu();
    EXPECT_NE(findAction(workspace, QStringLiteral("Environment: staging")), nullptr);
}

// The same menu popped up on a real X server and walked with the X server's pointer: "Open
// Workspace", the workspace, "Terminal", "Copy command only".
TEST(StatusMenuOpenWorkspaceX11, ThePointerOpensTheReadyWorkspace)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "runs under xvfb-run (StatusMenuOpenWorkspace.UnderXvfb)";
    Projects projects;
    projects.make();
    QGuiApplication::clipboard()->clear();
    QMenu* menu = projects.controller->menu();
    // popup returns at once, unlike exec, so the test can go on and drive the open menu.
    menu->popup(QPoint(40, 40));
    // Clicks one entry and returns the menu to continue in: the entry's submenu, or `in` itself
    // for an entry without one. Null therefore means that the entry never appeared in a visible
    // menu within ten seconds.
    const auto choose = [](QMenu* in, const QString& text) -> QMenu* {
        QAction* action = nullptr;
        // The predicate also sets `action`, looking it up anew on every pass, so an entry that
        // appears late is still found.
        if (!QTest::qWaitFor([&] { return in->isVisible() && (action = findAction(in, text)) != nullptr; }, 10'000))
            return nullptr;
        (void)QTest::qWaitFor([&] { return !in->actionGeometry(action).isEmpty(); }, 5'000);
        // actionGeometry is relative to the menu, while xdotool moves the pointer in screen
        // coordinates, hence the mapping.
        const QPoint at = in->mapToGlobal(in->actionGeometry(action).center());
        testing::xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                          QStringLiteral("click"), QStringLiteral("1")});
        return action->menu() ? action->menu() : in;
    };
    // The submenu may not be on screen yet when it is returned; the next call of choose waits for
    // it to become visible.
    QMenu* open = choose(menu, QStringLiteral("Open Workspace"));
    ASSERT_NE(open, nullptr);
    QMenu* workspace = choose(open, QStringLiteral("ready"));
    ASSERT_NE(workspace, nullptr);
    QMenu* terminals = choose(workspace, QStringLiteral("Terminal"));
    ASSERT_NE(terminals, nullptr);
    ASSERT_NE(choose(terminals, QStringLiteral("Copy command only")), nullptr);
    // Here the wait is for the exact line, since the click reaches the application through the X
    // server some time after xdotool; on a timeout the actual text is printed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::clipboard()->text() == projects.cdLine(); }, 10'000))
        << QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(projects.settings->stringValue(QStringLiteral("workspacePreferredTerminal")),
              QStringLiteral("copyCommandOnly"));
}

} // namespace
} // namespace kestrow
