// The Workspace section of the shipped main window on a real X server, driven with the X
// server's pointer over the installed `kestrow` on a pseudo-terminal: a project folder chosen, its
// environment switched, "View status" run in its console, auto-guard switched off with every
// other key of its workspace.json kept, the details' effective environment paged from the
// keyboard, and a Delete confirmed whose reset runs in the console.
#include "app/composition/WorkspaceCenterComposition.h"
#include "app/windows/MainWindowLoader.h"
#include "app/windows/MainWindowViewModel.h"
#include "app/windows/ShellResources.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"
#include "platform/SettingsStore.h"
#include "workspace/WorkspaceEnvironmentSelectionStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "workspace/tests/WorkspaceTestFiles.h"

namespace kestrow {
namespace {

using namespace kestrow::testing;
using kestrow::workspacetest::writeAll;

QQuickItem* visibleItem(QQuickItem* item, const QString& name)
{
    if (item->objectName() == name && item->isVisible() && item->width() > 0)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = visibleItem(child, name))
            return found;
    }
    return nullptr;
}

QQuickItem* waitVisible(QQuickWindow* window, const QString& name, int bound = 10'000)
{
    QQuickItem* found = nullptr;
    (void)QTest::qWaitFor([&] { return (found = visibleItem(window->contentItem(), name)) != nullptr; }, bound);
    return found;
}

// A non-visual object of a loaded view (a dialog) by its objectName: it is a QObject child of one
// of the view's items.
QObject* objectNamed(QQuickItem* item, const QString& name)
{
    if (QObject* found = item->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
        return found;
    for (QQuickItem* child : item->childItems()) {
        if (QObject* found = objectNamed(child, name))
            return found;
    }
    return nullptr;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class WorkspaceCenterWindowX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "runs under xvfb-run (WorkspaceCenterWindow.UnderXvfb)";
        if (!qEnvironmentVariableIsSet("KESTROW_TEST_SESSION"))
            GTEST_SKIP() << "needs the private session of scripts/test";
        ASSERT_TRUE(m_dir.isValid());
    }
    // The tool the console runs reads this process's home, which scripts/test made for the run.
    const Paths m_paths = Paths::fromSystemEnvironment();
    QTemporaryDir m_dir{QDir::homePath() + QStringLiteral("/workspace-center-XXXXXX")};
};

TEST_F(WorkspaceCenterWindowX11, AFolderIsChosenSwitchedCheckedGuardedAndDeleted)
{
    const QString project = m_dir.path() + QStringLiteral("/src/payments");
    writeAll(project + QStringLiteral("/.kestrow/workspace.json"),
             R"({"schemaVersion":1,"workspace":{"name":"payments","kestrowFolder":"Workspaces/payments"},)"
             R"("managedEnvFiles":[".env"],"custom":{"keep":"me/too"},"guard":{"autoTabs":true}})");
    // Eleven variables of one item: one more than the details list at first.
    QByteArray env = "DB=kestrow://password/db/password\n";
    for (int i = 1; i <= 10; ++i)
        env += "DB_" + QByteArray::number(i) + "=kestrow://password/db/password\n";
    writeAll(project + QStringLiteral("/.env"), env);
    const QString root = QFileInfo(project).canonicalFilePath();
    const QString selection = Paths::join(m_paths.kestrowDir(), QStringLiteral("workspace-environments.json"));

    // The vault holds the referenced item for two environments, so the workspace offers both.
    const auto vault = [] {
        WorkspaceCenterViewModel::VaultInputs inputs;
        WorkspaceVaultReferenceIndex index;
        index.addItem(WorkspaceKestrowReference::ItemType::password, QUuid::createUuid(), QStringLiteral("db"),
                      std::nullopt, {QStringLiteral("prod"), QStringLiteral("staging")}, true);
        inputs.folders = QStringList();
        inputs.index = index;
        return inputs;
    };
    auto settings = std::make_shared<SettingsStore>(m_dir.filePath(QStringLiteral("settings.conf")),
                                                    SettingsStore::ReadMode::cached);
    WorkspaceCenterViewModel center(
        workspaceCenterServices(m_paths, settings, QStringLiteral(KESTROW_CLI_PATH), vault));
    MainWindowViewModel shell;
    shell.setWorkspaceCenter(&center);
    shell.setSelectedSection(QStringLiteral("workspace"));
    QQmlApplicationEngine engine;
    prepareShellEngine(engine);
    const std::unique_ptr<QQuickWindow> window = createMainWindow(engine, shell);
    ASSERT_NE(window, nullptr);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 10'000));

    // "Create workspace" opens the folder dialog; the folder is handed to it as a user picks it.
    QQuickItem* create = waitVisible(window.get(), QStringLiteral("createWorkspace"));
    ASSERT_NE(create, nullptr);
    ASSERT_TRUE(xdotoolClick(create));
    QObject* dialog = objectNamed(window->contentItem(), QStringLiteral("workspaceFolderDialog"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("visible").toBool(); }, 10'000));
    dialog->setProperty("selectedFolder", QUrl::fromLocalFile(root));
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_NE(waitVisible(window.get(), QStringLiteral("workspaceRow-payments")), nullptr);

    // The environment, from its picker.
    QQuickItem* picker = waitVisible(window.get(), QStringLiteral("environmentPicker"));
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(xdotoolClick(picker));
    QQuickItem* staging = waitVisible(window.get(), QStringLiteral("environment-staging"));
    ASSERT_NE(staging, nullptr);
    ASSERT_TRUE(xdotoolClick(staging));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return WorkspaceEnvironmentSelectionStore::activeEnvironment(selection, root) == QStringLiteral("staging");
        },
        10'000));
    EXPECT_EQ(center.statusMessage(), QStringLiteral("Environment staging activated."));

    // A default terminal from the Defaults menu; the choice closes the menu.
    ASSERT_TRUE(xdotoolClick(waitVisible(window.get(), QStringLiteral("workspaceDefaults"))));
    QQuickItem* xterm = waitVisible(window.get(), QStringLiteral("defaultTerminal-xterm"));
    ASSERT_NE(xterm, nullptr);
    ASSERT_TRUE(xdotoolClick(xterm));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return settings->stringValue(QStringLiteral("workspacePreferredTerminal")) == "xterm"; }, 10'000));
    EXPECT_EQ(center.statusMessage(), QStringLiteral("Default terminal: xterm."));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return visibleItem(window->contentItem(), QStringLiteral("defaultTerminal-xterm")) == nullptr; },
        10'000));

    // View status in the console, from the More actions menu.
    ASSERT_TRUE(xdotoolClick(waitVisible(window.get(), QStringLiteral("moreActions"))));
    QQuickItem* status = waitVisible(window.get(), QStringLiteral("moreAction-status"));
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(xdotoolClick(status));
    // The choice closes the menu.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return visibleItem(window->contentItem(), QStringLiteral("moreAction-status")) == nullptr; }, 10'000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return center.statusMessage() == QStringLiteral("View status finished."); }, 30'000))
        << center.statusMessage().toStdString() << "\n"
        << center.consoleOutput(root).toStdString();
    EXPECT_TRUE(center.consoleOutput(root).contains(QStringLiteral("Workspace: payments")));
    EXPECT_TRUE(center.consoleOutput(root).contains(QStringLiteral("Environment: staging")));
    QQuickItem* output = waitVisible(window.get(), QStringLiteral("consoleOutput"));
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(output->property("text").toString().contains(QStringLiteral("Workspace: payments")));

    // The details open from the keyboard: Tab reaches the row's chevron, Space presses it.
    const auto focused = [&] {
        QQuickItem* item = window->activeFocusItem();
        return item ? item->objectName() : QString();
    };
    for (int i = 0; i < 40 && focused() != QStringLiteral("detailsToggle"); ++i)
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Tab")}));
    ASSERT_EQ(focused(), QStringLiteral("detailsToggle"));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("space")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return center.expandedRootPath() == root; }, 10'000));

    // The effective environment pages from the keyboard: "Show more" shows the eleventh entry and
    // the paging row goes.
    QQuickItem* paging = waitVisible(window.get(), QStringLiteral("environmentPagingRow"));
    ASSERT_NE(paging, nullptr);
    for (int i = 0; i < 80 && focused() != QStringLiteral("environmentShowMore"); ++i)
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Tab")}));
    ASSERT_EQ(focused(), QStringLiteral("environmentShowMore"));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("space")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return center.visibleEnvironmentEntryCount(root) == 11; }, 10'000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return visibleItem(window->contentItem(), QStringLiteral("environmentPagingRow")) == nullptr; }, 10'000));

    // Auto-guard off: only its key changes.
    QQuickItem* guard = waitVisible(window.get(), QStringLiteral("autoGuard"));
    ASSERT_NE(guard, nullptr);
    ASSERT_TRUE(xdotoolClick(guard));
    const QByteArray expected = "{\n"
                                "  \"custom\" : {\n"
                                "    \"keep\" : \"me/too\"\n"
                                "  },\n"
                                "  \"guard\" : {\n"
                                "    \"autoTabs\" : false\n"
                                "  },\n"
                                "  \"managedEnvFiles\" : [\n"
                                "    \".env\"\n"
                                "  ],\n"
                                "  \"schemaVersion\" : 1,\n"
                                "  \"workspace\" : {\n"
                                "    \"kestrowFolder\" : \"Workspaces/payments\",\n"
                                "    \"name\" : \"payments\"\n"
                                "  }\n"
                                "}\n";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return readAll(root + QStringLiteral("/.kestrow/workspace.json")) == expected; }, 10'000))
        << readAll(root + QStringLiteral("/.kestrow/workspace.json")).toStdString();
    EXPECT_EQ(center.statusMessage(), QStringLiteral("Auto-guard new tabs disabled for payments."));

    // A save that fails leaves the switch at what the file holds, not where the click put it.
    guard = waitVisible(window.get(), QStringLiteral("autoGuard"));
    ASSERT_NE(guard, nullptr);
    EXPECT_FALSE(guard->property("checked").toBool());
    const QString config = root + QStringLiteral("/.kestrow/workspace.json");
    const auto writeConfig = [&](const QByteArray& bytes) {
        QFile file(config);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(writeConfig("{"));
    ASSERT_TRUE(xdotoolClick(guard));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return center.loadError().startsWith(QStringLiteral("Could not save Auto-guard new tabs for payments."));
        },
        10'000))
        << center.loadError().toStdString();
    EXPECT_FALSE(guard->property("checked").toBool());
    ASSERT_TRUE(writeConfig(expected));

    // Delete: the dialog says what the reset does and shows the dry run's warning; confirmed, the
    // reset runs in the console and the workspace goes.
    ASSERT_TRUE(xdotoolClick(waitVisible(window.get(), QStringLiteral("moreActions"))));
    QQuickItem* remove = waitVisible(window.get(), QStringLiteral("moreAction-delete"));
    ASSERT_NE(remove, nullptr);
    ASSERT_TRUE(xdotoolClick(remove));
    ASSERT_NE(waitVisible(window.get(), QStringLiteral("deleteRestoreWarning"), 30'000), nullptr);
    QQuickItem* confirm = waitVisible(window.get(), QStringLiteral("deleteConfirm"));
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirm->isEnabled(); }, 10'000));
    ASSERT_TRUE(xdotoolClick(confirm));
    ASSERT_TRUE(QTest::qWaitFor([&] { return center.statusMessage() == QStringLiteral("Deleted workspace."); }, 30'000))
        << center.statusMessage().toStdString() << "\n"
        << center.consoleOutput(root).toStdString();
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/.kestrow/workspace.json")));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return visibleItem(window->contentItem(), QStringLiteral("workspaceRow-payments")) == nullptr; },
        10'000));
}

} // namespace
} // namespace kestrow
