// The shared components as QML builds them: a scheme switch lands without a fade while hover
// fades stay, the folder menu's entries and what they report, and a failed copy shown by the
// copy note.
#include "AuthenticatorUI/design/ClipboardService.h"
#include "AuthenticatorUI/design/DesignModule.h"
#include "AuthenticatorUI/design/Theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace kestrow::design;

namespace {

class DesignComponents : public ::testing::Test {
protected:
    void SetUp() override
    {
        prepareDesignEngine(m_engine);
        Theme::instance().setScheme(ColorScheme::light);
    }
    void TearDown() override { Theme::instance().setScheme(ColorScheme::light); }

    std::unique_ptr<QObject> create(const QByteArray& body)
    {
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Kestrow.Design\n" + body,
                          QUrl("qrc:/test.qml"));
        std::unique_ptr<QObject> object(component.isReady() ? component.create() : nullptr);
        EXPECT_TRUE(object) << component.errorString().toStdString();
        return object;
    }

    QQmlEngine m_engine;
};

TEST_F(DesignComponents, ASchemeSwitchIsNotFadedButAHoverChangeStillIs)
{
    std::unique_ptr<QObject> row = create("SidebarRow { width: 240; text: \"Vault\"; active: true }");
    ASSERT_TRUE(row);
    auto* background = row->property("background").value<QQuickItem*>();
    ASSERT_TRUE(background);
    QQuickItem* fill = background->childItems().value(0);
    ASSERT_TRUE(fill);
    // The active pill: the accent (0xFF4F00 light, 0xFF6B2E dark) at 12 %.
    EXPECT_EQ(fill->property("color").value<QColor>().rgba(), 0x1FFF4F00u);

    // A fade would still show the light tint right after the switch.
    Theme::instance().setScheme(ColorScheme::dark);
    EXPECT_FALSE(Theme::instance().switching());
    EXPECT_EQ(fill->property("color").value<QColor>().rgba(), 0x1FFF6B2Eu);

    // Leaving the active state fades again: the tint is still there the moment it changes.
    row->setProperty("active", false);
    EXPECT_EQ(fill->property("color").value<QColor>().rgba(), 0x1FFF6B2Eu);
}

// A button a layout makes wider than its label keeps label and symbol in its middle, with or
// without a symbol, and a label too long for the button is cut at its end, not its start.
TEST_F(DesignComponents, AButtonCentresItsLabelAndSymbol)
{
    struct Row {
        const char* qml;
    } const rows[] = {{"AppButton { width: 300; text: \"Save\" }"},
                      {"AppButton { width: 300; text: \"Unlock\"; symbol: \"lock.fill\"; kind: \"primary\" }"},
                      {"AppButton { width: 60; text: \"A label far wider than its button\" }"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.qml);
        std::unique_ptr<QObject> button = create(row.qml);
        ASSERT_TRUE(button);
        auto* content = button->property("contentItem").value<QQuickItem*>();
        ASSERT_TRUE(content);
        QQuickItem* face = content->childItems().value(0);
        ASSERT_TRUE(face);
        ASSERT_EQ(face->objectName(), QStringLiteral("buttonFace"));
        const QPointF faceCentre = face->mapToItem(button->property("background").value<QQuickItem*>(),
                                                   QPointF(face->width() / 2, face->height() / 2));
        const double buttonWidth = button->property("width").toDouble();
        EXPECT_NEAR(faceCentre.x(), buttonWidth / 2, 1.0);
        EXPECT_LE(face->width(), content->width() + 0.5);
    }
    // Left to its own width, a button is as wide as its label: nothing is cut.
    std::unique_ptr<QObject> natural = create("AppButton { text: \"Select\"; symbol: \"checklist\" }");
    ASSERT_TRUE(natural);
    auto* content = natural->property("contentItem").value<QQuickItem*>();
    QQuickItem* label = content ? content->childItems().value(0)->childItems().value(1) : nullptr;
    ASSERT_TRUE(label);
    EXPECT_FALSE(label->property("truncated").toBool());
    EXPECT_GT(label->width(), 20);
}

// A settings row keeps its label and subtitle on the left and its control on the right, however
// wide it is; a path too long for its line loses its middle, not its name.
TEST_F(DesignComponents, SettingsRowsPutTheControlRightAndPathsLoseTheirMiddle)
{
    std::unique_ptr<QObject> row =
        create("SettingsRow { width: 500; label: \"Launch at login\"; "
               "subtitle: \"Starts Kestrow when you log in\"; AppSwitch { objectName: \"toggle\" } }");
    ASSERT_TRUE(row);
    auto* item = qobject_cast<QQuickItem*>(row.get());
    ASSERT_TRUE(item);
    item->polish();
    QCoreApplication::processEvents();
    auto* label = item->findChild<QQuickItem*>(QStringLiteral("settingsRowLabel"));
    auto* control = item->findChild<QQuickItem*>(QStringLiteral("settingsRowControl"));
    ASSERT_TRUE(label && control);
    const double labelX = label->mapToItem(item, QPointF()).x();
    const double controlRight = control->mapToItem(item, QPointF(control->width(), 0)).x();
    EXPECT_LT(labelX, 1.0);
    EXPECT_NEAR(controlRight, 500, 1.0);
    EXPECT_GT(control->width(), 10);

    std::unique_ptr<QObject> path =
        create("PathText { width: 140; text: \"/home/jane/projects/kestrow/deploy/secrets.env\" }");
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->property("truncated").toBool());
    EXPECT_EQ(path->property("elide").toInt(), int(Qt::ElideMiddle));
}

// A label that wraps makes its row taller; the row's switch stays inside it, centred on the
// text, and the next row starts below it, also after the column was narrower at first. In a
// section's column, as the settings tabs lay rows.
TEST_F(DesignComponents, AWrappingLabelGrowsItsRowAndTheSwitchStaysInIt)
{
    std::unique_ptr<QObject> column =
        create("import QtQuick.Layouts\n"
               "ColumnLayout { width: 60; spacing: 0\n"
               "  SettingsRow { objectName: \"long\"; label: \"Allow Command Line Interface to access secrets\"\n"
               "    subtitle: \"Every read asks for approval unless a session is open\"; AppSwitch { objectName: "
               "\"longSwitch\" } }\n"
               "  SettingsRow { objectName: \"short\"; label: \"Sync\"; AppSwitch { objectName: \"shortSwitch\" } }\n"
               "}");
    ASSERT_TRUE(column);
    auto* root = qobject_cast<QQuickItem*>(column.get());
    ASSERT_TRUE(root);
    // Laid out first at a width that wraps every word, as a window is before it has its size,
    // then at its own.
    QQuickWindow window;
    window.resize(300, 400);
    root->setParentItem(window.contentItem());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->height() > 0; }));
    root->setWidth(260);
    // The next frame lays the rows out again, before it is drawn.
    QSignalSpy drawn(&window, &QQuickWindow::frameSwapped);
    window.update();
    ASSERT_TRUE(drawn.wait());
    struct Case {
        const char* row;
        const char* toggle;
        bool wraps;
    };
    double previousBottom = 0;
    for (const Case& c : {Case{"long", "longSwitch", true}, Case{"short", "shortSwitch", false}}) {
        SCOPED_TRACE(c.row);
        auto* row = root->findChild<QQuickItem*>(QString::fromLatin1(c.row));
        auto* toggle = root->findChild<QQuickItem*>(QString::fromLatin1(c.toggle));
        ASSERT_TRUE(row && toggle);
        auto* label = row->findChild<QQuickItem*>(QStringLiteral("settingsRowLabel"));
        ASSERT_TRUE(label);
        const double rowTop = row->mapToItem(root, QPointF()).y();
        EXPECT_GE(rowTop, previousBottom - 0.5) << "rows overlap";
        previousBottom = rowTop + row->height();
        EXPECT_EQ(label->property("lineCount").toInt() > 1, c.wraps);
        const QRectF text = row->childItems().value(0)->mapRectToItem(root, row->childItems().value(0)->childrenRect());
        const QRectF control = toggle->mapRectToItem(root, QRectF(0, 0, toggle->width(), toggle->height()));
        EXPECT_GE(row->height(), text.height() - 0.5);
        EXPECT_GE(control.top(), rowTop - 0.5);
        EXPECT_LE(control.bottom(), rowTop + row->height() + 0.5);
        EXPECT_NEAR(control.center().y(), rowTop + row->height() / 2, 1.0);
        EXPECT_LE(text.right(), control.left() + 0.5) << "the label runs under the switch";
        EXPECT_NEAR(control.right(), 260, 1.0);
    }
}

// Calls back when the property it is connected to notifies.
class SwitchObserver final : public QObject {
    Q_OBJECT

public:
    explicit SwitchObserver(std::function<void()> callback) : m_callback(std::move(callback)) {}

public slots:
    void notified() { m_callback(); }

private:
    std::function<void()> m_callback;
};

TEST(Theme, SwitchingIsTrueOnlyWhileTheColoursChange)
{
    Theme& theme = Theme::instance();
    theme.setScheme(ColorScheme::light);
    QList<bool> seen;
    QList<bool> seenAtColours;
    auto connection = QObject::connect(&theme, &Theme::switchingChanged, [&] { seen.append(theme.switching()); });
    // A colour's own change notification, as a binding in a view receives it.
    SwitchObserver observer([&] { seenAtColours.append(theme.switching()); });
    const QQmlProperty accent(theme.colors(), QStringLiteral("accent"));
    ASSERT_TRUE(accent.connectNotifySignal(&observer, SLOT(notified())));
    theme.setScheme(ColorScheme::dark);
    theme.setScheme(ColorScheme::dark); // no switch, no flag
    QObject::disconnect(connection);
    QObject::disconnect(accent.object(), nullptr, &observer, nullptr);
    theme.setScheme(ColorScheme::light);
    EXPECT_EQ(seen, (QList<bool>{true, false}));
    ASSERT_FALSE(seenAtColours.isEmpty());
    EXPECT_EQ(seenAtColours.count(true), seenAtColours.size());
}

// Each entry of a menu: a name, "name>" for a submenu, "-" for a divider, "(off)" when
// disabled.
QStringList entries(QObject* menu)
{
    QStringList result;
    const int count = menu->property("count").toInt();
    for (int index = 0; index < count; ++index) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
        if (!item)
            continue;
        if (item->inherits("QQuickMenuSeparator")) {
            result.append(QStringLiteral("-"));
            continue;
        }
        QString entry = item->property("text").toString();
        if (item->property("subMenu").value<QObject*>())
            entry += QLatin1Char('>');
        if (!item->isEnabled())
            entry += QStringLiteral(" (off)");
        result.append(entry);
    }
    return result;
}

QQuickItem* entryNamed(QObject* menu, const QString& text)
{
    const int count = menu->property("count").toInt();
    for (int index = 0; index < count; ++index) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
        if (item && item->property("text").toString() == text)
            return item;
    }
    return nullptr;
}

struct MenuCase {
    const char* name;
    const char* properties;
    QStringList top;
    QStringList work; // the "Work" submenu, when there is one
};

TEST_F(DesignComponents, MoveToFolderMenuListsTheTreeAndTheTopLevel)
{
    const QByteArray paths = "folderPaths: [\"Work/Backend\", \"personal\", \" Work/API \", \"Work\"]; ";
    const MenuCase cases[] = {
        {"in a nested folder: its entry is checked off, the top level offered",
         "currentFolderPath: \"Work/API\"",
         {"personal", "Work>", "-", "Remove from Folder"},
         {"Move Here", "-", "API (off)", "Backend"}},
        {"at the top level: no top-level entry",
         "currentFolderPath: \"\"",
         {"personal", "Work>"},
         {"Move Here", "-", "API", "Backend"}},
        {"in a folder with subfolders: its own Move Here is off",
         "currentFolderPath: \"Work\"",
         {"personal", "Work>", "-", "Remove from Folder"},
         {"Move Here (off)", "-", "API", "Backend"}},
        {"copy settings: nothing off, the top level always offered",
         "currentFolderPath: \"personal\"; disablesCurrentFolder: false; showsTopLevelDestination: true; "
         "removeFromFolderTitle: \"Copy to Top Level\"; destinationActionTitle: \"Copy Here\"",
         {"personal", "Work>", "-", "Copy to Top Level"},
         {"Copy Here", "-", "API", "Backend"}},
        {"moving the Work folder itself: its subtree is left out",
         "currentFolderPath: \"\"; excludedFolderPath: \"Work\"",
         {"personal"},
         {}},
    };
    for (const MenuCase& row : cases) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<QObject> menu = create("MoveToFolderMenu { " + paths + row.properties + " }");
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->property("title").toString(), QStringLiteral("Move to Folder"));
        EXPECT_EQ(entries(menu.get()), row.top);
        QQuickItem* work = entryNamed(menu.get(), QStringLiteral("Work"));
        if (!row.work.isEmpty()) {
            ASSERT_TRUE(work);
            EXPECT_EQ(entries(work->property("subMenu").value<QObject*>()), row.work);
        }
    }

    std::unique_ptr<QObject> empty = create("MoveToFolderMenu { folderPaths: []; currentFolderPath: \"\" }");
    ASSERT_TRUE(empty);
    EXPECT_EQ(entries(empty.get()), QStringList{QStringLiteral("No Folders (off)")});
}

TEST_F(DesignComponents, MoveToFolderMenuReportsTheChosenFolderOrTheTopLevel)
{
    std::unique_ptr<QObject> menu = create("MoveToFolderMenu { folderPaths: [\"Work/Backend\", \"Work/API\", "
                                           "\"personal\"]; currentFolderPath: \"Work/API\" }");
    ASSERT_TRUE(menu);
    QSignalSpy moved(menu.get(), SIGNAL(moved(QString)));
    QObject* work = entryNamed(menu.get(), QStringLiteral("Work"))->property("subMenu").value<QObject*>();
    ASSERT_TRUE(work);
    QMetaObject::invokeMethod(entryNamed(work, QStringLiteral("Backend")), "triggered");
    QMetaObject::invokeMethod(entryNamed(work, QStringLiteral("Move Here")), "triggered");
    QMetaObject::invokeMethod(entryNamed(menu.get(), QStringLiteral("personal")), "triggered");
    QMetaObject::invokeMethod(entryNamed(menu.get(), QStringLiteral("Remove from Folder")), "triggered");
    ASSERT_EQ(moved.size(), 4);
    EXPECT_EQ(moved[0][0].toString(), QStringLiteral("Work/Backend"));
    EXPECT_EQ(moved[1][0].toString(), QStringLiteral("Work"));
    EXPECT_EQ(moved[2][0].toString(), QStringLiteral("personal"));
    EXPECT_EQ(moved[3][0].toString(), QString());
}

TEST_F(DesignComponents, AFailedCopyIsShownByTheCopyNote)
{
    std::unique_ptr<QObject> root = create("Item { width: 420; height: 100; CopyFeedback { objectName: \"note\" } }");
    ASSERT_TRUE(root);
    QObject* note = root->findChild<QObject*>(QStringLiteral("note"));
    ASSERT_TRUE(note);
    Theme::instance().setReduceMotion(true);

    // Another program takes the clipboard the moment the copy lands, so it never holds the text.
    QClipboard* clipboard = QGuiApplication::clipboard();
    bool taken = false;
    auto grab = QObject::connect(clipboard, &QClipboard::dataChanged, [&] {
        if (!taken) {
            taken = true;
            clipboard->setText(QStringLiteral("copied elsewhere"));
        }
    });
    const bool landed =
        ClipboardService::shared().copySecret(QStringLiteral("fixture-token-9K4"), QStringLiteral("Password"));
    QObject::disconnect(grab);

    EXPECT_FALSE(landed);
    EXPECT_TRUE(note->property("failed").toBool());
    EXPECT_EQ(note->property("text").toString(), QStringLiteral("Password could not be copied to the clipboard."));
    EXPECT_TRUE(note->property("visible").toBool());
    EXPECT_EQ(note->property("color").value<QColor>(), QColor(0xB8231A)); // the danger colour

    // A copy that lands turns the note back to its plain look.
    EXPECT_TRUE(ClipboardService::shared().copyText(QStringLiteral("~/.ssh/config"), QStringLiteral("Path")));
    EXPECT_FALSE(note->property("failed").toBool());
    EXPECT_EQ(note->property("text").toString(), QStringLiteral("Path copied"));
    Theme::instance().setReduceMotion(false);
}

} // namespace

#include "DesignComponentsTest.moc"
