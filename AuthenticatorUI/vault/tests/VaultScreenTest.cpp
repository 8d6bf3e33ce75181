// The vault screen as a user meets it: the list column's shared width, the main actions in view,
// a new item shown where it was filed, and selections that keep only the items that still exist,
// offscreen and on a real X server (xvfb-run) driven by xdotool.
#include "AuthenticatorUI/vault/AddToVaultViewModel.h"
#include "AuthenticatorUI/vault/ListColumnWidth.h"
#include "AuthenticatorUI/vault/VaultListRows.h"
#include "AuthenticatorUI/vault/VaultModule.h"
#include "AuthenticatorUI/vault/tests/VaultSheetsOnScreen.h"

#include "AuthenticatorData/VaultExternalChangeNotifier.h"
#include "AuthenticatorData/tests/VaultRepositoryFixture.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"

#include "core/JsonDecoding.h"

#include "platform/DistributedNotificationCenter.h"
#include "platform/SqliteKeychain.h"

#include "testing/PeerProcess.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <cmath>
#include <unistd.h>
#include <limits>

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// The sheet tests' window, made lower than the add sheet is tall.
const QSize kScreenSize(1000, 600);

// The screen's selectedItemId and selectedIds hold ids in this form, without braces, so every
// comparison with them has to go through here.
QString text(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces);
}

// The screen reads the user's settings file: this process's home becomes the test's, so the
// width it stores is this test's alone.
void liveIn(const TempHome& home)
{
    // Only HOME and the XDG_ variables are taken over. The rest of this process's environment
    // stays as it is, including the DISPLAY that the X server tests depend on.
    const QProcessEnvironment environment = home.environment();
    for (const QString& name : environment.keys())
        if (name == QLatin1String("HOME") || name.startsWith(QLatin1String("XDG_")))
            qputenv(name.toLocal8Bit().constData(), environment.value(name).toLocal8Bit());
}

// --- The list column's width -------------------------------------------------------------------

class ListColumnWidthTest : public TempHomeTest {
protected:
    // Each call opens a new store on the same settings, and the mode makes it read them again
    // before every read, so one store sees what another has written.
    std::shared_ptr<SettingsStore> store() const
    {
        return std::make_shared<SettingsStore>(paths(), SettingsStore::ReadMode::reReadBeforeEveryRead);
    }
};

TEST_F(ListColumnWidthTest, AStoredWidthIsShownAndWrittenBackWithinTheRange)
{
    // An empty "stored" means the key is not there before the test; an empty "storedAfter" means
    // it must still not be there afterwards.
    struct Case {
        const char* name;
        std::optional<QVariant> stored;
        double shown;
        std::optional<double> storedAfter;
    };
    // The range is 440 to 500 and the default 480. A missing width shows the default and writes
    // nothing, whereas a number out of range is replaced by the nearer end, 300 by 440 and 900 by
    // 500. Text that is no number ends at 440, not at the default.
    const Case cases[] = {
        {"absent", std::nullopt, 480, std::nullopt},
        {"too narrow", 300.0, 440, 440},
        {"too wide", 900.0, 500, 500},
        {"inside", 470.0, 470, 470},
        {"lower end", 440.0, 440, 440},
        {"text another writer left", QStringLiteral("wide"), 440, 440},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto defaults = store();
        // Clears what the case before left behind; without this the correction written for one
        // case would be the stored value of the next.
        defaults->remove(QString::fromLatin1(ListColumnWidth::kKey));
        if (c.stored)
            defaults->setValue(QString::fromLatin1(ListColumnWidth::kKey), *c.stored);
        // The width below reads through a store of its own, so the value has to be written out
        // first.
        defaults->sync();
        ListColumnWidth width(store());
        EXPECT_EQ(width.value(), c.shown);
        EXPECT_EQ(store()->optionalDouble(QString::fromLatin1(ListColumnWidth::kKey)), c.storedAfter);
    }
}

// Both browsers keep one width: what one stores, the other shows; a move is kept in the range.
TEST_F(ListColumnWidthTest, AMovedWidthIsStoredForBothBrowsersWithinTheRange)
{
    // Two objects with separate stores stand for the two browsers. Only the first is moved and
    // spied on; the second shows what has reached the settings.
    ListColumnWidth vault(store());
    ListColumnWidth accounts(store());
    QSignalSpy changed(&vault, &ListColumnWidth::valueChanged);
    vault.setValue(455);
    EXPECT_EQ(accounts.value(), 455);
    EXPECT_EQ(changed.size(), 1);
    vault.setValue(1000);
    EXPECT_EQ(accounts.value(), 500);
    vault.setValue(100);
    EXPECT_EQ(accounts.value(), 440);
    // NaN compares false with every number, so a clamp made of comparisons alone would let it
    // through. It has to be ignored: the stored 440 stays and no signal is sent.
    vault.setValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(accounts.value(), 440) << "no number moves nothing";
    // One signal each for 455, 500 and 440, and none for NaN.
    EXPECT_EQ(changed.size(), 3);
    vault.setValue(440);
    EXPECT_EQ(changed.size(), 3) << "the same width again changes nothing";
}

// --- The screen --------------------------------------------------------------------------------

class VaultScreenTest : public VaultRepositoryFixture, public VaultSheetsOnScreen {
protected:
    // The home is switched here, before show() loads the screen, because the screen reads its
    // stored width from the settings under that home.
    VaultScreenTest() { liveIn(home); }
    // The model hears of changes through the fixture's center and gets no notifier for other
    // processes; VaultScreenProcessesX11 sets it up the other way round.
    VaultListViewModel model{*repository, &center, nullptr, {}};

    // Writes straight to the repository, past the screen. A model that is already loaded learns of
    // the item by a notice, so a test has to wait for the model before it relies on the item
    // there.
    QUuid add(const QString& name, std::optional<QString> folder = std::nullopt)
    {
        PasswordItem item = makePassword(name, "x", std::move(folder));
        repository->addPassword(item);
        return item.id;
    }

    // Items added before this call are there when the screen opens. The function returns void
    // because ASSERT_TRUE needs that, and it waits for a frame at the new size so that positions
    // can be measured afterwards.
    void show()
    {
        showScreen(model);
        window->resize(kScreenSize);
        ASSERT_TRUE(waitForFrame(window));
    }

    // Found by type inside the window, so show() must have run first.
    VaultListRows* rows() { return window->findChild<VaultListRows*>(); }
    QString selectedItem() { return screen()->property("selectedItemId").toString(); }
    QStringList selectedIds() { return screen()->property("selectedIds").toStringList(); }
    // A placeholder that cannot be found counts as not shown.
    bool placeholderShown()
    {
        QQuickItem* placeholder = find("vaultDetailPlaceholder");
        return placeholder && placeholder->isVisible();
    }
    // Sets the screen's properties directly instead of clicking. The item in the detail pane and
    // the picked items are independent of each other, so the shown one need not be among the
    // picked.
    void select(const QUuid& shown, const QStringList& picked)
    {
        screen()->setProperty("selectedItemId", text(shown));
        screen()->setProperty("selecting", true);
        screen()->setProperty("selectedIds", picked);
    }
    // Waits until the sheet both exists and reports itself opened. The state is asked again after
    // the wait, because on a timeout the pointer may be to a sheet that was found but never
    // opened; the caller then gets null.
    QObject* openedSheet(const char* name)
    {
        QObject* sheet = nullptr;
        waitUntil([&] {
            sheet = window->findChild<QObject*>(QString::fromLatin1(name));
            return sheet && sheet->property("opened").toBool();
        });
        return sheet && sheet->property("opened").toBool() ? sheet : nullptr;
    }
    // Sends the button's clicked signal without any pointer event. The signal would go out from a
    // hidden button too, hence the check for visibility. "from" limits the search to one part of
    // the window; null searches all of it.
    bool clickButton(const char* name, QQuickItem* from = nullptr)
    {
        QQuickItem* button = findItem(from ? from : window->contentItem(), QString::fromLatin1(name));
        return button && button->isVisible() && QMetaObject::invokeMethod(button, "clicked");
    }
};

// Each published value has its own signal: a binding on one is not re-evaluated for another.
TEST_F(VaultScreenTest, EachPropertyOfTheModelsSignalsOnlyItsOwnChange)
{
    // Loaded before the spies are attached, so the signals of the first load are not counted.
    model.loadItems();
    QSignalSpy search(&model, &VaultListViewModel::searchTextChanged);
    QSignalSpy locked(&model, &VaultListViewModel::lockedChanged);
    QSignalSpy empty(&model, &VaultListViewModel::isEmptyChanged);
    QSignalSpy count(&model, &VaultListViewModel::totalItemCountChanged);
    model.setSearchText(QStringLiteral("git"));
    model.setLocked(true);
    EXPECT_EQ(search.size(), 1);
    EXPECT_EQ(locked.size(), 1);
    // Neither a search nor the lock makes the vault empty or not empty, so this signal must stay
    // silent until the first item arrives below.
    EXPECT_EQ(empty.size(), 0);
    add("GitHub");
    // The item arrives by a notice, so the count is waited for. Going from no items to one changes
    // the emptiness as well, and both must be signalled exactly once.
    ASSERT_TRUE(waitUntil([&] { return count.size() == 1; }));
    EXPECT_EQ(empty.size(), 1);
    EXPECT_EQ(search.size(), 1);
    EXPECT_EQ(locked.size(), 1);

    VaultListRows rows;
    // The source is set before the spies exist, so that attaching the model is not counted as a
    // change.
    rows.setSource(&model);
    QSignalSpy kind(&rows, &VaultListRows::kindFilterChanged);
    QSignalSpy sort(&rows, &VaultListRows::sortOrderChanged);
    QSignalSpy searching(&rows, &VaultListRows::isSearchingChanged);
    rows.setKindFilter(VaultKind::Password);
    EXPECT_EQ(kind.size(), 1);
    EXPECT_EQ(sort.size(), 0);
    // The search text was still "git", so clearing it ends the search: one change of isSearching.
    model.setSearchText(QString());
    EXPECT_EQ(searching.size(), 1);
}

// A delete from a row, a folder's delete and another writer's delete each leave the detail pane
// and the selection; a confirmed delete keeps the item selected until it is gone.
TEST_F(VaultScreenTest, TheSelectionsKeepOnlyTheItemsThatStillExist)
{
    repository->createFolder(QStringLiteral("Work"), VaultItemType::password);
    const QUuid alpha = add("Alpha");
    const QUuid bravo = add("Bravo", QStringLiteral("Work"));
    const QUuid charlie = add("Charlie");
    const QUuid delta = add("Delta");
    show();

    // Alpha is both shown and picked, so its delete has to clear both. Delta is left out of the
    // picked items and remains as the last item for the end of the test.
    select(alpha, {text(alpha), text(bravo), text(charlie)});
    ASSERT_TRUE(waitUntil([&] { return !placeholderShown(); }));
    // A function written in QML takes its parameters as QVariant, so the list has to be passed as
    // one for the call to find it.
    QMetaObject::invokeMethod(screen(), "deleteConfirmed", Q_ARG(QVariant, QStringList{text(alpha)}));
    // Read straight after the call, without waiting: this is the moment between confirming the
    // delete and its success.
    EXPECT_EQ(selectedItem(), text(alpha)) << "kept until the delete has succeeded";
    EXPECT_EQ(selectedIds().size(), 3);
    // Only the model is waited for. The checks after it do not wait, so the screen must have
    // dropped alpha by the time the model no longer finds it.
    ASSERT_TRUE(waitUntil([&] { return !model.item(alpha); }));
    EXPECT_EQ(selectedItem(), QString());
    EXPECT_TRUE(placeholderShown());
    EXPECT_EQ(selectedIds(), (QStringList{text(bravo), text(charlie)}));

    // The shown item is set anew because alpha's delete emptied it; the picked items, bravo and
    // charlie, carry over from the step before.
    screen()->setProperty("selectedItemId", text(bravo));
    // Deleting the folder deletes bravo with it, since bravo is filed in it; charlie is outside
    // and stays picked.
    model.deleteFolderOf(QStringLiteral("Work"), VaultKind::Password);
    ASSERT_TRUE(waitUntil([&] { return !model.item(bravo); }));
    EXPECT_EQ(selectedItem(), QString());
    EXPECT_EQ(selectedIds(), QStringList{text(charlie)});

    // Another writer of the same vault: its notice reloads the list.
    screen()->setProperty("selectedItemId", text(charlie));
    // A second repository on the same vault does the delete, so the model's own repository is not
    // the one that makes the change.
    makeRepository()->deletePassword(charlie);
    ASSERT_TRUE(waitUntil([&] { return !model.item(charlie); }));
    EXPECT_EQ(selectedItem(), QString());
    EXPECT_TRUE(selectedIds().isEmpty());
    EXPECT_TRUE(screen()->property("selecting").toBool()) << "items are left: the selection mode stays";

    // A search that hides the shown item keeps it; the last item gone ends the selection mode.
    screen()->setProperty("selectedItemId", text(delta));
    screen()->setProperty("selectedIds", QStringList{text(delta)});
    model.setSearchText(QStringLiteral("nothing like it"));
    // Gives the screen a frame to react to the search; otherwise the check below could pass merely
    // because nothing had happened yet.
    ASSERT_TRUE(waitForFrame(window));
    EXPECT_EQ(selectedItem(), text(delta));
    model.setSearchText(QString());
    QMetaObject::invokeMethod(screen(), "deleteConfirmed", Q_ARG(QVariant, QStringList{text(delta)}));
    // Delta was the last item, so this delete also empties the vault, and that is what ends the
    // selection mode.
    ASSERT_TRUE(waitUntil([&] { return model.isEmpty(); }));
    EXPECT_FALSE(screen()->property("selecting").toBool());
    EXPECT_TRUE(selectedIds().isEmpty());
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// The empty vault offers Add Item and New Folder; the list's own create control offers New Item
// and New Folder; a new item is selected with its folders open, and a deep folder's item is in
// view.
TEST_F(VaultScreenTest, TheMainActionsAreInViewAndANewItemIsShownWhereItWasFiled)
{
    // Nothing has been added yet, so the screen opens on its empty state.
    show();
    QQuickItem* empty = find("vaultEmptyState");
    ASSERT_NE(empty, nullptr);
    // Looked up under the vault's own empty state, not in the whole window, so that another empty
    // state's button of the same name cannot be taken for it.
    QQuickItem* addItem = findItem(empty, QStringLiteral("emptyStateAction"));
    ASSERT_NE(addItem, nullptr);
    EXPECT_EQ(addItem->property("text").toString(), "Add Item");
    ASSERT_TRUE(clickButton("emptyStateAction", empty));
    QObject* sheet = openedSheet("addToVaultSheet");
    ASSERT_NE(sheet, nullptr);
    // The property hands out a plain QObject; the cast gives access to the form and the chosen
    // kind, and yields null if the sheet holds another model.
    auto* adding = qobject_cast<AddToVaultViewModel*>(sheet->property("model").value<QObject*>());
    ASSERT_NE(adding, nullptr);
    // Started from the empty state, the sheet offers a password filed in no folder.
    EXPECT_EQ(adding->selectedKind(), VaultKind::Password);
    EXPECT_EQ(adding->form(VaultItemType::password)->property("folderPath").toString(), QString());
    QMetaObject::invokeMethod(sheet, "close");
    // The sheet has to be closed before the next one is asked for.
    ASSERT_TRUE(waitUntil([&] { return !sheet->property("opened").toBool(); }));
    ASSERT_TRUE(clickButton("vaultEmptyNewFolder"));
    QObject* folderSheet = openedSheet("vaultNewFolderSheet");
    ASSERT_NE(folderSheet, nullptr);
    QMetaObject::invokeMethod(folderSheet, "close");

    // Items in the vault: the create control is the way in.
    repository->createFolder(QStringLiteral("Work/Deep"), VaultItemType::password);
    // The number is padded to two digits, so the names run from "Item 00" to "Item 29" and sort in
    // the order they are added.
    for (int i = 0; i < 30; ++i)
        add(QStringLiteral("Item %1").arg(i, 2, 10, QLatin1Char('0')));
    ASSERT_TRUE(waitUntil([&] { return model.totalItemCount() == 30; }));
    QQuickItem* create = find("vaultCreate");
    ASSERT_NE(create, nullptr);
    EXPECT_TRUE(create->isVisible());
    EXPECT_EQ(create->property("title").toString(), "New Item");
    EXPECT_EQ(create->property("secondaryTitle").toString(), "New Folder");

    // The folder is given only here. The test never sets it on the form, so the opened folders
    // checked below show that the sheet took it over.
    QMetaObject::invokeMethod(screen(), "startAddItem", Q_ARG(QVariant, QStringLiteral("Work/Deep")));
    // Both the sheet and its model are fetched again instead of relying on the pointers from the
    // first opening.
    sheet = openedSheet("addToVaultSheet");
    ASSERT_NE(sheet, nullptr);
    adding = qobject_cast<AddToVaultViewModel*>(sheet->property("model").value<QObject*>());
    VaultItemForm* form = adding->form(VaultItemType::password);
    form->setProperty("name", "Zulu");
    form->setProperty("password", "words");
    QQuickItem* save = find("vaultFormSaveButton");
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->property("text").toString(), form->saveTitle());
    // The clicked signal sent below does not depend on the button being enabled, so the test waits
    // for that itself; the form allows saving once name and password are filled in.
    ASSERT_TRUE(waitUntil([&] { return save->isEnabled(); }));
    QMetaObject::invokeMethod(save, "clicked");
    // Nothing was selected before, so the first id to appear is that of the item just saved.
    ASSERT_TRUE(waitUntil([&] { return !selectedItem().isEmpty(); }));
    const std::optional<VaultListViewModel::FolderItem> added = model.item(QUuid(selectedItem()));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->name(), "Zulu");
    // Both levels have to be open: a row in Work/Deep is listed only if Work is expanded too.
    EXPECT_TRUE(rows()->isExpanded(QStringLiteral("folder:Work")));
    EXPECT_TRUE(rows()->isExpanded(QStringLiteral("folder:Work/Deep")));
    QQuickItem* list = find("vaultList");
    // The list works with row numbers and the rows with ids, so the new item's id is turned into
    // its row number before comparing.
    EXPECT_EQ(list->property("currentIndex").toInt(), rows()->indexOfRow(VaultListViewModel::itemRowId(added->id())));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// --- On a real X server ------------------------------------------------------------------------

class VaultScreenX11 : public VaultScreenTest {
protected:
    // xdotool needs an X server, which only the xcb platform gives. Skipping in SetUp keeps the
    // test body from running on any other platform.
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "runs under xvfb-run (VaultScreen.UnderXvfb)";
    }
    double columnWidth() { return find("vaultListColumn")->width(); }
};

// A window lower than the sheet: the sheet fits it, its header's Save stays in view, and the
// wheel scrolls the form under it.
TEST_F(VaultScreenX11, AnItemIsAddedFromTheCreateControlWithTheWheelScrollingTheSheet)
{
    // With one item in the vault the list and its create control are shown instead of the empty
    // state.
    add("Existing");
    show();
    QQuickItem* create = find("vaultCreate");
    ASSERT_NE(create, nullptr);
    // The control also offers New Folder, so the click goes to its main part.
    ASSERT_TRUE(xdotoolClick(findItem(create, QStringLiteral("createControlMain"))))
        << "xdotool is installed by scripts/install-deps";
    QObject* sheet = openedSheet("addToVaultSheet");
    ASSERT_NE(sheet, nullptr);
    // A sheet can report itself opened while its content is still moving. Real clicks go to
    // positions measured beforehand, so everything must have come to rest first.
    ASSERT_TRUE(waitUntilStill(qobject_cast<QQuickItem*>(sheet->property("contentItem").value<QObject*>())));
    QQuickItem* save = find("vaultFormSaveButton");
    ASSERT_NE(save, nullptr);
    // Mapped to the scene, whose coordinates start at the window's top left corner, so that it can
    // be compared with 0 and the window's height.
    const QRectF saveArea = save->mapRectToScene(QRectF(0, 0, save->width(), save->height()));
    EXPECT_GE(saveArea.top(), 0);
    EXPECT_LE(saveArea.bottom(), window->height()) << "Save is inside the window";

    // The click gives the field the keyboard focus; the typed keys go to whichever field has it.
    ASSERT_TRUE(xdotoolClick(find("passwordNameField")));
    ASSERT_TRUE(xdotoolType("Wheel Test"));
    ASSERT_TRUE(xdotoolClick(find("passwordSecretField")));
    ASSERT_TRUE(xdotoolType("words"));

    // The form below the fields: the wheel over the page scrolls it.
    QQuickItem* page = nullptr;
    // Climbs from the name field through its parents and stops at the first scroll view, the one
    // that scrolls this form.
    for (QQuickItem* field = find("passwordNameField"); field && !page; field = field->parentItem())
        if (field->inherits("QQuickScrollView"))
            page = field;
    ASSERT_NE(page, nullptr);
    // A ScrollView's content item is the flickable that holds the scroll position and the content
    // height.
    auto* flick = page->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(flick, nullptr);
    ASSERT_GT(flick->property("contentHeight").toReal(), flick->height()) << "the form is longer than the sheet";
    QQuickItem* cli = find("vaultCliSwitch");
    ASSERT_NE(cli, nullptr);
    // The whole switch has to lie within the page's visible area; one that is only partly scrolled
    // in does not count.
    const auto cliInView = [&] {
        const QRectF shown = page->mapRectToScene(QRectF(0, 0, page->width(), page->height()));
        return shown.contains(cli->mapRectToScene(QRectF(0, 0, cli->width(), cli->height())));
    };
    EXPECT_FALSE(cliInView()) << "the switch starts below the fold";
    // Taken once: the page itself stays in place while its content scrolls, so the pointer can
    // rest on the same point.
    const QPoint over = globalCentre(page);
    // Each turn sends three clicks of button 5, which X uses for the wheel turned down. The loop
    // stops as soon as the switch is in view, and ten turns bound it if the form does not scroll.
    for (int turn = 0; turn < 10 && !cliInView(); ++turn) {
        ASSERT_TRUE(runXdotool({"mousemove", QString::number(over.x()), QString::number(over.y()), "click", "--repeat",
                                "3", "--delay", "30", "5"}));
        const qreal before = flick->property("contentY").toReal();
        // The result is not checked, as a turn may have nothing left to move; the checks after the
        // loop decide. Waiting for the switch to rest keeps its position valid for the click.
        waitUntil([&] { return flick->property("contentY").toReal() > before; });
        waitUntilStill(cli);
    }
    EXPECT_GT(flick->property("contentY").toReal(), 0) << "the wheel scrolled the form";
    ASSERT_TRUE(cliInView());
    // A real click lands on whatever is at that point of the screen, so it is sent only once the
    // switch is in view.
    ASSERT_TRUE(xdotoolClick(cli));

    ASSERT_TRUE(xdotoolClick(save));
    ASSERT_TRUE(waitUntil([&] { return !selectedItem().isEmpty(); }));
    EXPECT_EQ(model.item(QUuid(selectedItem()))->name(), "Wheel Test");
    EXPECT_TRUE(model.item(QUuid(selectedItem()))->isCliEnabled()) << "the switch below the fold was reached";
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// The handle between the list and the pane, dragged with the pointer: the column follows within
// its range, and a new screen opens at the width stored.
TEST_F(VaultScreenX11, TheSplitIsDraggedAndRemembered)
{
    add("GitHub");
    show();
    // This test's home has no stored width, so the column opens at the default.
    EXPECT_EQ(columnWidth(), 480);
    QQuickItem* handle = find("vaultColumnHandle");
    ASSERT_NE(handle, nullptr);
    const QPoint from = globalCentre(handle);
    // Presses at the handle's present centre, moves halfway, then all the way, and releases: a
    // drag by -25 goes through -12. The start is measured on each call because the handle moves
    // with the column.
    const auto drag = [&](int by) {
        const QString y = QString::number(from.y());
        QPoint start = globalCentre(handle);
        return runXdotool({"mousemove", QString::number(start.x()), y, "mousedown", "1", "mousemove",
                           QString::number(start.x() + by / 2), y, "mousemove", QString::number(start.x() + by), y,
                           "mouseup", "1"});
    };
    ASSERT_TRUE(drag(-25)) << "xdotool is installed by scripts/install-deps";
    EXPECT_TRUE(waitUntil([&] { return columnWidth() == 455; })) << columnWidth();
    // From 455 this would lead to 255, so the column has to stop at the lower end of the range.
    ASSERT_TRUE(drag(-200));
    EXPECT_TRUE(waitUntil([&] { return columnWidth() == 440; })) << "never narrower than 440: " << columnWidth();
    // Starts from 440, where the column stopped, and not from where the pointer ended: 440 + 10 =
    // 450.
    ASSERT_TRUE(drag(10));
    EXPECT_TRUE(waitUntil([&] { return columnWidth() == 450; })) << columnWidth();
    // Read through a separate store, so the width must have reached the settings and not just the
    // screen.
    SettingsStore stored(paths());
    EXPECT_EQ(stored.optionalDouble(QString::fromLatin1(ListColumnWidth::kKey)), 450.0);

    // A new screen (the section shown again) opens at the stored width.
    window->close();
    // Makes the engine load the components afresh for the second window, so that its width can
    // only come from what was stored.
    engine.clearComponentCache();
    window = showQmlWindow(engine, kVaultSheetsWindow, {{"vault", QVariant::fromValue(static_cast<QObject*>(&model))}},
                           &warnings);
    ASSERT_NE(window, nullptr);
    window->resize(kScreenSize);
    ASSERT_TRUE(waitForFrame(window));
    EXPECT_EQ(columnWidth(), 450);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// An item dragged out of its folder onto the list's empty space lands at the top level.
TEST_F(VaultScreenX11, AnItemDroppedOnTheListOutsideAFolderMovesToTheTopLevel)
{
    repository->createFolder(QStringLiteral("Work"), VaultItemType::password);
    const QUuid github = add("GitHub", QStringLiteral("Work"));
    add("Mail");
    show();
    // GitHub's row is listed only while its folder is open, and the drag needs that row to start
    // from.
    rows()->setExpanded(QStringLiteral("folder:Work"), true);
    ASSERT_TRUE(waitForFrame(window));
    QQuickItem* item = find("vaultItemRow-GitHub");
    QQuickItem* list = find("vaultList");
    ASSERT_NE(item, nullptr);
    // The list holds just the folder and two items, so a point 100 pixels above its lower edge is
    // empty space, outside any folder.
    const QPoint below = list->mapToGlobal(QPointF(list->width() / 2, list->height() - 100)).toPoint();
    ASSERT_TRUE(xdotoolDrag(globalCentre(item), below, 0.3)) << "xdotool is installed by scripts/install-deps";
    // The item must still exist before its folder is asked for; a drop that lost the item would
    // not pass.
    EXPECT_TRUE(waitUntil([&] { return model.item(github) && !model.item(github)->folderPath(); }, 10'000));
    // A new repository loads the vault on every attempt, which shows that the move was saved and
    // is not just in the model's memory. If the record is not found the attempt counts as failed.
    EXPECT_TRUE(waitUntil([&] {
        auto stored = makeRepository();
        stored->loadVaultState();
        for (const PasswordMetadata& record : stored->passwords())
            if (record.id == github)
                return !record.folderPath.has_value();
        return false;
    }));
    // The number before the row's id is its depth: 0 is the top level, where the row stood at 1
    // inside Work.
    EXPECT_TRUE(rows()->describe().contains("0 " + VaultListViewModel::itemRowId(github))) << "listed at the top level";
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// A drag held near the list's bottom edge scrolls the list by itself.
TEST_F(VaultScreenX11, ADragHeldAtTheListsEdgeScrollsIt)
{
    // Forty rows are more than the window of 600 pixels can show, so there is something to scroll.
    for (int i = 0; i < 40; ++i)
        add(QStringLiteral("Item %1").arg(i, 2, 10, QLatin1Char('0')));
    show();
    QQuickItem* list = find("vaultList");
    QQuickItem* first = find("vaultItemRow-Item 00");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(first, nullptr);
    // A list view's content need not begin at 0, so the position is compared with originY, here
    // and after the drag.
    ASSERT_EQ(list->property("contentY").toReal(), list->property("originY").toReal());
    // 20 pixels above the lower edge: still inside the list, but near enough to the edge to start
    // the scrolling.
    const QPoint edge = list->mapToGlobal(QPointF(list->width() / 2, list->height() - 20)).toPoint();
    ASSERT_TRUE(xdotoolDrag(globalCentre(first), edge, 1.0)) << "xdotool is installed by scripts/install-deps";
    // No wheel is turned and the pointer rests at the edge, so a shift of more than 100 pixels has
    // to come from the list itself.
    EXPECT_TRUE(waitUntil([&] {
        return list->property("contentY").toReal() > list->property("originY").toReal() + 100;
    })) << "contentY "
        << list->property("contentY").toReal();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// --- Another process ---------------------------------------------------------------------------

std::unique_ptr<VaultRepository> vaultAt(const Paths& paths, bool postsNotices)
{
    // The keychain and the settings are both opened on the given paths, so two processes with the
    // same paths work on the same vault.
    auto keychain = std::make_shared<SqliteKeychain>(paths, SqliteKeychain::Options{});
    auto defaults = std::make_shared<SettingsStore>(paths, SettingsStore::ReadMode::reReadBeforeEveryRead);
    VaultRepository::Collaborators collaborators = VaultRepository::defaultCollaborators(paths, keychain, defaults);
    // With an empty callback the repository's own changes are not announced to other processes; a
    // notice then goes out only where a test posts it itself.
    if (!postsNotices)
        collaborators.postExternalChange = {};
    return std::make_unique<VaultRepository>(std::move(collaborators));
}

// The other Kestrow process: deletes one password and tells the session bus, as the application
// and the command-line tool do, then stays on the bus until its standard input closes, so the
// notice is delivered and its sender can be asked for.
KESTROW_TEST_PEER("vault-screen-other-deleter", [](const QStringList& arguments) {
    // Checked before the vault is touched: without the session bus the notice could not be sent,
    // and exit code 3 tells the test so, as it expects 0.
    auto center = std::make_shared<DistributedNotificationCenter>();
    if (!center->isConnected())
        return 3;
    // The parent process passes its test home in the environment, so these paths lead to the same
    // vault.
    auto vault = vaultAt(Paths::fromSystemEnvironment(), false);
    vault->loadVaultState();
    // The id comes as text from the parent; a missing or malformed argument becomes a null id.
    vault->deletePassword(json::parseUuid(arguments.value(0)).value_or(QUuid()));
    // Posted after the delete, so that a receiver who reloads at once already finds the item gone.
    VaultExternalChangeNotifier(center).post();
    char byte = 0;
    // Blocks until the parent closes its end, when read returns 0; bytes that arrive before that
    // are discarded.
    while (::read(STDIN_FILENO, &byte, 1) > 0) {}
    return 0;
});

// Builds its own repository and model instead of using VaultRepositoryFixture, so that the session
// bus is the model's only source of change notices.
class VaultScreenProcessesX11 : public TempHomeTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "runs under xvfb-run (VaultScreen.UnderXvfb)";
        liveIn(home);
    }
};

TEST_F(VaultScreenProcessesX11, ThePaneEmptiesWhenAnotherProcessDeletesItsItem)
{
    auto vault = vaultAt(paths(), false);
    // The item is stored before the model exists and the model is then loaded by hand, since this
    // repository sends no notices that would announce it.
    vault->loadVaultState();
    PasswordItem github;
    github.id = QUuid::createUuid();
    github.name = QStringLiteral("GitHub");
    github.password = "hunter2";
    github.createdAt = github.modifiedAt = QDateTime::currentDateTimeUtc();
    vault->addPassword(PasswordItem::make(github));
    VaultExternalChangeNotifier notifier(std::make_shared<DistributedNotificationCenter>());
    // No center, only the notifier on the session bus: if the list reloads later, the notice must
    // have come over the bus.
    VaultListViewModel model(*vault, nullptr, &notifier, {});
    model.loadItems();
    QQmlApplicationEngine engine;
    prepareVaultEngine(engine);
    QStringList warnings;
    QQuickWindow* window = showQmlWindow(engine, kVaultSheetsWindow,
                                         {{"vault", QVariant::fromValue(static_cast<QObject*>(&model))}}, &warnings);
    ASSERT_NE(window, nullptr);
    window->resize(kScreenSize);
    ASSERT_TRUE(waitForFrame(window));
    QQuickItem* screen = findItem(window->contentItem(), QStringLiteral("screen"));
    ASSERT_TRUE(xdotoolClick(findItem(window->contentItem(), QStringLiteral("vaultItemRow-GitHub"))))
        << "xdotool is installed by scripts/install-deps";
    // The selection and the pane are waited for one after the other, so that the pane is known to
    // show the item before the other process deletes it; otherwise an empty pane at the end would
    // prove nothing.
    ASSERT_TRUE(waitUntil([&] { return screen->property("selectedItemId").toString() == text(github.id); }));
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* placeholder = findItem(window->contentItem(), QStringLiteral("vaultDetailPlaceholder"));
        return placeholder && !placeholder->isVisible();
    }));

    QProcess other;
    // Hands the peer this test's home, from which it finds the vault.
    other.setProcessEnvironment(peerEnvironment("vault-screen-other-deleter", home.environment()));
    other.start(peerProgram(), peerArguments("vault-screen-other-deleter", {text(github.id)}));
    ASSERT_TRUE(other.waitForStarted());
    // The longer limit covers the start of a process, its delete and the way of the notice over
    // the bus.
    EXPECT_TRUE(waitUntil([&] { return screen->property("selectedItemId").toString().isEmpty(); }, 20'000))
        << "the notice from the other process reloads the list";
    // Closing its standard input ends the peer's read loop. This comes only after the notice has
    // taken effect, because the peer must stay on the bus until then.
    other.closeWriteChannel();
    ASSERT_TRUE(other.waitForFinished(30'000));
    ASSERT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();
    EXPECT_TRUE(findItem(window->contentItem(), QStringLiteral("vaultDetailPlaceholder"))->isVisible());
    EXPECT_FALSE(model.item(github.id));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

} // namespace
