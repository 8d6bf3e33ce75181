// The status menu's "Open Workspace" over real project folders: only the ready one is listed,
// its terminal entry runs (with "Copy command only" the cd line lands on the clipboard and the
// choice is stored), and its environment entry writes the environment store.
#include "app/composition/WorkspaceCenterComposition.h"
#include "app/tray/DeveloperControlCenterStatusItemController.h"
#include "platform/SettingsStore.h"
#include "testing/TempHome.h"
#include "workspace/WorkspaceEnvironmentSelectionStore.h"
#include "workspace/WorkspaceKnownRoots.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

#include "workspace/tests/WorkspaceTestFiles.h"

namespace kestrow {
namespace {

using kestrow::workspacetest::writeAll;

QAction* findAction(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

QStringList texts(QMenu* menu)
{
    QStringList out;
    for (QAction* action : menu->actions())
        out << (action->isSeparator() ? QStringLiteral("---") : action->text());
    return out;
}

TEST(StatusMenuOpenWorkspace, ListsTheReadyWorkspaceAndOpensIt)
{
    testing::TempHome home;
    const QString ready = home.path() + QStringLiteral("/src/it's ready");
    writeAll(ready + QStringLiteral("/.kestrow/workspace.json"),
             R"({"schemaVersion":1,"workspace":{"name":"ready","kestrowFolder":"Workspaces/ready"},)"
             R"("managedEnvFiles":[".env"],"guard":{"autoTabs":false}})");
    writeAll(ready + QStringLiteral("/.env"), "DB=kestrow://password/db/password\n");
    const QString broken = home.path() + QStringLiteral("/src/broken");
    writeAll(broken + QStringLiteral("/.kestrow/workspace.json"),
             R"({"schemaVersion":1,"workspace":{"name":"broken","kestrowFolder":"Workspaces/broken"},"managedEnvFiles":[".env"]})");
    const QString root = QFileInfo(ready).canonicalFilePath();

    auto settings = std::make_shared<SettingsStore>(home.paths());
    WorkspaceKnownRoots::remember(QStringList{root, QFileInfo(broken).canonicalFilePath()}, *settings, nullptr);
    const auto vault = [] {
        WorkspaceCenterViewModel::VaultInputs inputs;
        WorkspaceVaultReferenceIndex index;
        index.addItem(WorkspaceKestrowReference::ItemType::password, QUuid::createUuid(), QStringLiteral("db"), std::nullopt,
                      {QStringLiteral("staging")}, true);
        inputs.folders = QStringList();
        inputs.index = index;
        return inputs;
    };
    int beeps = 0;
    const StatusMenuWorkspaces workspaces =
        statusMenuWorkspaces(home.paths(), settings, vault, QStringLiteral(KESTROW_CLI_PATH), [&] { ++beeps; });
    DeveloperControlCenterStatusItemController::Actions actions;
    actions.refresh = [&] {
        DeveloperControlCenterStatusItemController::MenuState state;
        state.workspaces = workspaces.load({});
        return state;
    };
    actions.workspace = workspaces.act;
    DeveloperControlCenterStatusItemController controller(actions);

    QAction* open = findAction(controller.menu(), QStringLiteral("Open Workspace"));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(open->menu(), nullptr);
    EXPECT_EQ(texts(open->menu()), QStringList{QStringLiteral("ready")}) << "the broken one needs attention";
    QMenu* workspace = findAction(open->menu(), QStringLiteral("ready"))->menu();
    ASSERT_NE(workspace, nullptr);
    EXPECT_EQ(findAction(open->menu(), QStringLiteral("ready"))->toolTip(), root);

    QGuiApplication::clipboard()->clear();
    QAction* copyOnly = findAction(findAction(workspace, QStringLiteral("Terminal"))->menu(), QStringLiteral("Copy command only"));
    ASSERT_NE(copyOnly, nullptr);
    copyOnly->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QGuiApplication::clipboard()->text().isEmpty(); }, 5000));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("cd '") + QString(root).replace("'", "'\\''") + "'");
    EXPECT_EQ(settings->stringValue(QStringLiteral("workspacePreferredTerminal")), QStringLiteral("copyCommandOnly"));

    // The environment, from the rebuilt menu.
    open = findAction(controller.menu(), QStringLiteral("Open Workspace"));
    workspace = findAction(open->menu(), QStringLiteral("ready"))->menu();
    QMenu* environments = findAction(workspace, QStringLiteral("Environment: Default environment"))->menu();
    ASSERT_NE(environments, nullptr);
    EXPECT_TRUE(findAction(environments, QStringLiteral("Default environment"))->isChecked());
    findAction(environments, QStringLiteral("staging"))->trigger();
    const QString store = Paths::join(home.paths().kestrowDir(), QStringLiteral("workspace-environments.json"));
    EXPECT_EQ(WorkspaceEnvironmentSelectionStore::activeEnvironment(store, root), QStringLiteral("staging"));
    EXPECT_EQ(beeps, 0);
    open = findAction(controller.menu(), QStringLiteral("Open Workspace"));
    workspace = findAction(open->menu(), QStringLiteral("ready"))->menu();
    EXPECT_NE(findAction(workspace, QStringLiteral("Environment: staging")), nullptr);
}

} // namespace
} // namespace kestrow
