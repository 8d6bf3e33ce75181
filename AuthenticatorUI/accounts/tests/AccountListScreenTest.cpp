/*
 * Drives the account list's QML in windows and checks the results in the browser model, the
 * clipboard and the repository. The tests on AccountListScreenView load a QML component over the
 * fixture's browser and send it synthetic mouse and key events. Those on ScreenWindow open the
 * screen as an application window on an X server, where xdotool moves the pointer and types. The
 * last fixture puts that window over stores in a temporary home, so that other processes can share
 * them. The QML reacts through the event loop, so results that arrive later are polled for with
 * qWaitFor.
 */
#include "AuthenticatorUI/accounts/AccountBrowserViewModel.h"
#include "AuthenticatorUI/accounts/tests/AccountBrowserFixture.h"
#include "AuthenticatorUI/accounts/AccountCodes.h"
#include "AuthenticatorUI/design/DesignModule.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"
#include "AuthenticatorUI/vault/VaultModule.h"

#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/tests/AccountTestSupport.h"
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "platform/SettingsStore.h"
#include "platform/SqliteKeychain.h"
#include "core/Base32.h"
#include "core/OTPAuthParser.h"

#include "testing/InstallTree.h"
#include "testing/PamWrapper.h"
#include "testing/PeerProcess.h"
#include "testing/SocketActivation.h"
#include "testing/TempHome.h"
#include "testing/TerminalRun.h"

#include <QDir>
#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>

#include <algorithm>

#include <unistd.h>

namespace kestrow::accounts {
namespace {

using kestrow::testing::findItem;
using kestrow::testing::utc;

// At the end of a test the window goes before the engine, and both go before the base fixture,
// whose browser the QML is bound to. Where a test holds its root item in a unique_ptr, that item
// goes earlier still, at the end of the test body: setParentItem gives an item its place in the
// scene but no owner.
class AccountListScreenView : public AccountBrowserFixture {
protected:
    QQmlEngine engine;
    QQuickWindow window;

    // Builds the screen over the fixture's browser and puts it in the shown window. On failure it
    // records why and returns null, so callers assert on the result before they use it. Accounts
    // and the stopped clock are set up before this call, so that the first list already holds
    // them.
    QQuickItem* load()
    {
        prepareVaultEngine(engine);
        QQmlComponent component(&engine,
                                QUrl::fromLocalFile(QStringLiteral(KESTROW_ACCOUNTS_QML_DIR "/AccountListScreen.qml")));
        // A local file is compiled synchronously, so the component is either ready or in error
        // here and needs no wait. The error string carries the QML file and line, which is why it
        // goes into the failure message.
        if (!component.isReady()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        // Initial properties are set before creation completes, so the screen's bindings and
        // completion handlers already find the browser. Setting the property after create() would
        // let them run once without it.
        QObject* object = component.createWithInitialProperties(
            {{QStringLiteral("browser"), QVariant::fromValue(static_cast<QObject*>(&browser))}});
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        auto* item = qobject_cast<QQuickItem*>(object);
        if (!item)
            return nullptr;
        // A created root item belongs to no window. Without a visual parent it would neither be
        // drawn nor receive the clicks sent to the window. The size is set by hand because nothing
        // anchors the item to the window.
        item->setParentItem(window.contentItem());
        item->setSize(QSizeF(1000, 900));
        window.resize(1000, 900);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return item;
    }
    // Clicks the centre of an item through the window, so the event takes the normal delivery path
    // and reaches whatever lies on top at that point. The item must not be null, must already have
    // its size, and its centre must be inside the window: an item of width 0 would be clicked on
    // its edge.
    void click(QQuickItem* item)
    {
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
};

// Uses a counter-based account for the code checks, so the expected digits do not depend on the
// clock. The time-based account beside it makes the list hold more than the one that is clicked.
TEST_F(AccountListScreenView, ListsAccountsShowsTheSelectedOneAndCopiesItsCode)
{
    Account github = testing::makeAccount("GitHub", "octo", "12345678901234567890");
    repository.addAccount(github);
    Account counter = testing::makeAccount("VPN", "token", "12345678901234567890");
    // The secret is the one of the RFC 4226 test values, which give 755224 for counter 0 and
    // 287082 for counter 1. The hero code shows them in groups of three, so one press on the next
    // button must turn "755 224" into "287 082".
    counter.type = OTPType::hotp;
    repository.addAccount(counter);
    QQuickItem* screen = load();
    ASSERT_NE(screen, nullptr);

    const QString rowName = QStringLiteral("accountRow-") + AccountListViewModel::accountRowId(counter.id);
    QQuickItem* row = nullptr;
    // The row is searched for again on each poll, because it appears only once the list has
    // loaded. The last search leaves its result in `row`, ready for the click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = findItem(screen, rowName)) != nullptr; }, 5000));
    click(row);
    QQuickItem* code = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (code = findItem(screen, QStringLiteral("heroCode"))) && code->isVisible(); }, 5000));
    EXPECT_EQ(code->property("text").toString(), QStringLiteral("755 224")) << "HOTP at counter 0";
    click(findItem(screen, QStringLiteral("nextCode")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return code->property("text").toString() == QStringLiteral("287 082"); }, 2000));
    // The footer is read straight after the click, without a wait, so the copy and its notice have
    // to happen while the click is handled.
    click(findItem(screen, QStringLiteral("heroCodeCard")));
    EXPECT_EQ(findItem(screen, QStringLiteral("heroFooter"))->property("text").toString(), QStringLiteral("Copied!"));

    // Set to a file path, this variable makes the test save a picture of the window as it stands
    // after the copy. The path's suffix chooses the image format. Unset or empty, nothing is
    // written.
    if (!qEnvironmentVariableIsEmpty("KESTROW_ACCOUNTS_SHOT"))
        window.grabWindow().save(qEnvironmentVariable("KESTROW_ACCOUNTS_SHOT"));
}

// The list row's code block: the code as rolling digits over the ring with the seconds beside it;
// a copied code stays in place and turns green; the row reads its code and expiry out first.
// Move entries that cannot apply are left out of its menu.
TEST_F(AccountListScreenView, TheRowKeepsACopiedCodeInGreenAndShowsTheSecondsBesideTheRing)
{
    // Twenty seconds before the period ends: the code read, the code copied and the code kept
    // are the same one however slowly the test runs.
    stoppedAt = utc(2026, 3, 1, 12, 0, 10);
    Account only = testing::makeAccount("GitHub", "octo", "12345678901234567890");
    repository.addAccount(only);
    QQuickItem* screen = load();
    ASSERT_NE(screen, nullptr);
    // The row itself is named by accountRowId, while the items inside it carry the plain id
    // without braces. Both forms are needed to find the parts of one row.
    const QString id = only.id.toString(QUuid::WithoutBraces);
    const QString rowName = QStringLiteral("accountRow-") + AccountListViewModel::accountRowId(only.id);
    QQuickItem* row = nullptr;
    QQuickItem* code = nullptr;
    QQuickItem* seconds = nullptr;
    // The row can be there before its code is. Waiting for a text that is not empty keeps the
    // comparisons below from working on an empty code.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            row = findItem(screen, rowName);
            code = findItem(screen, QStringLiteral("rowCode-") + id);
            seconds = findItem(screen, QStringLiteral("rowSeconds-") + id);
            return row && code && seconds && !code->property("text").toString().isEmpty();
        },
        5000));
    // `shown` keeps the grouping of the screen and `digits` drops the space, so "123 456" gives
    // "123456". The clipboard is compared with the second and the row after the copy with the
    // first.
    const QString shown = code->property("text").toString();
    const QString digits = QString(shown).remove(QLatin1Char(' '));
    EXPECT_EQ(digits.size(), 6);
    // A code lasts 30 seconds here. The clock stands at 12:00:10, ten seconds into the step that
    // began at 12:00:00, so 20 are left, and they stay 20 while the test runs.
    EXPECT_EQ(seconds->property("text").toString(), QStringLiteral("20s"));
    EXPECT_TRUE(seconds->isVisible());
    // The Accessible attached object is a child QObject of the row, and its class is private to
    // Qt, so it is recognised by name. If the row had none, the description would stay empty and
    // the check below would fail. The check covers the beginning alone, since the expiry follows
    // the code.
    QString description;
    for (QObject* child : row->children())
        if (child->inherits("QQuickAccessibleAttached"))
            description = child->property("description").toString();
    EXPECT_TRUE(description.startsWith(QStringLiteral("Code: ") + digits.left(3) + QLatin1Char(' ') + digits.mid(3)))
        << description.toStdString();
    EXPECT_EQ(code->property("digitColor").value<QColor>(), QColor(0xB33800)) << "accent text before the copy";

    // Cleared first, so that a code left behind by an earlier copy cannot pass for the one this
    // click puts there.
    QGuiApplication::clipboard()->clear();
    click(findItem(screen, QStringLiteral("copyCode-") + id));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), digits) << "the code as it is, not as grouped on screen";
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->property("copied").toBool(); }, 2000));
    EXPECT_EQ(code->property("text").toString(), shown) << "the code stays where it was";
    EXPECT_EQ(code->property("digitColor").value<QColor>(), QColor(0x0F703A)) << "and turns green";

    // One account cannot move anywhere: no move entry is listed.
    QMetaObject::invokeMethod(row, "openMenu");
    // A menu is a popup and not an item, so it is found through the row's QObject children. Its
    // entries are shown in the window's overlay once it opens, which is why they are looked up
    // from the window's content item instead.
    QObject* menu = row->findChild<QObject*>(QStringLiteral("accountRowMenu"));
    ASSERT_NE(menu, nullptr);
    // `opened` turns true after the opening transition has ended. Entries of a menu that is not
    // open count as invisible, so without this wait the checks below would pass for the wrong
    // reason.
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 3000));
    // The entries exist and are hidden, not left uncreated: findItem has to return each of them,
    // as its result is used without a null check.
    for (const char* name : {"menuMoveToTop", "menuMoveUp", "menuMoveDown", "menuMoveToBottom"})
        EXPECT_FALSE(findItem(window.contentItem(), QString::fromLatin1(name))->isVisible()) << name;
    QMetaObject::invokeMethod(menu, "close");
}

// The screen publishes the window's two create actions, as the vault does: a new item opens the
// add form (in the folder given), a new folder opens the folder sheet.
TEST_F(AccountListScreenView, TheCreateActionsOpenTheAddFormAndTheFolderSheet)
{
    QQuickItem* screen = load();
    ASSERT_NE(screen, nullptr);
    // Parameters of a QML function without declared types are QVariants to the meta-object system,
    // so the folder is passed as one. With a plain QString argument the call would not find the
    // method.
    QMetaObject::invokeMethod(screen, "startAddItem", Q_ARG(QVariant, QStringLiteral("Team")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.addFormModel() != nullptr; }, 3000));
    EXPECT_EQ(browser.addFormModel()->property("folderPath").toString(), QStringLiteral("Team"));
    // The first form is closed and seen to be gone before the second request. Otherwise the last
    // wait would be met at once by the old form, and the call with an empty folder would prove
    // nothing.
    browser.closeAddForm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.addFormModel() == nullptr; }, 3000));
    QMetaObject::invokeMethod(screen, "startAddItem", Q_ARG(QVariant, QString()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.addFormModel() != nullptr; }, 3000));

    // The folder sheet exists from the start and is merely hidden, so the pointer taken here
    // serves for the check before the action and for the one after it.
    QObject* sheet = screen->findChild<QObject*>(QStringLiteral("accountFolderSheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->property("visible").toBool());
    QMetaObject::invokeMethod(screen, "startCreateFolder");
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->property("visible").toBool(); }, 3000));
}

// The wrapper shows "Loading..." for its first turn only, then the browser, and stays there.
TEST_F(AccountListScreenView, TheWrapperShowsLoadingOnceThenTheBrowser)
{
    // The window is never shown in this test. An item's isVisible follows its own and its parents'
    // visible flags, not whether the window is on screen, so a content item to stand under is
    // enough.
    prepareVaultEngine(engine);
    QQmlComponent component(
        &engine, QUrl::fromLocalFile(QStringLiteral(KESTROW_ACCOUNTS_QML_DIR "/AccountListViewWrapper.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{QStringLiteral("browser"), QVariant::fromValue(static_cast<QObject*>(&browser))}}));
    auto* wrapper = qobject_cast<QQuickItem*>(object.get());
    ASSERT_NE(wrapper, nullptr);
    wrapper->setParentItem(window.contentItem());
    wrapper->setSize(QSizeF(1000, 900));
    // This has to come right after creation with no wait in between. The indicator lasts for the
    // first turn of the event loop, and a single qWait would already let the wrapper move on to
    // the browser.
    QQuickItem* loading = findItem(wrapper, QStringLiteral("accountListLoading"));
    ASSERT_NE(loading, nullptr);
    EXPECT_TRUE(loading->isVisible()) << "the first turn shows the indicator";
    EXPECT_EQ(findItem(wrapper, QStringLiteral("accountListScreen")), nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return findItem(wrapper, QStringLiteral("accountListScreen")) != nullptr; }, 3000));
    EXPECT_FALSE(loading->isVisible());
    EXPECT_TRUE(wrapper->property("ready").toBool());
}

// The scanner placeholder hands its one sample to the host on each click, a time-based account
// the otpauth parser reads, and leaves the host's permission flag as it was.
TEST_F(AccountListScreenView, TheScannerPlaceholderHandsOverItsSampleOnEveryClick)
{
    prepareVaultEngine(engine);
    QQmlComponent component(&engine,
                            QUrl::fromLocalFile(QStringLiteral(KESTROW_ACCOUNTS_QML_DIR "/QRScannerView.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    // The flag starts as true, the value a scanner that merely reset it would lose. The last check
    // of the test can therefore tell an untouched flag from one set back to false.
    std::unique_ptr<QObject> object(
        component.createWithInitialProperties({{QStringLiteral("permissionDenied"), true}}));
    auto* view = qobject_cast<QQuickItem*>(object.get());
    ASSERT_NE(view, nullptr);
    view->setParentItem(window.contentItem());
    view->setSize(QSizeF(480, 360));
    window.resize(480, 360);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // codeFound is declared in QML, so there is no C++ member function to point to and the spy has
    // to use the signal's signature as text. It must be connected before the first click, because
    // a spy records nothing that was emitted earlier.
    QSignalSpy found(view, SIGNAL(codeFound(QString)));
    QQuickItem* simulate = findItem(view, QStringLiteral("simulateScan"));
    ASSERT_NE(simulate, nullptr);
    click(simulate);
    click(simulate);
    // A fatal check, since the lines below index both recordings. The two texts must be equal, and
    // the first then goes through the real parser, so a sample that the application could not read
    // fails here.
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0][0].toString(), found[1][0].toString());
    const Account sample = OTPAuthParser::parse(found[0][0].toString());
    EXPECT_EQ(sample.issuer, QStringLiteral("Example"));
    EXPECT_EQ(sample.type, OTPType::totp);
    EXPECT_EQ(sample.secret, Base32::decode(QStringLiteral("QWXNXQ8BYVOIT6WO")));
    EXPECT_TRUE(view->property("permissionDenied").toBool());
}

// Follows one edit from the row to the store: the row's click fills the detail pane, its edit
// button opens the editor, and saving writes the new label. The lock is tried in the middle, while
// the key is revealed, as that is when it has something to hide.
TEST_F(AccountListScreenView, TheEditorOpensFromTheDetailPaneAndStoresWhatIsTyped)
{
    Account github = testing::makeAccount("GitHub", "octo", "12345678901234567890");
    repository.addAccount(github);
    QQuickItem* screen = load();
    ASSERT_NE(screen, nullptr);
    QQuickItem* row = nullptr;
    const QString rowName = QStringLiteral("accountRow-") + AccountListViewModel::accountRowId(github.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = findItem(screen, rowName)) != nullptr; }, 5000));
    click(row);
    QQuickItem* edit = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (edit = findItem(screen, QStringLiteral("detailEdit"))) && edit->isVisible(); }, 5000));
    click(edit);

    QQuickItem* label = nullptr;
    QQuickItem* secret = nullptr;
    // The fields are searched from the window's content item, which also covers what opens over
    // the screen. The width is part of the condition because a click goes to an item's centre, and
    // that is not settled until the layout has run.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            label = findItem(window.contentItem(), QStringLiteral("editLabel"));
            secret = findItem(window.contentItem(), QStringLiteral("editSecret"));
            return label && secret && label->isVisible() && label->width() > 0;
        },
        5000));
    // In Qt's echo modes 2 is Password and 0 is Normal, so the reveal button has to take the field
    // from 2 to 0.
    EXPECT_EQ(secret->property("echoMode").toInt(), 2) << "the key field starts masked";
    click(findItem(window.contentItem(), QStringLiteral("editSecretReveal")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return secret->property("echoMode").toInt() == 0; }, 2000));
    // Locking must do two things to a revealed key: hide the field at once and mask it for later.
    // The second can be seen only after unlocking, so the mode is read again then.
    browser.setLocked(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !secret->isVisible(); }, 2000)) << "no field shows while locked";
    browser.setLocked(false);
    EXPECT_EQ(secret->property("echoMode").toInt(), 2) << "locking masked it again";

    click(label);
    // The click on the field puts the cursor where the pointer lands, somewhere in or after the
    // text. End moves it behind the last letter, so that typing "-ops" turns "octo" into
    // "octo-ops" and does not split it.
    QTest::keyClick(&window, Qt::Key_End);
    for (const char c : {'-', 'o', 'p', 's'})
        QTest::keyClick(&window, c);
    EXPECT_EQ(browser.editorModel()->label(), QStringLiteral("octo-ops"));
    click(findItem(window.contentItem(), QStringLiteral("accountEditorSave")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser.editor() == nullptr; }, 5000));
    // The repository is read back here and not the browser's list, so a label changed on screen
    // alone would not pass. The size check also catches an edit stored as a second account.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<Account> stored = repository.loadAllAccounts();
            return stored.size() == 1 && stored.front().label == QStringLiteral("octo-ops");
        },
        5000));
}

// Selection is built in two ways, by a click on one row and by a call for the other, and both must
// end up in the same count. That count, 2, then has to show in the header's delete button and in
// the menu's delete entry.
TEST_F(AccountListScreenView, TheRowMenuFollowsSelectionModeAndTheHeaderShowsTheBatchControls)
{
    Account a = testing::makeAccount("Alpha", "a", "12345678901234567890");
    Account b = testing::makeAccount("Beta", "b", "12345678901234567890");
    repository.addAccount(a);
    repository.addAccount(b);
    QQuickItem* screen = load();
    ASSERT_NE(screen, nullptr);
    QQuickItem* row = nullptr;
    const QString rowName = QStringLiteral("accountRow-") + AccountListViewModel::accountRowId(a.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = findItem(screen, rowName)) != nullptr; }, 5000));
    EXPECT_FALSE(findItem(screen, QStringLiteral("accountSelectionDone"))->isVisible());

    click(findItem(screen, QStringLiteral("accountSelectButton")));
    EXPECT_TRUE(browser.selecting());
    EXPECT_TRUE(findItem(screen, QStringLiteral("accountSelectionDone"))->isVisible());
    EXPECT_FALSE(findItem(screen, QStringLiteral("accountSelectionDelete"))->isVisible()) << "nothing picked yet";
    click(row);
    browser.toggleSelection(b.id.toString(QUuid::WithoutBraces));
    EXPECT_EQ(browser.selectionCount(), 2) << "a click in selection mode picks the row";
    QQuickItem* batchDelete = findItem(screen, QStringLiteral("accountSelectionDelete"));
    EXPECT_TRUE(batchDelete->isVisible());
    EXPECT_EQ(batchDelete->property("text").toString(), QStringLiteral("2"));

    // The row is looked up again because a list may replace its delegates when its lines change,
    // and the selection has changed since the first lookup.
    row = findItem(screen, rowName);
    QMetaObject::invokeMethod(row, "openMenu");
    QQuickItem* deleteItem = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (deleteItem = findItem(window.contentItem(), QStringLiteral("menuDelete"))) &&
                   deleteItem->isVisible();
        },
        3000));
    EXPECT_EQ(deleteItem->property("text").toString(), QStringLiteral("Delete Selected (2)"));
    EXPECT_EQ(findItem(window.contentItem(), QStringLiteral("menuToggleSelection"))->property("text").toString(),
              QStringLiteral("Deselect"));
    EXPECT_FALSE(findItem(window.contentItem(), QStringLiteral("menuSelectItems"))->isVisible());
    // The test ends at the confirmation and answers nothing. The title has to be the one for
    // several accounts, which shows that the entry acts on the selection and not on the row whose
    // menu was opened.
    click(deleteItem);
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser.deleteConfirmation().value("visible").toBool(); }, 2000));
    EXPECT_EQ(browser.deleteConfirmation().value("title").toString(), QStringLiteral("Delete Selected Accounts?"));
}

// The visible entries of a menu, top to bottom: a separator as "-", a submenu by its title.
QStringList visibleEntries(QObject* menu)
{
    // The menu must be open: the entries of a closed one are invisible and the list would come
    // back empty. The result is compared as a whole, so a missing, added or moved entry fails as
    // well.
    QStringList entries;
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem* entry = nullptr;
        // itemAt is a method of the QML type, so it is called by name. `entry` stays null if the
        // call fails or there is no such item, and the entry is then passed over.
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
        if (!entry || !entry->isVisible())
            continue;
        // A separator has no text property, so reading it gives an invalid variant and then an
        // empty string, which becomes "-". An entry whose text is empty would be listed the same
        // way.
        const QString text = entry->property("text").toString();
        entries.append(text.isEmpty() ? QStringLiteral("-") : text);
    }
    return entries;
}

// The sheet's preview is the thing to follow. It starts as the list command, becomes the get
// command with the account's issuer in quotes once Get is chosen, and what Copy puts on the
// clipboard must be the same text as the preview.
TEST_F(AccountListScreenView, GenerateCommandFromARowOpensTheToolsCommandsForThatAccountAndCopiesOne)
{
    Account github = testing::makeAccount("GitHub", "octo", "12345678901234567890");
    repository.addAccount(github);
    QQuickItem* screen = load();
    ASSERT_NE(screen, nullptr);
    const QString rowName = QStringLiteral("accountRow-") + AccountListViewModel::accountRowId(github.id);
    QQuickItem* row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = findItem(screen, rowName)) != nullptr; }, 5000));
    QMetaObject::invokeMethod(row, "openMenu");
    QObject* menu = row->findChild<QObject*>(QStringLiteral("accountRowMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 3000))
        << "opened and standing still";
    QQuickItem* generate = findItem(window.contentItem(), QStringLiteral("menuGenerateCommand"));
    ASSERT_NE(generate, nullptr);
    EXPECT_TRUE(generate->isVisible());
    EXPECT_EQ(generate->property("text").toString(), QStringLiteral("Generate Command..."));
    // Chosen as a click on it does: this window shows the menu's first entries and scrolls to the rest.
    QMetaObject::invokeMethod(generate, "triggered");
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.commandSheetModel() != nullptr; }, 2000));
    KestrowCommandGeneratorSheetModel* sheet = browser.commandSheetModel();
    EXPECT_EQ(sheet->title(), QStringLiteral("Generate Command"));
    EXPECT_FALSE(sheet->showsTypePicker()) << "an account offers only one-time-code commands";
    EXPECT_EQ(sheet->actionTitles(), (QStringList{"List", "Get"}));
    EXPECT_EQ(sheet->preview(), QStringLiteral("kestrow list otp --format table"));

    // The sheet's model exists before its buttons are laid out, so the wait above is not enough
    // for a click. The button also needs a width before its centre can be hit.
    QQuickItem* get = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (get = findItem(window.contentItem(), QStringLiteral("action-Get"))) && get->isVisible() &&
                   get->width() > 0;
        },
        3000));
    click(get);
    EXPECT_EQ(sheet->preview(), QStringLiteral("kestrow get otp 'GitHub' --copy"));
    click(findItem(window.contentItem(), QStringLiteral("copy")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kestrow get otp 'GitHub' --copy"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser.commandSheet() == nullptr; }, 2000)) << "Copy closes the sheet";

    // Selection mode has no per-account command.
    browser.startSelectionMode();
    // A frame is waited for after the menu is asked to open, so that the change to selection mode
    // has reached the entries before one of them is checked.
    QMetaObject::invokeMethod(row, "openMenu");
    ASSERT_TRUE(kestrow::testing::waitForFrame(&window));
    EXPECT_FALSE(findItem(window.contentItem(), QStringLiteral("menuGenerateCommand"))->isVisible());
}

// The compact row over the browser's lines, alone in a column: an account list without folders.
const QByteArray kCompactRows = R"(
import QtQuick
import Kestrow.Design
Column {
    id: column
    required property var browser
    property string textSize: "small"
    width: 460
    spacing: 8
    onTextSizeChanged: DesignSystem.textSize = textSize
    Repeater {
        model: column.browser.rows
        delegate: AccountRow { width: column.width; browser: column.browser }
    }
}
)";

// The rows stand in a plain column without the screen around them, so what is seen here comes from
// the row and the browser. The two accounts differ in CLI access, which must decide on the chip.
// The same clicks are then tried outside and inside selection mode, where they mean different
// things.
TEST_F(AccountListScreenView, TheCompactRowCopiesOnAClickShowsTheCliChipAndKeepsItsHeightAndShortMenu)
{
    // A stopped clock: the code the row reads out is the one worked out here, on any machine.
    stoppedAt = utc(2026, 3, 1, 12, 0, 10);
    Account github = testing::makeAccount("GitHub", "octo", "12345678901234567890");
    github.isCliEnabled = true;
    github.isFavorite = true;
    Account mail = testing::makeAccount("Mail", "me", "12345678901234567890");
    mail.isCliEnabled = false;
    repository.addAccount(github);
    repository.addAccount(mail);
    prepareVaultEngine(engine);
    QQmlComponent component(&engine);
    // The URL names no file that has to exist. It places the text in the directory of the
    // accounts' QML, and from there AccountRow is found without an import.
    component.setData(kCompactRows, QUrl::fromLocalFile(QStringLiteral(KESTROW_ACCOUNTS_QML_DIR "/CompactRows.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{QStringLiteral("browser"), QVariant::fromValue(static_cast<QObject*>(&browser))}}));
    auto* column = qobject_cast<QQuickItem*>(object.get());
    ASSERT_NE(column, nullptr);
    column->setParentItem(window.contentItem());
    window.resize(500, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The small QML above never calls this, so the test does it itself. The wait below needs both
    // the rows and the codes that follow from it.
    browser.appear();
    const QString githubId = github.id.toString(QUuid::WithoutBraces);
    const QString mailId = mail.id.toString(QUuid::WithoutBraces);
    QQuickItem* githubRow = nullptr;
    QQuickItem* mailRow = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            githubRow = findItem(column, QStringLiteral("accountCompactRow-") + githubId);
            mailRow = findItem(column, QStringLiteral("accountCompactRow-") + mailId);
            return githubRow && mailRow && !browser.list().codes().isEmpty();
        },
        5000));

    EXPECT_TRUE(findItem(githubRow, QStringLiteral("cliAccessChip"))->isVisible());
    EXPECT_FALSE(findItem(mailRow, QStringLiteral("cliAccessChip"))->isVisible());
    EXPECT_EQ(githubRow->height(), 68);
    // The column passes its property on to DesignSystem, so this changes the text size for the
    // whole engine. It is set back to small afterwards to keep the later checks on the size the
    // test began with.
    column->setProperty("textSize", QStringLiteral("large"));
    ASSERT_TRUE(kestrow::testing::waitForFrame(&window));
    EXPECT_EQ(githubRow->height(), 68) << "the compact row does not grow with the text size";
    column->setProperty("textSize", QStringLiteral("small"));
    // The expected code is worked out from the account and the stopped clock, then split into two
    // groups of three as the row reads it. Ten seconds of the 30-second step are over at 12:00:10,
    // hence the 20 in the text.
    const QString code = currentCode(github, stoppedAt);
    EXPECT_EQ(githubRow->property("accessibleValue").toString(),
              QStringLiteral("Code: %1 %2, expires in 20 seconds").arg(code.left(3), code.mid(3)));
    EXPECT_EQ(githubRow->property("compactAccessibleHint").toString(), QStringLiteral("Double-click to copy code"));

    // A click copies the code and marks it copied; it selects nothing.
    QGuiApplication::clipboard()->clear();
    click(mailRow);
    // Compared with the browser's own code for this account. Both accounts share a secret and so
    // have the same digits, which is why the row's copied mark is checked as well.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), browser.list().codes().value(mail.id));
    EXPECT_TRUE(mailRow->property("copied").toBool());
    EXPECT_EQ(browser.selectedAccountId(), QString());

    // The menu outside selection mode: no copying, favourites or reordering.
    QMetaObject::invokeMethod(githubRow, "openMenu");
    QObject* menu = githubRow->findChild<QObject*>(QStringLiteral("accountCompactRowMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 2000));
    EXPECT_EQ(visibleEntries(menu),
              (QStringList{"Select Items", "-", "Move to Folder", "-", "Generate Command...", "-", "Edit", "Delete"}));
    QMetaObject::invokeMethod(menu, "close");

    // In selection mode a click picks the row and copies nothing.
    browser.startSelectionMode();
    // A known text is put on the clipboard instead of clearing it. That way a click that copies
    // and a click that empties the clipboard would both be noticed.
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    click(githubRow);
    EXPECT_TRUE(browser.isChecked(githubId));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    EXPECT_EQ(githubRow->property("compactAccessibleHint").toString(),
              QStringLiteral("Double-click to toggle selection"));
    // The second pick makes the selection two, so the delete entry must read "Delete Selected
    // (2)". The first entry is "Deselect" because the row whose menu opens is itself picked.
    browser.toggleSelection(mailId);
    QMetaObject::invokeMethod(githubRow, "openMenu");
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 2000));
    EXPECT_EQ(visibleEntries(menu),
              (QStringList{"Deselect", "Clear Selection", "-", "Move to Folder", "-", "Edit", "Delete Selected (2)"}));
}

// The screen beside a source of foreign text, in a window of its own on a real X server, where
// xdotool's pointer makes real drags and real keys type.
const QByteArray kScreenWindow = R"(
import QtQuick
import QtQuick.Controls
import Kestrow.Design
ApplicationWindow {
    id: window
    required property var browser
    required property string foreignText
    width: 1100; height: 900; x: 0; y: 0
    visible: true
    AccountListScreen {
        anchors { fill: parent; rightMargin: 200 }
        browser: window.browser
    }
    Rectangle {
        objectName: "foreignSource"
        anchors { right: parent.right; top: parent.top; margins: 40 }
        width: 120; height: 60
        color: "gray"
        Drag.active: foreignDrag.active
        Drag.dragType: Drag.Automatic
        Drag.mimeData: ({ "text/plain": window.foreignText })
        DragHandler { id: foreignDrag; target: null }
    }
}
)";

// The window over `browser`, found by the names of its items.
class ScreenWindow {
public:
    // Before the engine, which still reports warnings while it tears the window down.
    QStringList warnings;
    // Owns the window. The two fixtures built on this class differ in where the browser lives, and
    // that decides whether close() is needed: a base destroyed before the browser is fine by
    // itself, while a browser in the derived class goes first.
    QQmlApplicationEngine qml;
    // Set by show() and null before it and after close(). It does not own the window, and find()
    // and waitFor() use it without a check, so neither may be called while it is null.
    QQuickWindow* shown = nullptr;

    // Closes the window while what it shows still stands.
    void close()
    {
        // rootObjects() returns its list by value, so the loop walks a copy and is not disturbed
        // as the roots are deleted.
        for (QObject* root : qml.rootObjects())
            delete root;
        shown = nullptr;
    }

    // The assertion in here ends this function and not the test that called it. Tests therefore
    // check HasFatalFailure() right after the call, before they touch `shown`.
    void show(AccountBrowserViewModel& browser, const QString& foreignText = {})
    {
        prepareVaultEngine(qml);
        shown = kestrow::testing::showQmlWindow(
            qml, kScreenWindow,
            {{QStringLiteral("browser"), QVariant::fromValue(static_cast<QObject*>(&browser))},
             {QStringLiteral("foreignText"), foreignText}},
            &warnings, QUrl::fromLocalFile(QStringLiteral(KESTROW_ACCOUNTS_QML_DIR "/ScreenWindow.qml")));
        ASSERT_NE(shown, nullptr) << warnings.join('\n').toStdString();
    }
    QQuickItem* find(const QString& name) { return findItem(shown->contentItem(), name); }
    // Polls for up to five seconds until an item of this name exists and is visible. It returns
    // null without recording a failure, so the caller has to assert on the result where the item
    // is needed.
    QQuickItem* waitFor(const QString& name)
    {
        QQuickItem* found = nullptr;
        if (!QTest::qWaitFor([&] { return (found = find(name)) != nullptr && found->isVisible(); }, 5000))
            return nullptr;
        return found;
    }
};

// The bases are destroyed from last to first, so the application window in ScreenWindow goes
// before the browser in AccountListScreenView, and no TearDown is needed. Two windows are
// inherited: `window`, which the drag test leaves alone, and `shown`, which it works on.
class AccountListScreenX11 : public AccountListScreenView, public ScreenWindow {
protected:
    // A skip in SetUp keeps the test body from running, so on another platform no xdotool call is
    // made.
    void SetUp() override
    {
        if (!kestrow::testing::onX11())
            GTEST_SKIP() << "runs under xvfb-run (AccountListScreen.UnderXvfb)";
    }
    // An account without a folder gives nullopt and an account that is not stored gives
    // "<missing>". Without that difference, an account lost in a drag would look like one that was
    // moved out of its folder.
    std::optional<QString> storedFolder(const QUuid& id)
    {
        for (const Account& account : repository.loadAllAccounts())
            if (account.id == id)
                return account.folderPath;
        return QStringLiteral("<missing>");
    }
};

TEST_F(AccountListScreenX11, DragsLandInTheFolderOfWhatTheyAreDroppedOnAndForeignTextIsRefused)
{
    using kestrow::testing::globalCentre;
    using kestrow::testing::xdotoolDrag;
    Account loose = testing::makeAccount("Loose", "me", "12345678901234567890");
    Account other = testing::makeAccount("Other", "you", "12345678901234567890");
    Account cloud =
        testing::makeAccount("Cloud", "ops", "12345678901234567890", utc(2025, 1, 1), QStringLiteral("Work/Cloud"));
    Account ops = testing::makeAccount("Pager", "ops", "12345678901234567890", utc(2025, 1, 1), QStringLiteral("Ops"));
    for (const Account& account : {loose, other, cloud, ops})
        repository.addAccount(account);
    // The foreign text carries the real id of `other`. If such a drop were taken, that account
    // would turn up in Work, which is what the check after the first drag looks for.
    show(browser, QStringLiteral("kestrow-account-item:") + other.id.toString(QUuid::WithoutBraces).toUpper());
    ASSERT_FALSE(HasFatalFailure());
    // Rows are looked up anew for every drag, since a folder that opens or an account that moves
    // shifts the rows, and an old position would send the pointer to the wrong place.
    auto rowOf = [&](const Account& account) {
        return waitFor(QStringLiteral("accountRow-") + AccountListViewModel::accountRowId(account.id));
    };
    QQuickItem* work = waitFor(QStringLiteral("accountRow-folder:Work"));
    ASSERT_NE(work, nullptr);
    ASSERT_NE(rowOf(other), nullptr);

    // Text from elsewhere names an account but is not one of this window's drags: refused.
    EXPECT_TRUE(xdotoolDrag(globalCentre(find(QStringLiteral("foreignSource"))), globalCentre(work), 0.3));
    EXPECT_EQ(storedFolder(other.id), std::nullopt);
    // The four rows are the folders Work and Ops and the loose accounts Loose and Other. Cloud and
    // Pager are inside closed folders. Had the refused drag opened Work, the row of Work/Cloud
    // would have made it five.
    EXPECT_EQ(browser.rowsModel().rowCount(), 4) << "a refused drag opens nothing";

    // Held over a folder with subfolders, it opens, and the account lands in it.
    EXPECT_TRUE(xdotoolDrag(globalCentre(rowOf(loose)), globalCentre(work), 1.0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedFolder(loose.id) == QStringLiteral("Work"); }, 10'000));
    QQuickItem* cloudRow = waitFor(QStringLiteral("accountRow-folder:Work/Cloud"));
    ASSERT_NE(cloudRow, nullptr) << "Work opened under the drag";

    // Dropped on an account row: into that account's folder.
    browser.expandFolder(QStringLiteral("folder:Work/Cloud"));
    // Cloud's row exists only now that both Work and Work/Cloud are open. The drop on it must
    // store "Work/Cloud", the folder of that account, although the target is no folder row.
    QQuickItem* cloudAccount = rowOf(cloud);
    ASSERT_NE(cloudAccount, nullptr);
    EXPECT_TRUE(xdotoolDrag(globalCentre(rowOf(other)), globalCentre(cloudAccount), 0.2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedFolder(other.id) == QStringLiteral("Work/Cloud"); }, 10'000));

    // Dropped on the list's own space: out of every folder.
    QQuickItem* list = find(QStringLiteral("accountList"));
    // xdotool moves the pointer of the whole screen, so the point is given in global coordinates.
    // It lies 20 pixels above the list's lower edge and is blank as long as the few rows of this
    // test do not reach down to it.
    const QPoint empty = list->mapToGlobal(QPointF(list->width() / 2, list->height() - 20)).toPoint();
    EXPECT_TRUE(xdotoolDrag(globalCentre(rowOf(cloud)), empty, 0.2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedFolder(cloud.id) == std::nullopt; }, 10'000));
}

// The window over the real store of a temporary home, so the tool in the bridge role reads what
// the window stored: the host runs without a display and asks for the user's login password on
// the tool's terminal; pam_wrapper stands in for PAM.
class AccountAddedOnScreenX11 : public kestrow::testing::TempHomeTest, public ScreenWindow {
protected:
    // Without a display or the private session the tests are skipped, but a missing pam_wrapper is
    // a failure, so an environment meant to run them cannot pass without it.
    void SetUp() override
    {
        if (!kestrow::testing::onX11())
            GTEST_SKIP() << "runs under xvfb-run (AccountListScreen.UnderXvfb)";
        if (!qEnvironmentVariableIsSet("KESTROW_TEST_SESSION"))
            GTEST_SKIP() << "needs the private session and keyring of scripts/test";
        ASSERT_TRUE(m_pam.isValid()) << "libpam-wrapper is missing";
    }
    // The browser is a member of this class and is destroyed before the ScreenWindow base that
    // holds the window. Closing the window here keeps its bindings from outliving the browser they
    // read.
    void TearDown() override { close(); }

    // Starts the installed executable as a socket-activated bridge service over the same temporary
    // home. The directory has to exist before the socket is created in it. It uses fatal
    // assertions, so callers check HasFatalFailure() before they go on.
    void startHost()
    {
        m_root = home.path() + QStringLiteral("/opt/kestrow");
        ASSERT_TRUE(kestrow::testing::makeInstallTree(m_root, QStringLiteral(KESTROW_EXECUTABLE_PATH),
                                                      QStringLiteral(KESTROW_CLI_PATH)));
        ASSERT_TRUE(QDir().mkpath(paths().kestrowDir()));
        const int socket = kestrow::testing::listeningSocket(paths().kestrowDir() + QStringLiteral("/bridge.sock"));
        ASSERT_GE(socket, 0);
        // The host must manage without a screen although the test itself has one. The offscreen
        // platform lets Qt start, and with both display variables removed the host cannot find the
        // test's X server.
        QProcessEnvironment environment = home.environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_host = std::make_unique<kestrow::testing::ActivatedService>(
            m_pam.environment(std::move(environment)), m_root + QStringLiteral("/bin/Kestrow"),
            QStringLiteral("bridge"), QStringLiteral("Bridge"), socket);
        // The host gets its copy of the listening socket when it is started, so this process
        // closes its own only after that. From then on the host alone holds the socket.
        ASSERT_TRUE(m_host->process().waitForStarted(10'000));
        ::close(socket);
    }

    // `kestrow get otp <name>` on the user's terminal, the installed tool first on PATH, with no
    // automation markers; the printed code, or what the terminal showed when there is none.
    QString readCodeWithTool(const QString& name)
    {
        QProcessEnvironment environment = home.environment();
        for (const char* variable : {"CI", "GITHUB_ACTIONS", "GITLAB_CI", "SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY",
                                     "KESTROW_ACCESS_CREDENTIAL", "KESTROW_AGENT_PLATFORM", "DISPLAY"})
            environment.remove(QString::fromLatin1(variable));
        environment.insert(QStringLiteral("PATH"), m_root + QStringLiteral("/libexec:/usr/bin:/bin"));
        // The shell first asks for the status up to 20 times, a second apart, so a host that is
        // still starting is not taken for a failure. The marker it prints then separates this from
        // the output of the read. The name goes between single quotes and must not contain one.
        // The password is typed when the prompt appears, and the run is limited to 120 seconds.
        const kestrow::testing::TerminalRun run = kestrow::testing::runOnTerminal(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("for i in $(seq 20); do kestrow status >/dev/null 2>&1 && break; sleep 1; done; "
                            "echo '<code>'; kestrow get otp '%1'")
                 .arg(name)},
            environment, home.path(), QByteArray(kestrow::testing::PamWrapper::kPassword) + '\n',
            QByteArrayLiteral("\nPassword:"), std::chrono::seconds(120));
        const QString printed = run.out.mid(run.out.indexOf(QStringLiteral("<code>")));
        const QStringList lines = printed.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts);
        // If the command fails, the whole terminal output is returned. It cannot equal a code, so
        // the caller's check fails and shows what happened on the terminal.
        if (run.status != 0 || lines.isEmpty())
            return run.out;
        // The terminal also shows the password prompt after the marker, and the code comes last,
        // so the last line that is not empty is the result.
        return lines.constLast().trimmed();
    }

    kestrow::testing::PamWrapper m_pam;
    // The members from here on are built in the order they are declared, and each uses earlier
    // ones: the keychain store takes its policy from these settings, the repository takes the
    // store and the notification centre, and the browser takes the repository. Moving one up would
    // hand it something not yet constructed.
    std::shared_ptr<SettingsStore> m_defaults = std::make_shared<SettingsStore>(paths());
    std::shared_ptr<AccountKeychainStore> m_secrets = std::make_shared<AccountKeychainStore>(
        std::make_shared<SqliteKeychain>(paths(), SqliteKeychain::Options{}), KeychainSyncSettings::policy(m_defaults));
    // The repository and the browser's list share this centre, so a change made through the
    // repository is announced where the list listens, apart from the process's own centre.
    VaultChangeNotificationCenter m_center;
    // The empty third value leaves the repository on the system clock and the null after it means
    // no logger. Real time is needed here because the codes are compared with those of other
    // programs.
    AccountRepository repository{
        {m_secrets, std::make_shared<AccountMetadataStore>(m_secrets), {}, nullptr, &m_center}};
    AccountBrowserViewModel browser{
        std::make_unique<AccountListViewModel>(
            repository,
            AccountListViewModel::Environment{m_defaults,
                                              std::make_shared<kestrow::testing::FakeICloudIdentitySource>(),
                                              &m_center,
                                              std::chrono::milliseconds(0),
                                              {}}),
        false};
    QString m_root;
    // Declared last and so destroyed first: the host is gone before the PAM environment and the
    // stores it was started beside.
    std::unique_ptr<kestrow::testing::ActivatedService> m_host;
};

// oathtool's TOTP of a Base32 key at `at`.
QString oathtoolCode(const QString& key, const QDateTime& at)
{
    // An independent program gives the expected value, so a mistake in the application's own code
    // generation cannot hide in both sides of a comparison. The time is converted to UTC and
    // marked as such, which makes the result independent of the machine's time zone.
    QProcess oathtool;
    oathtool.start(QStringLiteral("oathtool"),
                   {QStringLiteral("--totp"), QStringLiteral("-b"), QStringLiteral("--now"),
                    at.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC"), key});
    // This is also the way out when oathtool is not installed, as waiting for a process that never
    // started fails too. The text returned matches no code, so the comparison fails and names the
    // cause.
    if (!oathtool.waitForFinished(10'000))
        return QStringLiteral("<oathtool did not finish>");
    return QString::fromLatin1(oathtool.readAllStandardOutput()).trimmed();
}

TEST_F(AccountAddedOnScreenX11, AnAccountTypedIntoTheAddPanelShowsOathtoolsCodeAndTheToolReadsItOnceCliAccessIsOn)
{
    using kestrow::testing::xdotoolClick;
    using kestrow::testing::xdotoolType;
    show(browser);
    ASSERT_FALSE(HasFatalFailure());
    browser.openAddForm();
    QQuickWindow* panel = nullptr;
    // The add panel is a window of its own, a QObject child of the main one. It has to be exposed
    // before xdotool is used, since a real pointer can only click what the X server already shows.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            panel = shown->findChild<QQuickWindow*>(QStringLiteral("addAccountPanel"));
            return panel && panel->isExposed();
        },
        5000));
    auto inPanel = [&](const char* name) { return findItem(panel->contentItem(), QString::fromLatin1(name)); };
    ASSERT_TRUE(xdotoolClick(inPanel("manualTab")));
    ASSERT_TRUE(xdotoolClick(inPanel("issuerField")) && xdotoolType(QStringLiteral("GitHub")));
    ASSERT_TRUE(xdotoolClick(inPanel("labelField")) && xdotoolType(QStringLiteral("octo@example.com")));
    // The key is typed in small letters and groups of four, as services often print it. The codes
    // are later compared with those for JBSWY3DPEHPK3PXP, so the form has to accept the spaces and
    // the letter case.
    ASSERT_TRUE(xdotoolClick(inPanel("secretField")) && xdotoolType(QStringLiteral("jbsw y3dp ehpk 3pxp")));
    EXPECT_EQ(inPanel("secretField")->property("echoMode").toInt(), 2) << "the typed key stays masked";
    ASSERT_TRUE(xdotoolClick(inPanel("saveAccount")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return repository.loadAllAccounts().size() == 1; }, 10'000));
    const Account added = repository.loadAllAccounts().front();
    EXPECT_EQ(added.issuer, QStringLiteral("GitHub"));
    EXPECT_EQ(added.label, QStringLiteral("octo@example.com"));

    // The code the window shows for the stored account is oathtool's for the key as typed.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Both codes are worked out for the same `now`, so it does not matter if a new 30-second step
    // begins between the two calls.
    EXPECT_EQ(currentCode(added, now), oathtoolCode(QStringLiteral("JBSWY3DPEHPK3PXP"), now));

    // A manually added account starts without CLI access; its editor turns it on.
    EXPECT_FALSE(added.isCliEnabled);
    // The account is in the repository before the browser's list has caught up. The editor is
    // opened by id through the browser, so its list has to hold the account first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser.list().accounts().size() == 1; }, 10'000));
    browser.openEditor(added.id.toString(QUuid::WithoutBraces));
    QQuickItem* cli = waitFor(QStringLiteral("editCliAccess"));
    ASSERT_NE(cli, nullptr);
    // The switch may lie below the visible part of the editor, where a click would miss it. The
    // loop climbs to the nearest Flickable and scrolls it to its end: with 1200 of content in a
    // view of 700, contentY becomes 500, and content that fits gives 0.
    QQuickItem* scroller = cli;
    while (scroller && !scroller->inherits("QQuickFlickable"))
        scroller = scroller->parentItem();
    if (scroller)
        scroller->setProperty("contentY",
                              std::max<qreal>(0, scroller->property("contentHeight").toReal() - scroller->height()));
    ASSERT_TRUE(kestrow::testing::clickItem(shown, cli));
    ASSERT_TRUE(xdotoolClick(find(QStringLiteral("accountEditorSave"))));
    // The secret is compared too: the editor was saved without touching the key field, and the
    // stored key must come through that unchanged.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<Account> stored = repository.loadAllAccounts();
            return stored.size() == 1 && stored.front().isCliEnabled && stored.front().secret == added.secret;
        },
        10'000));

    // The tool reads the same code through the bridge: oathtool's at the moment before the read
    // or after it, as the read may cross into the next step.
    startHost();
    ASSERT_FALSE(HasFatalFailure());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const QString read = readCodeWithTool(QStringLiteral("GitHub"));
    const QDateTime after = QDateTime::currentDateTimeUtc();
    EXPECT_THAT(read, ::testing::AnyOf(oathtoolCode(QStringLiteral("JBSWY3DPEHPK3PXP"), before),
                                       oathtoolCode(QStringLiteral("JBSWY3DPEHPK3PXP"), after)));
    // The host must still be up after it has answered, so one that crashed or quit once the code
    // was delivered does not pass.
    EXPECT_EQ(m_host->process().state(), QProcess::Running);
}

// The other process (the tool, a second window): stores one account of the given issuer and id in
// the same home. It tells nobody, so only the window's own reload can show it.
KESTROW_TEST_PEER("accounts-other-adder", [](const QStringList& arguments) {
    // The peer runs as a separate process and finds the home through the environment it was given.
    // It builds its own stores on the same files, so nothing but the disk connects it to the
    // window.
    const Paths paths = Paths::fromSystemEnvironment();
    auto defaults = std::make_shared<SettingsStore>(paths);
    auto secrets = std::make_shared<AccountKeychainStore>(
        std::make_shared<SqliteKeychain>(paths, SqliteKeychain::Options{}), KeychainSyncSettings::policy(defaults));
    VaultChangeNotificationCenter center;
    AccountRepository repository{{secrets, std::make_shared<AccountMetadataStore>(secrets), {}, nullptr, &center}};
    // The first argument is the issuer and the second the id. The caller picks the id, so it knows
    // the name of the row to look for without asking the peer.
    repository.addAccount(testing::makeAccount(arguments.value(0), QStringLiteral("ops"), "12345678901234567890",
                                               utc(2025, 1, 1), std::nullopt, QUuid::fromString(arguments.value(1))));
    return 0;
});

// An account stored by another process while the window is in the background shows once the
// window is active again, and not before.
TEST_F(AccountAddedOnScreenX11, AnAccountAnotherProcessStoredShowsWhenTheWindowBecomesActive)
{
    using kestrow::testing::xdotool;
    const Account before = testing::makeAccount(QStringLiteral("Before"), QStringLiteral("me"), "12345678901234567890");
    repository.addAccount(before);
    show(browser);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(waitFor(QStringLiteral("accountRow-") + AccountListViewModel::accountRowId(before.id)), nullptr);

    // Another window of the desktop takes the focus.
    QQuickWindow elsewhere;
    // The main window covers the screen from 0 to 1100 across, so a window at 1150 lies beside it.
    // It takes the focus without covering any of the main window, and the focus is the one thing
    // that changes.
    elsewhere.setGeometry(1150, 650, 100, 100);
    elsewhere.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere));
    const auto focus = [](QWindow& window) {
        return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window.winId())});
    };
    ASSERT_TRUE(focus(elsewhere));
    // Both sides are waited for, because Qt learns of a change of focus through events. If the
    // main window still counted as active when the account is stored, the test would not show what
    // happens in the background.
    ASSERT_TRUE(QTest::qWaitFor([&] { return elsewhere.isActive() && !shown->isActive(); }, 10'000));

    const QUuid added = QUuid::createUuid();
    QProcess other;
    other.setProcessEnvironment(
        kestrow::testing::peerEnvironment(QStringLiteral("accounts-other-adder"), home.environment()));
    other.start(kestrow::testing::peerProgram(),
                kestrow::testing::peerArguments(QStringLiteral("accounts-other-adder"),
                                                {QStringLiteral("Added"), added.toString(QUuid::WithoutBraces)}));
    // Waiting for the process does not run the event loop of this one, so the window handles
    // nothing meanwhile. What has queued up is delivered afterwards, before the test looks at the
    // list.
    ASSERT_TRUE(other.waitForFinished(30'000));
    ASSERT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    // Reading the repository directly shows that the store holds two accounts while the browser's
    // list must still have one. Without this check a peer that stored nothing would pass the
    // background part of the test.
    ASSERT_EQ(repository.loadAllAccounts().size(), 2u) << "the other process stored it";
    const QString addedRow = QStringLiteral("accountRow-") + AccountListViewModel::accountRowId(added);

    // Still in the background: whatever the window had to handle is handled, and it shows the
    // list it loaded.
    kestrow::testing::deliverWindowSystemInput();
    ASSERT_TRUE(kestrow::testing::waitForFrame(shown));
    // This uses find() and not waitFor(), because the row must be absent now, after the pending
    // input and one frame. Once the focus is back, waitFor() gives the reload its time.
    EXPECT_EQ(find(addedRow), nullptr) << "the window reloaded without becoming active";
    EXPECT_EQ(browser.list().accounts().size(), 1);

    ASSERT_TRUE(focus(*shown));
    EXPECT_NE(waitFor(addedRow), nullptr) << "the window did not reload when it became active";
    EXPECT_EQ(browser.list().accounts().size(), 2);
}

} // namespace
} // namespace kestrow::accounts
