// The vault screen itself: loaded offscreen, and on a real X server (xvfb-run) driven by real
// pointer events from xdotool: an item dragged onto a folder lands in it, a folder hovered long
// enough opens, and text dragged from elsewhere is refused.
#include "AuthenticatorUI/design/FolderSpringLoader.h"
#include "AuthenticatorUI/vault/AddToVaultViewModel.h"
#include "AuthenticatorUI/vault/VaultItemForm.h"
#include "AuthenticatorUI/vault/VaultListRows.h"
#include "AuthenticatorUI/vault/VaultModule.h"

#include "AuthenticatorData/tests/VaultRepositoryFixture.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <gmock/gmock.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const QByteArray kWindow = R"(
import QtQuick
import QtQuick.Controls
import Kestrow.Design
import Kestrow.Vault
ApplicationWindow {
    id: window
    required property var vault
    required property string foreignText
    width: 1100; height: 640; x: 0; y: 0
    visible: true
    VaultListView {
        anchors { fill: parent; rightMargin: 200 }
        vault: window.vault
    }
    // Text from elsewhere: the payload's words as plain text, without the private type.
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

class VaultListViewTest : public VaultRepositoryFixture {
protected:
    VaultListViewModel model{*repository, &center, nullptr, {}};
    // Before the engine, which still reports warnings while it tears the window down.
    QStringList warnings;
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;

    QUuid add(const QString& name, std::optional<QString> folder = std::nullopt)
    {
        PasswordItem item = makePassword(name, "x", std::move(folder));
        repository->addPassword(item);
        return item.id;
    }

    void show(const QString& foreignText = QString())
    {
        prepareVaultEngine(engine);
        model.loadItems();
        window = showQmlWindow(
            engine, kWindow,
            {{"vault", QVariant::fromValue(static_cast<QObject*>(&model))}, {"foreignText", foreignText}}, &warnings);
        ASSERT_NE(window, nullptr);
    }

    QQuickItem* find(const QString& name, QQuickItem* from = nullptr)
    {
        return findItem(from ? from : window->contentItem(), name);
    }

    VaultListRows* rows() { return window->findChild<VaultListRows*>(); }

    // "Work" holding "Work/Deep" with two items, beside one item at the top level, on screen.
    void showANestedFolder()
    {
        repository->createFolder(QStringLiteral("Work/Deep"), VaultItemType::password);
        add("GitHub");
        add("Runner", QStringLiteral("Work/Deep"));
        add("Builder", QStringLiteral("Work/Deep"));
        show();
    }

    // How many of the list's rows wait in its pool for reuse.
    static int pooledRows(QQuickItem* list)
    {
        int pooled = 0;
        for (QQuickItem* row : list->property("contentItem").value<QQuickItem*>()->childItems())
            pooled += row->property("pooled").toBool() ? 1 : 0;
        return pooled;
    }
    static QString upper(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
};

TEST_F(VaultListViewTest, ShowsTheTreeWithoutWarnings)
{
    repository->createFolder(QStringLiteral("Work/Deep"), VaultItemType::password);
    const QUuid github = add("GitHub");
    show();
    // An item in no folder is listed at the top level after the folders, under no heading.
    EXPECT_THAT(rows()->describe(), ::testing::ElementsAre("0 folder:Work", "0 item:" + upper(github)));
    ASSERT_TRUE(waitForFrame(window));
    EXPECT_NE(find("vaultItemRow-GitHub"), nullptr);
    // The empty state is made only while the vault is empty.
    QQuickItem* emptyState = find("vaultEmptyState");
    EXPECT_TRUE(emptyState == nullptr || !emptyState->isVisible());
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// A menu's entries as shown: a separator as "-", a submenu by its title.
QStringList entriesOf(QObject* menu)
{
    QStringList list;
    for (QQuickItem* entry : menuEntries(menu)) {
        const QString text = entry ? entry->property("text").toString() : QString();
        list.append(text.isEmpty() ? QStringLiteral("-") : text);
    }
    return list;
}

TEST_F(VaultListViewTest, RowMenusOfferTheirEntriesAndEditOpensTheItemsSheet)
{
    repository->createFolder(QStringLiteral("Work/Deep"), VaultItemType::password);
    PasswordItem github = makePassword(QStringLiteral("GitHub"), "x");
    github.isCliEnabled = false;
    repository->addPassword(github);
    repository->addNote(makeNote(QStringLiteral("Wifi"), "words", QStringLiteral("Work")));
    add("Zulu");
    show();
    rows()->setExpanded(QStringLiteral("folder:Work"), true);
    ASSERT_TRUE(waitForFrame(window));

    const auto open = [&](const QString& row) -> QObject* {
        QQuickItem* item = find(row);
        if (!item)
            return nullptr;
        QVariant menu;
        QMetaObject::invokeMethod(item, "openMenu", Q_RETURN_ARG(QVariant, menu));
        return menu.value<QObject*>();
    };
    QObject* menu = open("vaultItemRow-GitHub");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entriesOf(menu), (QStringList{"Select Items",
                                            "-",
                                            "Edit",
                                            "-",
                                            "Copy Username",
                                            "Copy Password",
                                            "Copy Path",
                                            "-",
                                            "Favorite",
                                            "Enable CLI Access",
                                            "-",
                                            "Move Down",
                                            "Move to Bottom",
                                            "-",
                                            "Move to Folder",
                                            "Copy to Folder",
                                            "-",
                                            "Generate Command...",
                                            "-",
                                            "Delete"}))
        << "the first of its siblings: it cannot move up, and the menu does not offer it";
    ASSERT_TRUE(chooseMenuEntry(menu, "Edit"));
    QObject* sheet = window->findChild<QObject*>("vaultItemEditorSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
    QObject* form = sheet->property("form").value<QObject*>();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->property("name").toString(), "GitHub");
    QMetaObject::invokeMethod(sheet, "close");

    // While locked no secret can be copied: its entry is left out.
    model.setLocked(true);
    menu = open("vaultItemRow-GitHub");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(entriesOf(menu).contains("Copy Username"));
    EXPECT_FALSE(entriesOf(menu).contains("Copy Password"));
    QMetaObject::invokeMethod(menu, "close");
    model.setLocked(false);

    // A note has no copy entry: one divider between Edit and the favourite.
    QObject* noteMenu = open("vaultItemRow-Wifi");
    ASSERT_NE(noteMenu, nullptr);
    const QStringList note = entriesOf(noteMenu);
    ASSERT_GE(note.size(), 5);
    EXPECT_EQ(note.mid(0, 5), (QStringList{"Select Items", "-", "Edit", "Copy Path", "-"}));
    QMetaObject::invokeMethod(noteMenu, "close");

    // The folder menu: every kind shown, so nothing that needs one kind.
    QObject* folderMenu = open("vaultFolderRow-Work");
    ASSERT_NE(folderMenu, nullptr);
    EXPECT_EQ(entriesOf(folderMenu),
              (QStringList{"Enable CLI Access", "Disable CLI Access", "Generate Command...", "-",
                           "Share Encrypted Folder...", "Copy All Paths", "-", "Delete Folder"}));
    QMetaObject::invokeMethod(folderMenu, "close");

    // Passwords only: the folder can take a new item and be renamed; the rename sheet starts on
    // its whole path, and another parent moves it there.
    find("vaultListView")->setProperty("kindFilter", static_cast<int>(VaultItemType::password));
    ASSERT_TRUE(waitForFrame(window));
    folderMenu = open("vaultFolderRow-Work");
    ASSERT_NE(folderMenu, nullptr);
    EXPECT_EQ(entriesOf(folderMenu),
              (QStringList{"Enable CLI Access", "Disable CLI Access", "Generate Command...", "-", "Add Item",
                           "New Subfolder", "Rename Folder", "Move to Folder", "-", "Share Encrypted Folder...",
                           "Copy All Paths", "-", "Delete Folder"}));
    ASSERT_TRUE(chooseMenuEntry(folderMenu, "Rename Folder"));
    QObject* rename = window->findChild<QObject*>("vaultRenameFolderSheet");
    ASSERT_NE(rename, nullptr);
    EXPECT_TRUE(waitUntil([&] { return rename->property("opened").toBool(); }));
    QObject* renameModel = rename->property("model").value<QObject*>();
    ASSERT_NE(renameModel, nullptr);
    EXPECT_EQ(renameModel->property("folderPath").toString(), "Work");
    renameModel->setProperty("folderPath", "Ops/Work");
    QMetaObject::invokeMethod(renameModel, "submit");
    EXPECT_TRUE(waitUntil([&] {
        auto stored = makeRepository();
        stored->loadVaultState();
        return stored->folders().value(VaultItemType::password).contains(QStringLiteral("Ops/Work/Deep"));
    }));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

TEST_F(VaultListViewTest, CommandSheetsChipsTheFoldersPlusAndTheSelectionsPaths)
{
    repository->createFolder(QStringLiteral("Work"), VaultItemType::password);
    PasswordItem github = makePassword(QStringLiteral("GitHub"), "x", QStringLiteral("Work"));
    github.isCliEnabled = true;
    repository->addPassword(github);
    PasswordItem mail = makePassword(QStringLiteral("Mail"), "x", QStringLiteral("Work"));
    mail.isCliEnabled = false;
    repository->addPassword(mail);
    show();
    rows()->setExpanded(QStringLiteral("folder:Work"), true);
    ASSERT_TRUE(waitForFrame(window));
    const auto open = [&](const QString& name) -> QObject* {
        QVariant menu;
        QMetaObject::invokeMethod(find(name), "openMenu", Q_RETURN_ARG(QVariant, menu));
        return menu.value<QObject*>();
    };

    // The chip marks only the item the command-line tool may read.
    QQuickItem* chip = find("cliAccessChip", find("vaultItemRow-GitHub"));
    ASSERT_NE(chip, nullptr);
    EXPECT_TRUE(chip->isVisible());
    // A row makes no chip it does not show.
    QQuickItem* mailChip = find("cliAccessChip", find("vaultItemRow-Mail"));
    EXPECT_TRUE(mailChip == nullptr || !mailChip->isVisible());

    // "Generate Command..." on an item and on a folder opens the sheet on what it names.
    // The sheet is made when it first opens.
    EXPECT_EQ(window->findChild<QObject*>("vaultCommandSheet"), nullptr);
    ASSERT_TRUE(chooseMenuEntry(open("vaultItemRow-GitHub"), "Generate Command..."));
    QObject* sheet = window->findChild<QObject*>("vaultCommandSheet");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
    EXPECT_EQ(sheet->property("model").value<QObject*>()->property("preview").toString(),
              "kestrow list passwords --folder 'Work' --format table");
    QQuickItem* copy = find("copy");
    ASSERT_NE(copy, nullptr);
    QMetaObject::invokeMethod(copy, "clicked");
    EXPECT_TRUE(waitUntil([&] { return !sheet->property("opened").toBool(); }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kestrow list passwords --folder 'Work' --format table");
    ASSERT_TRUE(chooseMenuEntry(open("vaultFolderRow-Work"), "Generate Command..."));
    ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
    EXPECT_EQ(sheet->property("model").value<QObject*>()->property("typeTitles").toStringList().size(), 5)
        << "every kind while the list shows every kind";
    QMetaObject::invokeMethod(sheet, "close");
    EXPECT_TRUE(waitUntil([&] { return !sheet->property("opened").toBool(); }));

    // The folder's "+" is there only while one kind is shown; its Add Item opens the add sheet.
    QQuickItem* plus = find("vaultFolderAddButton", find("vaultFolderRow-Work"));
    EXPECT_TRUE(plus == nullptr || !plus->isVisible());
    find("vaultListView")->setProperty("kindFilter", static_cast<int>(VaultItemType::password));
    ASSERT_TRUE(waitForFrame(window));
    plus = find("vaultFolderAddButton", find("vaultFolderRow-Work"));
    ASSERT_NE(plus, nullptr);
    EXPECT_TRUE(plus->isVisible());
    QVariant opened;
    QMetaObject::invokeMethod(find("vaultFolderRow-Work"), "openAddMenu", Q_RETURN_ARG(QVariant, opened));
    QObject* addMenu = opened.value<QObject*>();
    ASSERT_NE(addMenu, nullptr);
    EXPECT_EQ(entriesOf(addMenu), (QStringList{"Add Item", "New Subfolder"}));
    ASSERT_TRUE(chooseMenuEntry(addMenu, "Add Item"));
    QObject* add = window->findChild<QObject*>("addToVaultSheet");
    EXPECT_TRUE(waitUntil([&] { return add->property("opened").toBool(); }));
    QMetaObject::invokeMethod(add, "close");

    // Selection mode: no command entry; the header copies the selected items' paths.
    QQuickItem* screen = find("vaultListView");
    screen->setProperty("selecting", true);
    screen->setProperty("selectedIds",
                        QStringList{mail.id.toString(QUuid::WithoutBraces), github.id.toString(QUuid::WithoutBraces)});
    EXPECT_FALSE(entriesOf(open("vaultItemRow-GitHub")).contains("Generate Command..."));
    QObject* paths = window->findChild<QObject*>("vaultSelectedPathsMenu");
    ASSERT_NE(paths, nullptr);
    EXPECT_EQ(paths->property("title").toString(), "2");
    QMetaObject::invokeMethod(paths, "chosen", Q_ARG(int, 0));
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "kestrow://password/GitHub/password?folder=Work\nkestrow://password/Mail/password?folder=Work");
    QGuiApplication::clipboard()->clear();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

TEST_F(VaultListViewTest, EmptyVaultShowsItsEmptyState)
{
    show();
    EXPECT_TRUE(find("vaultEmptyState")->isVisible());
}

// The header's filter menu: its entries, and Expand All and Collapse All over the whole tree.
TEST_F(VaultListViewTest, TheFilterMenuExpandsAndCollapsesEveryFolder)
{
    repository->createFolder(QStringLiteral("Work/Deep"), VaultItemType::password);
    const QUuid github = add("GitHub");
    const QUuid runner = add("Runner", QStringLiteral("Work/Deep"));
    show();
    const auto openFilter = [&]() -> QObject* {
        QMetaObject::invokeMethod(find("vaultFilterButton"), "clicked");
        QObject* menu = window->findChild<QObject*>("vaultFilterMenu");
        return menu && waitUntil([&] { return menu->property("opened").toBool(); }) ? menu : nullptr;
    };
    const auto enabled = [](QObject* menu, const QString& title) {
        for (QQuickItem* entry : menuEntries(menu))
            if (entry && entry->property("text").toString() == title)
                return entry->isEnabled();
        return false;
    };

    QObject* menu = openFilter();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(entriesOf(menu), (QStringList{"Favorites", "-", "Expand All", "Collapse All"}));
    EXPECT_TRUE(enabled(menu, "Expand All"));
    EXPECT_FALSE(enabled(menu, "Collapse All")) << "nothing is open yet";
    ASSERT_TRUE(chooseMenuEntry(menu, "Expand All"));
    EXPECT_TRUE(waitUntil([&] { return !menu->property("opened").toBool(); })) << "a choice closes the menu";
    EXPECT_EQ(rows()->describe(), (QStringList{"0 folder:Work", "1 folder:Work/Deep", "2 item:" + upper(runner),
                                               "0 item:" + upper(github)}));

    menu = openFilter();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(enabled(menu, "Collapse All"));
    ASSERT_TRUE(chooseMenuEntry(menu, "Collapse All"));
    EXPECT_EQ(rows()->describe(), (QStringList{"0 folder:Work", "0 item:" + upper(github)}))
        << "collapsing hides no unfiled item";

    // Favourites only, and none stored: no folder to open.
    menu = openFilter();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(chooseMenuEntry(menu, "Favorites"));
    EXPECT_TRUE(rows()->favoritesOnly());
    EXPECT_TRUE(rows()->describe().isEmpty());
    menu = openFilter();
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(enabled(menu, "Expand All"));
    EXPECT_FALSE(enabled(menu, "Collapse All"));
    QMetaObject::invokeMethod(menu, "close");
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// What an accessibility client finds in the list: the rows the list holds now, never a row kept
// for reuse after a folder closed, nor anything inside one.
TEST_F(VaultListViewTest, OnlyTheCurrentRowsAreInTheAccessibleTree)
{
    showANestedFolder();
    ASSERT_TRUE(waitForFrame(window));
    QQuickItem* list = find("vaultList");
    ASSERT_NE(list, nullptr);
    const auto inside = [](QObject* object, QQuickItem* row) {
        for (QQuickItem* item = qobject_cast<QQuickItem*>(object); item; item = item->parentItem())
            if (item == row)
                return true;
        return false;
    };
    // The names of the list's accessible rows, and whether any accessible part of the list lies
    // in a row the list does not hold now.
    const auto spoken = [&](bool* strayPart) {
        QStringList names;
        *strayPart = false;
        QAccessibleInterface* listInterface = QAccessible::queryAccessibleInterface(list);
        const QList<QQuickItem*> held = list->property("contentItem").value<QQuickItem*>()->childItems();
        for (int i = 0; listInterface && i < listInterface->childCount(); ++i) {
            QAccessibleInterface* child = listInterface->child(i);
            if (!child)
                continue;
            for (QQuickItem* row : held)
                if (row->property("pooled").toBool() && inside(child->object(), row))
                    *strayPart = true;
            if (child->role() == QAccessible::ListItem)
                names.append(child->text(QAccessible::Name));
        }
        return names;
    };

    rows()->expandAll();
    ASSERT_TRUE(waitUntil([&] { return rows()->rowCount() == 5; })) << rows()->describe().join(' ').toStdString();
    bool stray = false;
    QStringList names;
    ASSERT_TRUE(waitUntil([&] {
        names = spoken(&stray);
        return names.size() == 5;
    })) << names.join('|').toStdString();
    EXPECT_TRUE(names[0].startsWith(QStringLiteral("Work, 2 items"))) << names[0].toStdString();
    EXPECT_TRUE(names[0].endsWith(QStringLiteral("Expanded"))) << names[0].toStdString();
    EXPECT_FALSE(stray);

    rows()->collapseAll();
    ASSERT_TRUE(waitUntil([&] { return rows()->rowCount() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return pooledRows(list) > 0; })) << "the closed folder's rows wait for reuse";
    names = spoken(&stray);
    ASSERT_EQ(names.size(), 2) << names.join('|').toStdString();
    EXPECT_EQ(names[0], QStringLiteral("Work, 2 items, Collapsed"));
    EXPECT_TRUE(names[1].contains(QStringLiteral("GitHub"))) << names[1].toStdString();
    EXPECT_FALSE(stray) << "nothing inside a row kept for reuse is offered";
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// Rows a closed folder gave back to the list's pool are drawn nowhere: the list closed again looks
// as it did before the folder was first opened (on the software renderer each row in view is one
// picture, which a pooled row must not keep showing).
TEST_F(VaultListViewTest, RowsKeptForReuseLeaveNoPictureBehind)
{
    showANestedFolder();
    ASSERT_TRUE(waitForFrame(window));
    ASSERT_EQ(window->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
    QQuickItem* list = find("vaultList");
    ASSERT_NE(list, nullptr);
    const QRectF area = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    const auto drawn = [&] { return window->grabWindow().copy(area.toAlignedRect()); };
    ASSERT_EQ(rows()->rowCount(), 2);
    const QImage before = drawn();

    rows()->expandAll();
    ASSERT_TRUE(waitUntil([&] { return rows()->rowCount() == 5 && find("vaultItemRow-Runner"); }));
    ASSERT_TRUE(waitForFrame(window));
    EXPECT_NE(drawn(), before) << "the open folder's rows are drawn";
    rows()->collapseAll();
    ASSERT_TRUE(waitUntil([&] { return rows()->rowCount() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return pooledRows(list) > 0; })) << "the closed folder's rows wait for reuse";
    ASSERT_TRUE(waitForFrame(window));
    EXPECT_EQ(drawn(), before) << "a row kept for reuse is still drawn";
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// While searching every folder is listed open: a tap on one only makes it the place for new items,
// and the tree comes back as it was once the search is cleared.
TEST_F(VaultListViewTest, AFolderTappedInTheSearchResultsOnlyBecomesThePlaceForNewItems)
{
    repository->createFolder(QStringLiteral("Work/Deep"), VaultItemType::password);
    add("GitHub", QStringLiteral("Work/Deep"));
    const QUuid mail = add("Mail");
    show();
    QQuickItem* screen = find("vaultListView");
    model.setSearchText(QStringLiteral("git"));
    ASSERT_TRUE(waitForFrame(window));
    const QStringList searching = rows()->describe();
    ASSERT_EQ(searching.size(), 3);
    EXPECT_EQ(searching.mid(0, 2), (QStringList{"0 folder:Work", "1 folder:Work/Deep"}));

    QMetaObject::invokeMethod(find("vaultFolderRow-Work"), "activate");
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QGuiApplication::sendEvent(find("vaultList"), &right);
    ASSERT_TRUE(waitForFrame(window));
    EXPECT_EQ(rows()->describe(), searching);
    EXPECT_FALSE(rows()->isExpanded(QStringLiteral("folder:Work")));
    EXPECT_EQ(screen->property("placementFolderPath").toString(), "Work");

    model.setSearchText(QString());
    ASSERT_TRUE(waitForFrame(window));
    EXPECT_EQ(rows()->describe(), (QStringList{"0 folder:Work", "0 item:" + upper(mail)}));

    // In the tree the same tap opens the folder too; a new item starts in it.
    QMetaObject::invokeMethod(find("vaultFolderRow-Work"), "activate");
    EXPECT_TRUE(rows()->isExpanded(QStringLiteral("folder:Work")));
    QMetaObject::invokeMethod(screen, "startAddItem", Q_ARG(QVariant, QString()));
    QObject* add = window->findChild<QObject*>("addToVaultSheet");
    ASSERT_NE(add, nullptr);
    auto* sheetModel = qobject_cast<AddToVaultViewModel*>(add->property("model").value<QObject*>());
    ASSERT_NE(sheetModel, nullptr);
    EXPECT_EQ(sheetModel->form(VaultItemType::password)->property("folderPath").toString(), "Work");
    QMetaObject::invokeMethod(add, "close");

    // Another kind shown: no place chosen any more.
    screen->setProperty("kindFilter", static_cast<int>(VaultItemType::apiKey));
    EXPECT_EQ(screen->property("placementFolderPath").toString(), QString());
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// A row's menu opened low in a tall window is moved up to show all its entries, not cut down to
// the room below the row.
TEST_F(VaultListViewTest, ARowMenuOpensAtItsFullHeightLowInTheWindow)
{
    for (const char* name :
         {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf", "Hotel", "India", "Juliet"})
        add(QString::fromLatin1(name));
    show();
    window->resize(1100, 900);
    ASSERT_TRUE(waitForFrame(window));
    QQuickItem* row = find("vaultItemRow-India");
    ASSERT_NE(row, nullptr);
    const qreal rowBottom = row->mapToScene(QPointF(0, row->height())).y();
    ASSERT_GT(rowBottom, 600) << "the row sits low in the window";
    QVariant opened;
    QMetaObject::invokeMethod(row, "openMenu", Q_RETURN_ARG(QVariant, opened));
    QObject* menu = opened.value<QObject*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
    ASSERT_TRUE(waitForFrame(window));
    // The popup's own item holds the entries; it is where the menu is drawn.
    QQuickItem* drawn = menu->property("contentItem").value<QQuickItem*>()->parentItem();
    ASSERT_NE(drawn, nullptr);
    const qreal height = drawn->height();
    const qreal top = drawn->mapToScene(QPointF(0, 0)).y();
    EXPECT_GE(height, menu->property("implicitHeight").toReal()) << "the menu shows every entry";
    EXPECT_GT(height, 900 - rowBottom) << "more than the room below the row";
    EXPECT_GE(top, 0);
    EXPECT_LE(top + height, 900);
    QMetaObject::invokeMethod(menu, "close");
}

} // namespace

namespace {

// Only on a real X server: real drags need one.
class VaultListViewX11 : public VaultListViewTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "runs under xvfb-run (VaultListDrag.UnderXvfb)";
    }
};

TEST_F(VaultListViewX11, AnItemDroppedOnAFolderMovesThereAndForeignTextIsRefused)
{
    repository->createFolder(QStringLiteral("Work/Deep"), VaultItemType::password);
    const QUuid github = add("GitHub");
    const QUuid mail = add("Mail");
    show("kestrow-vault-item:" + mail.toString(QUuid::WithoutBraces).toUpper());
    ASSERT_TRUE(waitForFrame(window));
    QQuickItem* folder = find("vaultFolderRow-Work");
    QQuickItem* item = find("vaultItemRow-GitHub");
    ASSERT_NE(folder, nullptr);
    ASSERT_NE(item, nullptr);

    // Text from elsewhere names an item but is not one of this window's items: refused.
    EXPECT_TRUE(xdotoolDrag(globalCentre(find("foreignSource")), globalCentre(folder), 0.2))
        << "xdotool is installed by scripts/install-deps";
    // Had the drag been taken, the folder would have sprung open within its browse delay.
    ASSERT_TRUE(
        runTimersDueWithin(2 * std::chrono::milliseconds(int(1000 * design::FolderSpringLoader::kBrowseDelaySeconds))));
    EXPECT_EQ(model.item(mail)->folderPath(), std::nullopt);
    EXPECT_FALSE(rows()->isExpanded(QStringLiteral("folder:Work"))) << "a refused drag opens nothing";

    // An item held over a collapsed folder opens it after a moment, and lands in it.
    EXPECT_TRUE(xdotoolDrag(globalCentre(item), globalCentre(folder), 1.0));
    EXPECT_TRUE(waitUntil([&] { return model.item(github)->folderPath() == QStringLiteral("Work"); }, 10'000));
    EXPECT_TRUE(rows()->isExpanded(QStringLiteral("folder:Work")));
    EXPECT_TRUE(waitUntil([&] {
        auto stored = makeRepository();
        stored->loadVaultState();
        return !stored->passwords().isEmpty() && stored->passwords().first().folderPath == QStringLiteral("Work");
    }));
}

// Real clicks and keys on the rows: a click opens a folder and puts the keyboard's ring on it,
// Return closes it again, a right click opens an item's menu at its full height, Escape closes
// it, and in selection mode a click marks an item.
TEST_F(VaultListViewX11, RowsAnswerRealClicksAndKeys)
{
    repository->createFolder(QStringLiteral("Work"), VaultItemType::password);
    add("Runner", QStringLiteral("Work"));
    QUuid last;
    for (const char* name : {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf", "Hotel", "India"})
        last = add(QString::fromLatin1(name));
    show();
    window->resize(1100, 900);
    ASSERT_TRUE(waitForFrame(window));

    QQuickItem* folder = find("vaultFolderRow-Work");
    ASSERT_NE(folder, nullptr);
    ASSERT_TRUE(xdotoolClick(folder)) << "xdotool is installed by scripts/install-deps";
    EXPECT_TRUE(waitUntil([&] { return rows()->isExpanded(QStringLiteral("folder:Work")); }));
    QQuickItem* ring = find("vaultListFocusRing");
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisible());
    EXPECT_EQ(ring->mapToScene(QPointF(3, 3)).toPoint(), folder->mapToScene(QPointF(0, 0)).toPoint())
        << "the ring sits on the clicked row";
    ASSERT_TRUE(runXdotool({"key", "Return"}));
    EXPECT_TRUE(waitUntil([&] { return !rows()->isExpanded(QStringLiteral("folder:Work")); }));

    QQuickItem* india = find("vaultItemRow-India");
    ASSERT_NE(india, nullptr);
    // The rows below a folder that just closed are still moving up; a click aimed at where India
    // is now would land on whatever moves there next.
    ASSERT_TRUE(waitUntilStill(india));
    const QPoint at = globalCentre(india);
    ASSERT_TRUE(runXdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "3"}));
    QObject* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        menu = window->findChild<QObject*>("vaultItemMenu");
        return menu && menu->property("opened").toBool();
    }));
    ASSERT_TRUE(waitForFrame(window));
    QQuickItem* drawn = menu->property("contentItem").value<QQuickItem*>()->parentItem();
    EXPECT_GE(drawn->height(), menu->property("implicitHeight").toReal()) << "every entry shows";
    EXPECT_GE(drawn->mapToScene(QPointF(0, 0)).y(), 0);
    EXPECT_LE(drawn->mapToScene(QPointF(0, drawn->height())).y(), 900);
    ASSERT_TRUE(runXdotool({"key", "Escape"}));
    EXPECT_TRUE(waitUntil([&] { return window->findChild<QObject*>("vaultItemMenu") == nullptr; }));

    QQuickItem* screen = find("vaultListView");
    screen->setProperty("selecting", true);
    ASSERT_TRUE(xdotoolClick(find("vaultItemRow-India")));
    EXPECT_TRUE(waitUntil([&] {
        QVariant marked;
        QMetaObject::invokeMethod(screen, "isSelected", Q_RETURN_ARG(QVariant, marked),
                                  Q_ARG(QVariant, last.toString(QUuid::WithoutBraces)));
        return marked.toBool();
    }));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

} // namespace
