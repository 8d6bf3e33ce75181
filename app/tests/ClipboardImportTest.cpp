/*
 * Exercises the clipboard import in pieces, from the copied text and the hot key up to the window
 * that offers to store the secrets. Plain functions are checked with tables of cases: when the
 * clipboard is cleared, which key event counts, and which workspace summaries become import
 * contexts. The hot key tests depend on the display and skip themselves where it does not suit
 * them, so one run covers either the refusal or the real grab. The window tests drive a presenter
 * over a test vault, first with workspace files written to a temporary folder, then with text
 * passed in directly.
 */
#include "app/windows/ClipboardSecretImportPresenter.h"
#include "app/tray/DeveloperControlCenterImportHotKey.h"
#include "app/windows/ShellResources.h"
#include "AuthenticatorData/tests/VaultRepositoryFixture.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::findItem;
using testing::onX11;
using testing::waitUntilStill;

// Each case puts on the clipboard what it holds at the moment of the call, while the text imported
// earlier is always KEY=VALUE. Only a request to clear together with an exact match may empty it,
// so something the user copied in the meantime survives.
TEST(ClipboardImportPanel, ClearsTheClipboardOnlyWhenAskedAndUnchanged)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    struct Case {
        const char* name;
        bool clear;
        QString nowOnClipboard;
        QString expectedAfter;
    };
    const Case cases[] = {
        {"askedAndUnchanged", true, QStringLiteral("KEY=VALUE"), QString()},
        {"notAsked", false, QStringLiteral("KEY=VALUE"), QStringLiteral("KEY=VALUE")},
        {"changedMeanwhile", true, QStringLiteral("something newer"), QStringLiteral("something newer")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard->setText(c.nowOnClipboard);
        clearClipboardIfUnchanged(c.clear, QStringLiteral("KEY=VALUE"));
        EXPECT_EQ(clipboard->text(), c.expectedAfter);
    }
}

// The state must hold Super (Mod4) and Shift and no other modifier that counts. Caps Lock (Lock)
// and Num Lock (Mod2) are ignored, because X reports them in the state of every key press while
// they are on; Control and Alt (Mod1) make it a different shortcut.
TEST(ImportHotKey, OnlySuperShiftIWhateverTheLocks)
{
    // The code the hot key expects is passed as the third argument, so the table needs no keyboard
    // layout and no server. The otherKey case uses 32 to miss it by one.
    constexpr std::uint8_t i = 31;
    struct Case {
        const char* name;
        std::uint8_t key;
        std::uint16_t state;
        bool ours;
    };
    const Case cases[] = {
        {"superShift", i, XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT, true},
        {"withCapsAndNumLock", i, XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2, true},
        {"superOnly", i, XCB_MOD_MASK_4, false},
        {"plusControl", i, XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL, false},
        {"plusAlt", i, XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1, false},
        {"otherKey", 32, XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeveloperControlCenterImportHotKey::matches(c.key, c.state, i), c.ours);
    }
    // Here the pressed and the expected code are both 0 and the modifiers are right, so a bare
    // comparison would say yes. X keycodes start at 8, so 0 can only mean that no key was found.
    EXPECT_FALSE(DeveloperControlCenterImportHotKey::matches(0, XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT, 0));
}

// Without an X server, registration has to fail through its return value and leave the hot key
// unregistered, so a caller can carry on without it.
TEST(ImportHotKey, NoneWithoutX11)
{
    if (onX11()) {
        GTEST_SKIP() << "runs on a display without X11";
    }
    int presses = 0;
    DeveloperControlCenterImportHotKey hotKey([&] { ++presses; });
    EXPECT_FALSE(hotKey.registerHotKey());
    EXPECT_FALSE(hotKey.isRegistered());
}

// Under xvfb-run: the key is grabbed on the root window and a synthetic press from xdotool
// reaches the action; Shift+I alone does not.
TEST(ImportHotKeyX11, GrabbedAndPressed)
{
    if (!onX11()) {
        GTEST_SKIP() << "needs an X server (the ImportHotKey.UnderXvfb test runs it)";
    }
    int presses = 0;
    DeveloperControlCenterImportHotKey hotKey([&] { ++presses; });
    ASSERT_TRUE(hotKey.registerHotKey());
    // A repeated call reports success, so callers need not track whether the key is already
    // registered.
    EXPECT_TRUE(hotKey.registerHotKey()); // once only

    // Once xdotool has ended, one round trip to the server brings its key in.
    ASSERT_TRUE(testing::xdotool({QStringLiteral("key"), QStringLiteral("shift+i")}))
        << "xdotool is installed by scripts/install-deps";
    EXPECT_EQ(presses, 0); // Shift+I alone is not ours

    QProcess press;
    press.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("super+shift+i")});
    ASSERT_TRUE(press.waitForStarted(10'000)) << "xdotool is installed by scripts/install-deps";
    ASSERT_TRUE(press.waitForFinished(10'000));
    EXPECT_EQ(press.exitCode(), 0) << press.readAllStandardError().toStdString();
    // Waiting for the process does not run Qt's event loop, so the press is awaited here with
    // events being processed, for up to 5 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return presses == 1; }, 5'000));
}

// Five summaries go in and two contexts come out. The one without setup, the one with an invalid
// configuration and the one without a project link are dropped, and Shop stays ahead of Billing as
// in the input.
TEST(ClipboardImportWorkspaces, OnlyUsableSummariesBecomeContextsInTheirOrder)
{
    // The three flags are the reasons for leaving a summary out; each rejected summary below sets
    // just one, so each reason is tested by itself. The folder follows from the name: Shop gives
    // Workspaces/Shop.
    const auto summary = [](const char* root, const char* name, bool missing, bool invalid, bool unlinked) {
        WorkspaceCenterSummary s;
        s.rootPath = QString::fromLatin1(root);
        s.name = QString::fromLatin1(name);
        s.folder = QStringLiteral("Workspaces/") + s.name;
        s.isSetupMissing = missing;
        s.isConfigInvalid = invalid;
        s.isProjectLinkMissing = unlinked;
        return s;
    };
    WorkspaceCenterSummary shop = summary("/src/shop", "Shop", false, false, false);
    shop.envFiles = {{QStringLiteral(".env")}, {QStringLiteral("config/.env.local")}};
    // The padding is trimmed to give staging, which is kept even though the list of available
    // environments does not contain it.
    shop.activeEnvironment = QStringLiteral("  staging ");
    // Four entries shrink to two: the blank one is dropped, Prod repeats prod apart from case and
    // the first spelling wins, and all is respelled All and comes first.
    shop.availableEnvironments = {QStringLiteral("prod"), QStringLiteral("all"), QStringLiteral(" "),
                                  QStringLiteral("Prod")};
    WorkspaceCenterSummary billing = summary("/src/billing", "Billing", false, false, false);
    // An active environment of blanks only counts as none, so the context holds nullopt rather
    // than an empty name.
    billing.activeEnvironment = QStringLiteral("   ");
    const QList<ClipboardSecretImportWorkspaceContext> contexts = clipboardImportWorkspaceContexts(
        {summary("/src/new", "new", true, false, false), shop, summary("/src/broken", "broken", false, true, false),
         summary("kestrow://workspace-folder/Remote", "Remote", false, false, true), billing});
    const QList<ClipboardSecretImportWorkspaceContext> expected{
        {QUrl(QStringLiteral("file:///src/shop/")),
         QStringLiteral("Shop"),
         QStringLiteral("Workspaces/Shop"),
         {QStringLiteral(".env"), QStringLiteral("config/.env.local")},
         QStringLiteral("staging"),
         {QStringLiteral("All"), QStringLiteral("prod")}},
        {QUrl(QStringLiteral("file:///src/billing/")),
         QStringLiteral("Billing"),
         QStringLiteral("Workspaces/Billing"),
         {},
         std::nullopt,
         {}},
    };
    EXPECT_EQ(contexts, expected);
    // The URL ends in a slash because it names a directory, but the id is the plain path without
    // it.
    EXPECT_EQ(contexts.front().id(), QStringLiteral("/src/shop"));
}

class ClipboardImportWindow : public testing::VaultRepositoryFixture {};

TEST_F(ClipboardImportWindow, OpensOnTheClipboardWithTheFirstWorkspacesFolder)
{
    QTemporaryDir dir;
    // QFile does not create missing directories, so the .kestrow folder has to exist before the
    // configuration is opened for writing.
    const auto configure = [&](const QString& name, const QByteArray& config) {
        QDir().mkpath(dir.filePath(name + QStringLiteral("/.kestrow")));
        QFile file(dir.filePath(name + QStringLiteral("/.kestrow/workspace.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(config);
    };
    // Its schemaVersion is 3 where the two usable workspaces have 1. It is passed first, so the
    // test also shows that the proposed folder comes from the first usable workspace, not simply
    // the first path.
    configure(QStringLiteral("broken"),
              R"({"schemaVersion":3,"workspace":{"name":"B","kestrowFolder":"Work/b"},"managedEnvFiles":[]})");
    configure(
        QStringLiteral("api"),
        R"({"schemaVersion":1,"workspace":{"name":"API","kestrowFolder":"Work/api"},"managedEnvFiles":[".env"]})");
    configure(QStringLiteral("web"),
              R"({"schemaVersion":1,"workspace":{"name":"Web","kestrowFolder":"Work/web"},"managedEnvFiles":[]})");
    // The text has to be on the clipboard before presentClipboard is called, since that call is
    // given only paths and takes the text from there.
    QGuiApplication::clipboard()->setText(QStringLiteral("TOKEN=abcdefghijkl"));

    QQmlEngine engine;
    prepareShellEngine(engine);
    ClipboardSecretImportPresenter presenter(engine, *repository, nullptr);
    presenter.presentClipboard({dir.filePath(QStringLiteral("broken")), dir.filePath(QStringLiteral("api")),
                                dir.filePath(QStringLiteral("web"))},
                               dir.filePath(QStringLiteral("workspace-environments.json")));
    ClipboardSecretImportViewModel* model = presenter.viewModel();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->parsedCandidates().size(), 1);
    EXPECT_EQ(model->workspaceNames(), (QStringList{QStringLiteral("API"), QStringLiteral("Web")}));
    EXPECT_TRUE(model->saveToWorkspace());
    EXPECT_EQ(model->folderPath(), QStringLiteral("Work/api"));
    EXPECT_EQ(model->envFiles(), QStringList{QStringLiteral(".env")});
    presenter.closePanel();

    // Without a usable workspace nothing is proposed and the store goes to the vault alone.
    presenter.presentClipboard({dir.filePath(QStringLiteral("broken"))}, QString());
    ASSERT_NE(presenter.viewModel(), nullptr);
    EXPECT_FALSE(presenter.viewModel()->canSaveToWorkspace());
    EXPECT_EQ(presenter.viewModel()->folderPath(), QString());
}

// The text is handed to present directly, with no workspace, so neither the clipboard nor any
// configuration on disk plays a part.
TEST_F(ClipboardImportWindow, OpensPrimedAndCancelCloses)
{
    QQmlEngine engine;
    prepareShellEngine(engine);
    ClipboardSecretImportPresenter presenter(engine, *repository, nullptr);
    presenter.present(QStringLiteral("API_KEY=sk-123456789"), std::nullopt, {});
    QQuickWindow* window = presenter.panel();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->title(), QStringLiteral("Store Clipboard in Kestrow"));
    EXPECT_EQ(window->minimumSize(), QSize(620, 620));
    QQuickItem* count = findItem(window->contentItem(), QStringLiteral("clipboardImportCount"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->property("text").toString(), QStringLiteral("1 of 1 selected"));

    // A second request replaces the window with a fresh one.
    presenter.present(QStringLiteral("B_TOKEN=2222222222\nC_TOKEN=3333333333"), std::nullopt, {});
    QQuickWindow* second = presenter.panel();
    EXPECT_EQ(presenter.viewModel()->selectionCountText(), QStringLiteral("2 of 2 selected"));
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second));
    QQuickItem* cancel = findItem(second->contentItem(), QStringLiteral("clipboardImportCancel"));
    ASSERT_NE(cancel, nullptr);
    // The click goes to a position computed once from the button's place in the scene, so the
    // layout must have settled first or the click could land beside it.
    ASSERT_TRUE(waitUntilStill(cancel));
    QTest::mouseClick(second, Qt::LeftButton, Qt::NoModifier,
                      cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2)).toPoint());
    // The window may go away only after the click has been handled by the event loop, so its end
    // is awaited rather than checked at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return presenter.panel() == nullptr; }, 2000));
    // Two candidates were selected when Cancel was pressed, and neither may have reached the
    // vault.
    EXPECT_TRUE(repository->apiKeys().isEmpty());
}

} // namespace
} // namespace kestrow
