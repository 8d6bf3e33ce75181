// The themed switch, check box, radio button, picker, tab bar, busy indicator, menu and tool
// button every screen uses: their colours in light and dark (a control left in the plain style is
// light in a dark window), what they tell assistive technology, the focus mark a keyboard user
// sees, the keys of the grouped controls and the menus, and a picker and a tab bar that always
// show the model's entry.
#include "AuthenticatorUI/design/DesignModule.h"
#include "AuthenticatorUI/design/Theme.h"

#include <QAccessible>
#include <QCoreApplication>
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
#include <string_view>

using namespace kestrow::design;

namespace {

// A menu with every kind of entry: plain with a symbol, disabled, a separator, checkable, a
// submenu and a destructive entry, as lines of a Window. It opens away from the window's top left
// corner: the offscreen platform's own pointer starts there, and the window re-sends hover from it
// whenever an entry moves under it, which would take the highlight from the keys now and then.
constexpr char kMenu[] =
    "AppMenu { id: menu; objectName: \"menu\"; property int deleted: 0; x: 150; y: 20\n"
    "  AppMenuItem { objectName: \"copy\"; text: \"Copy\"; symbol: \"doc.on.doc\" }\n"
    "  AppMenuItem { objectName: \"off\"; text: \"Unavailable\"; enabled: false }\n"
    "  AppMenuSeparator { objectName: \"line\" }\n"
    "  AppMenuItem { objectName: \"favorite\"; text: \"Favorite\"; checkable: true; checked: true }\n"
    "  AppMenu { objectName: \"more\"; title: \"More\"\n"
    "    AppMenuItem { objectName: \"inner\"; text: \"Inner\" } }\n"
    "  AppMenuItem { objectName: \"delete\"; text: \"Delete\"; symbol: \"trash\"\n"
    "    destructive: true; shortcut: \"Del\"; onTriggered: menu.deleted++ }\n"
    "}\n";

class ThemedControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        prepareDesignEngine(m_engine);
        Theme::instance().setScheme(ColorScheme::light);
    }
    void TearDown() override { Theme::instance().setScheme(ColorScheme::light); }

    // A window holding `body`, shown, so focus can move by keyboard.
    QQuickWindow* show(const QByteArray& body)
    {
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Kestrow.Design\n"
                          "Window { width: 400; height: 200\n" +
                              body + "\n}",
                          QUrl(QStringLiteral("qrc:/themed-controls.qml")));
        m_window.reset(qobject_cast<QQuickWindow*>(component.isReady() ? component.create() : nullptr));
        EXPECT_TRUE(m_window) << component.errorString().toStdString();
        if (m_window) {
            m_window->show();
            m_window->requestActivate();
            // The pointer rests in the far corner, off every control: an entry under it would
            // take the highlight from the keys.
            QTest::mouseMove(m_window.get(), QPoint(m_window->width() - 1, m_window->height() - 1));
            QCoreApplication::processEvents();
        }
        return m_window.get();
    }

    // The window of kMenu with its menu open.
    QObject* openMenu()
    {
        if (!show(kMenu))
            return nullptr;
        // The window's activation moves the focus: the menu opens after it, so the keys reach it.
        (void)QTest::qWaitForWindowActive(m_window.get());
        QObject* menu = m_window->findChild<QObject*>(QStringLiteral("menu"));
        if (menu) {
            QMetaObject::invokeMethod(menu, "open");
            QCoreApplication::processEvents();
        }
        return menu;
    }

    // A named item of the window: an object child, or an item a Repeater made (those have only
    // their visual parent).
    QQuickItem* item(const char* name) const
    {
        if (auto* child = m_window->findChild<QQuickItem*>(QLatin1String(name)))
            return child;
        return inside(m_window->contentItem(), name);
    }
    static QQuickItem* inside(QQuickItem* root, const char* name)
    {
        for (QQuickItem* child : root->childItems()) {
            if (child->objectName() == QLatin1String(name))
                return child;
            if (QQuickItem* found = inside(child, name))
                return found;
        }
        return nullptr;
    }

    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

QRgb fillOf(QQuickItem* item)
{
    return item->property("color").value<QColor>().rgb() & 0xFFFFFFu;
}

// What a control tells assistive technology: a property of its Accessible attached object.
QVariant accessibleOf(QQuickItem* control, const char* property)
{
    for (QObject* child : control->children()) {
        if (child->inherits("QQuickAccessibleAttached"))
            return child->property(property);
    }
    return QStringLiteral("(no accessible)");
}

// The focus mark inside a control's part: the design's FocusRing.
QQuickItem* focusRingIn(QQuickItem* part)
{
    for (QQuickItem* child : part->childItems()) {
        if (child->objectName() == QLatin1String("focusRing"))
            return child;
    }
    return nullptr;
}

// A left click in the middle of `target`, as the pointer gives it.
void clickOn(QQuickWindow* window, QQuickItem* target)
{
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// The grouped and progress controls, as lines of a Column.
constexpr char kChoiceLines[] =
    "  ButtonGroup { id: group }\n"
    "  AppRadioButton { objectName: \"keep\"; ButtonGroup.group: group; text: \"Keep\"; checked: true }\n"
    "  AppRadioButton { objectName: \"overwrite\"; ButtonGroup.group: group; text: \"Overwrite\" }\n"
    "  AppRadioButton { objectName: \"later\"; ButtonGroup.group: group; text: \"Later\"; enabled: false }\n"
    "  AppTabBar { objectName: \"tabs\"; width: 300; property int stored: 0; current: stored\n"
    "    model: [{ title: \"Scan\", symbol: \"key.viewfinder\", name: \"scan\" }, { title: \"Manual\" }, { title: "
    "\"Import\" }]\n"
    "    segmentPrefix: \"tab-\"; Accessible.name: \"Add by\" }\n"
    "  AppBusyIndicator { objectName: \"busy\" }\n"
    "  AppSlider { objectName: \"slider\"; from: 8; to: 64; stepSize: 1; value: 20 }\n";
const QByteArray kChoices = QByteArray("Column {\n") + kChoiceLines + "}";

TEST_F(ThemedControls, EachControlTakesTheSchemeColours)
{
    ASSERT_TRUE(show(QByteArray("Column {\n"
                                "  AppSwitch { objectName: \"on\"; text: \"Sync\"; checked: true }\n"
                                "  AppSwitch { objectName: \"off\"; text: \"Sync\" }\n"
                                "  AppCheckBox { objectName: \"ticked\"; text: \"Copy\"; checked: true }\n"
                                "  AppCheckBox { objectName: \"clear\"; text: \"Copy\" }\n"
                                "  AppPicker { objectName: \"picker\"; model: [\"One\", \"Two\"]; current: 0 }\n") +
                     kChoiceLines + "}"));
    struct Row {
        const char* control;
        const char* part; // an item of the control whose colour is read, or a colour property of it
        QRgb light;
        QRgb dark;
    };
    // The accent, accentFill, surface, borderStrong, border and textPrimary values of the token
    // table; white stays white on the accent fill in both.
    const Row rows[] = {
        {"on", "indicator", 0xFF4F00, 0xFF6B2E},      {"off", "indicator", 0xD4CFC9, 0x3A3533},
        {"on", "contentItem", 0x1C1917, 0xFAF9F7},    {"ticked", "indicator", 0xFF4F00, 0xFF6B2E},
        {"clear", "indicator", 0xFFFFFF, 0x222120},   {"clear", "contentItem", 0x1C1917, 0xFAF9F7},
        {"picker", "background", 0xFFFFFF, 0x222120}, {"picker", "contentItem", 0x1C1917, 0xFAF9F7},
        {"keep", "indicator", 0xFF4F00, 0xFF6B2E},    {"overwrite", "indicator", 0xFFFFFF, 0x222120},
        {"keep", "contentItem", 0x1C1917, 0xFAF9F7},  {"scan", "background", 0xC43D00, 0xC43D00},
        {"scan", "segmentLabel", 0xFFFFFF, 0xFFFFFF}, {"tab-1", "segmentLabel", 0x1C1917, 0xFAF9F7},
        {"busy", "arcColor", 0xFF4F00, 0xFF6B2E},     {"busy", "trackColor", 0xE8E4E0, 0x2E2A28},
        {"slider", "background", 0xD4CFC9, 0x3A3533}, {"slider", "sliderFill", 0xFF4F00, 0xFF6B2E},
        {"slider", "handle", 0xFFFFFF, 0xFFFFFF},
    };
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Theme::instance().setScheme(scheme);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.control) + "." + row.part +
                         (scheme == ColorScheme::dark ? " dark" : " light"));
            QQuickItem* control = item(row.control);
            ASSERT_TRUE(control);
            const QVariant value = control->property(row.part);
            QQuickItem* part = value.isValid() ? value.value<QQuickItem*>() : ThemedControls::inside(control, row.part);
            ASSERT_TRUE(part || value.canConvert<QColor>());
            const QRgb fill = part ? fillOf(part) : value.value<QColor>().rgb() & 0xFFFFFFu;
            EXPECT_EQ(fill, scheme == ColorScheme::dark ? row.dark : row.light);
        }
        // A segment that is not shown has no fill of its own: the track shows through.
        auto* unselected = item("tab-1")->property("background").value<QQuickItem*>();
        EXPECT_EQ(unselected->property("color").value<QColor>().alpha(), 0);
    }
}

// A plain window styled from C++, as a window that opens frame first is once its first frame is
// out: its background and its palette (the design's colours for the plain Qt parts) reach a plain
// label in it and one in a popup shown after each scheme switch.
TEST_F(ThemedControls, AStyledWindowGivesItsPartsAndPopupsTheSchemeColours)
{
    ASSERT_TRUE(show("Label { objectName: \"label\"; text: \"Plain\" }\n"
                     "Popup { objectName: \"popup\"; Label { objectName: \"popupLabel\"; text: \"Inside\" } }"));
    Theme::instance().styleWindow(m_window.get());
    QObject* popup = m_window->findChild<QObject*>(QStringLiteral("popup"));
    auto* popupLabel = m_window->findChild<QQuickItem*>(QStringLiteral("popupLabel"));
    ASSERT_TRUE(popup && popupLabel);
    struct Row {
        const char* role;
        QRgb light;
        QRgb dark;
    };
    // The background, textPrimary, surface, borderStrong and accentFill values of the token
    // table; white stays white on the accent fill.
    const Row rows[] = {
        {"window", 0xFAF9F7, 0x0F0E0D}, {"windowText", 0x1C1917, 0xFAF9F7}, {"base", 0xFFFFFF, 0x222120},
        {"mid", 0xD4CFC9, 0x3A3533},    {"highlight", 0xC43D00, 0xC43D00},  {"highlightedText", 0xFFFFFF, 0xFFFFFF},
    };
    const auto roleOf = [](QObject* holder, const char* role) {
        auto* palette = holder->property("palette").value<QObject*>();
        return palette ? palette->property(role).value<QColor>().rgb() & 0xFFFFFFu : QRgb(0);
    };
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark, ColorScheme::light}) {
        Theme::instance().setScheme(scheme);
        // Shown after the switch, as a menu or a sheet is.
        QMetaObject::invokeMethod(popup, "open");
        QCoreApplication::processEvents();
        const bool dark = scheme == ColorScheme::dark;
        SCOPED_TRACE(dark ? "dark" : "light");
        EXPECT_EQ(m_window->color().rgb() & 0xFFFFFFu, dark ? 0x0F0E0Du : 0xFAF9F7u);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.role);
            const QRgb expected = dark ? row.dark : row.light;
            EXPECT_EQ(roleOf(m_window.get(), row.role), expected);
            EXPECT_EQ(roleOf(item("label"), row.role), expected);
            EXPECT_EQ(roleOf(popupLabel, row.role), expected);
        }
        EXPECT_EQ(fillOf(item("label")), dark ? 0xFAF9F7u : 0x1C1917u);
        EXPECT_EQ(fillOf(popupLabel), dark ? 0xFAF9F7u : 0x1C1917u);
        QMetaObject::invokeMethod(popup, "close");
        QCoreApplication::processEvents();
    }
}

TEST_F(ThemedControls, AssistiveTechnologyHearsTheNameAndTheSwitchState)
{
    ASSERT_TRUE(show("Column {\n"
                     "  AppSwitch { objectName: \"switch\"; text: \"Enable CLI\" }\n"
                     "  AppCheckBox { objectName: \"box\"; text: \"Keep access\" }\n"
                     "  AppCheckBox { objectName: \"bare\"; Accessible.name: \"API token\" }\n"
                     "}"));
    QQuickItem* toggle = item("switch");
    ASSERT_TRUE(toggle);
    auto accessible = [](QQuickItem* control, const char* property) {
        return accessibleOf(control, property).toString();
    };
    EXPECT_EQ(accessible(toggle, "name"), QStringLiteral("Enable CLI"));
    EXPECT_EQ(accessible(toggle, "description"), QStringLiteral("Off"));
    toggle->setProperty("checked", true);
    EXPECT_EQ(accessible(toggle, "description"), QStringLiteral("On"));
    EXPECT_EQ(accessible(item("box"), "name"), QStringLiteral("Keep access"));
    EXPECT_EQ(accessible(item("bare"), "name"), QStringLiteral("API token"));
    // A box without a label is only the box: no gap is kept for a text that is not there.
    QQuickItem* bare = item("bare");
    EXPECT_EQ(bare->implicitWidth(),
              bare->property("leftPadding").toReal() + 18 + bare->property("rightPadding").toReal());
}

// Every accessible element of a tree, the root first.
void collectAccessible(QAccessibleInterface* node, QList<QAccessibleInterface*>* out)
{
    if (!node || out->size() > 2000)
        return;
    out->append(node);
    for (int i = 0; i < node->childCount(); ++i)
        collectAccessible(node->child(i), out);
}

// A masked field gives its text to no accessibility client: not as a name, a description, a value
// or a text element, while it is typed into or not; one password element named by the field's
// label (its placeholder without one) stands in for it, in the tree where the field would be and
// focused with it. Shown as plain text (the user asked to see it) it is an ordinary text field.
TEST_F(ThemedControls, AMaskedFieldGivesItsTextToNoAccessibilityClient)
{
    ASSERT_TRUE(show("Column {\n"
                     "  InputField { objectName: \"secret\"; width: 200; echoMode: TextInput.Password\n"
                     "    placeholderText: \"Required\"; label: \"Owner password\"; text: \"hunter2\" }\n"
                     "  InputField { objectName: \"unlabelled\"; width: 200; echoMode: TextInput.Password\n"
                     "    placeholderText: \"Repeat password\"; text: \"hunter2\" }\n"
                     "}"));
    QQuickItem* field = item("secret");
    ASSERT_TRUE(field);
    field->forceActiveFocus();
    for (char key : std::string_view("xyz"))
        QTest::keyClick(m_window.get(), key);
    ASSERT_EQ(field->property("text").toString(), QStringLiteral("hunter2xyz"));

    struct Seen {
        QStringList leaks;
        QList<QAccessibleInterface*> passwordElements;
    };
    const auto look = [&](const QString& secret) {
        Seen seen;
        QList<QAccessibleInterface*> nodes;
        collectAccessible(QAccessible::queryAccessibleInterface(m_window.get()), &nodes);
        for (QAccessibleInterface* node : nodes) {
            if (node->state().passwordEdit)
                seen.passwordElements.append(node);
            for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value})
                if (node->text(kind).contains(secret))
                    seen.leaks.append(node->text(kind));
            if (QAccessibleTextInterface* text = node->textInterface())
                if (text->text(0, text->characterCount()).contains(secret))
                    seen.leaks.append(text->text(0, text->characterCount()));
        }
        return seen;
    };
    Seen seen = look(QStringLiteral("hunter2"));
    EXPECT_EQ(seen.leaks, QStringList());
    ASSERT_EQ(seen.passwordElements.size(), 2);
    struct Expected {
        const char* name;
        const char* description;
        bool focused;
    };
    const Expected expected[] = {{"Owner password", "Required", true}, {"Repeat password", "Repeat password", false}};
    for (int i = 0; i < 2; ++i) {
        QAccessibleInterface* standIn = seen.passwordElements.at(i);
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(standIn->role(), QAccessible::EditableText);
        EXPECT_EQ(standIn->text(QAccessible::Name), QString::fromLatin1(expected[i].name));
        EXPECT_EQ(standIn->text(QAccessible::Description), QString::fromLatin1(expected[i].description));
        EXPECT_EQ(standIn->text(QAccessible::Value), QString());
        EXPECT_EQ(standIn->textInterface(), nullptr);
        EXPECT_EQ(standIn->state().focused, expected[i].focused);
        EXPECT_TRUE(standIn->state().editable);
        ASSERT_TRUE(standIn->parent());
        EXPECT_GE(standIn->parent()->indexOfChild(standIn), 0);
    }

    field->setProperty("echoMode", 0); // TextInput.Normal
    seen = look(QStringLiteral("hunter2xyz"));
    EXPECT_FALSE(seen.leaks.isEmpty()) << "a revealed field reads as text";
    EXPECT_EQ(seen.passwordElements.size(), 1);
    field->setProperty("echoMode", 2); // TextInput.Password
    seen = look(QStringLiteral("hunter2"));
    EXPECT_EQ(seen.leaks, QStringList());
    EXPECT_EQ(seen.passwordElements.size(), 2);
}

TEST_F(ThemedControls, KeyboardFocusIsMarkedOnlyWhileItIsThere)
{
    ASSERT_TRUE(show("Column {\n"
                     "  AppSwitch { objectName: \"switch\"; text: \"Sync\" }\n"
                     "  AppCheckBox { objectName: \"box\"; text: \"Copy\" }\n"
                     "  AppPicker { objectName: \"picker\"; model: [\"One\"]; current: 0 }\n"
                     "  Item { objectName: \"elsewhere\"; width: 10; height: 10; activeFocusOnTab: true }\n"
                     "}"));
    QQuickItem* elsewhere = item("elsewhere");
    ASSERT_TRUE(elsewhere);
    struct Row {
        const char* control;
        const char* part;
    };
    for (const Row& row : {Row{"switch", "indicator"}, Row{"box", "indicator"}, Row{"picker", "background"}}) {
        SCOPED_TRACE(row.control);
        QQuickItem* control = item(row.control);
        ASSERT_TRUE(control);
        QQuickItem* ring = focusRingIn(control->property(row.part).value<QQuickItem*>());
        ASSERT_TRUE(ring);
        EXPECT_FALSE(ring->isVisible());
        control->forceActiveFocus(Qt::TabFocusReason);
        EXPECT_TRUE(ring->isVisible());
        elsewhere->forceActiveFocus(Qt::TabFocusReason);
        EXPECT_FALSE(ring->isVisible());
        control->forceActiveFocus(Qt::MouseFocusReason); // a click focuses without the mark
        EXPECT_TRUE(control->hasActiveFocus());
        EXPECT_FALSE(ring->isVisible());
    }
}

TEST_F(ThemedControls, ThePickerShowsTheModelsEntryAfterAChoice)
{
    ASSERT_TRUE(show(
        "AppPicker { objectName: \"picker\"; property int stored: 0; model: [\"15 minutes\", \"1 hour\", \"Never\"]\n"
        "  current: stored; Accessible.name: \"Auto-lock\" }"));
    QQuickItem* picker = item("picker");
    ASSERT_TRUE(picker);
    // What a screen reader is told: the row's name, then the entry shown, following the model.
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(picker);
    ASSERT_TRUE(spoken);
    EXPECT_EQ(spoken->role(), QAccessible::ComboBox);
    EXPECT_EQ(spoken->text(QAccessible::Name), QStringLiteral("Auto-lock"));
    EXPECT_EQ(spoken->text(QAccessible::Description), QStringLiteral("15 minutes"));
    QSignalSpy chosen(picker, SIGNAL(chosen(int)));
    // What a click on "Never" does: the list moves to it and reports the activation.
    picker->setProperty("currentIndex", 2);
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 2));
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0][0].toInt(), 2);
    // The model refused (it is waiting for the owner's password): the stored entry shows again.
    EXPECT_EQ(picker->property("currentIndex").toInt(), 0);
    EXPECT_EQ(picker->property("displayText").toString(), QStringLiteral("15 minutes"));
    // When the model stores it later, the picker follows.
    picker->setProperty("stored", 2);
    EXPECT_EQ(picker->property("displayText").toString(), QStringLiteral("Never"));
    EXPECT_EQ(spoken->text(QAccessible::Description), QStringLiteral("Never"));
}

TEST_F(ThemedControls, AssistiveTechnologyHearsTheChoicesAndTheShownTab)
{
    ASSERT_TRUE(show(kChoices));
    EXPECT_EQ(accessibleOf(item("keep"), "name").toString(), QStringLiteral("Keep"));
    EXPECT_EQ(accessibleOf(item("keep"), "role").toInt(), int(QAccessible::RadioButton));
    EXPECT_EQ(accessibleOf(item("tabs"), "role").toInt(), int(QAccessible::PageTabList));
    EXPECT_EQ(accessibleOf(item("tabs"), "name").toString(), QStringLiteral("Add by"));
    struct Row {
        const char* segment;
        const char* name;
        bool checked;
    };
    for (const Row& row : {Row{"scan", "Scan", true}, Row{"tab-1", "Manual", false}, Row{"tab-2", "Import", false}}) {
        SCOPED_TRACE(row.segment);
        QQuickItem* segment = item(row.segment);
        ASSERT_TRUE(segment);
        EXPECT_EQ(accessibleOf(segment, "role").toInt(), int(QAccessible::PageTab));
        EXPECT_EQ(accessibleOf(segment, "name").toString(), QString::fromLatin1(row.name));
        EXPECT_TRUE(accessibleOf(segment, "checkable").toBool());
        EXPECT_EQ(accessibleOf(segment, "checked").toBool(), row.checked);
    }
    item("tabs")->setProperty("stored", 2);
    EXPECT_FALSE(accessibleOf(item("scan"), "checked").toBool());
    EXPECT_TRUE(accessibleOf(item("tab-2"), "checked").toBool());
    EXPECT_EQ(accessibleOf(item("busy"), "name").toString(), QStringLiteral("Loading"));
}

TEST_F(ThemedControls, ArrowKeysMoveTheChoiceWithinItsGroup)
{
    ASSERT_TRUE(show(kChoices));
    QQuickItem* keep = item("keep");
    QQuickItem* overwrite = item("overwrite");
    ASSERT_TRUE(keep && overwrite);
    QSignalSpy overwriteToggled(overwrite, SIGNAL(toggled()));
    keep->forceActiveFocus(Qt::TabFocusReason);
    QQuickItem* ring = focusRingIn(keep->property("indicator").value<QQuickItem*>());
    ASSERT_TRUE(ring);
    EXPECT_TRUE(ring->isVisible());

    QTest::keyClick(m_window.get(), Qt::Key_Down);
    EXPECT_TRUE(overwrite->hasActiveFocus());
    EXPECT_TRUE(overwrite->property("checked").toBool());
    EXPECT_FALSE(keep->property("checked").toBool());
    EXPECT_EQ(overwriteToggled.size(), 1); // the owner hears the choice, as from a click
    EXPECT_FALSE(ring->isVisible());
    // The disabled choice after it is skipped: the end of the group holds.
    QTest::keyClick(m_window.get(), Qt::Key_Down);
    EXPECT_TRUE(overwrite->hasActiveFocus());
    EXPECT_FALSE(item("later")->property("checked").toBool());
    QTest::keyClick(m_window.get(), Qt::Key_Left);
    EXPECT_TRUE(keep->hasActiveFocus());
    EXPECT_TRUE(keep->property("checked").toBool());
    QTest::keyClick(m_window.get(), Qt::Key_Up);
    EXPECT_TRUE(keep->hasActiveFocus());
    EXPECT_EQ(overwriteToggled.size(), 1);

    // Space takes the focused choice.
    overwrite->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(m_window.get(), Qt::Key_Space);
    EXPECT_TRUE(overwrite->property("checked").toBool());
    EXPECT_EQ(overwriteToggled.size(), 2);
}

TEST_F(ThemedControls, TheTabBarChoosesByKeyAndClickAndShowsTheModelsPage)
{
    ASSERT_TRUE(show(kChoices));
    QQuickItem* tabs = item("tabs");
    ASSERT_TRUE(tabs);
    QSignalSpy chosen(tabs, SIGNAL(chosen(int)));
    auto ringOn = [&](const char* segment) {
        return focusRingIn(item(segment)->property("background").value<QQuickItem*>())->isVisible();
    };
    tabs->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(ringOn("scan"));
    EXPECT_FALSE(ringOn("tab-1"));

    // The arrows move the mark only; the shown page stays until Space or Enter.
    QTest::keyClick(m_window.get(), Qt::Key_Right);
    EXPECT_FALSE(ringOn("scan"));
    EXPECT_TRUE(ringOn("tab-1"));
    EXPECT_EQ(chosen.size(), 0);
    QTest::keyClick(m_window.get(), Qt::Key_Space);
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0][0].toInt(), 1);
    // The owner has not taken it: the first page still shows.
    EXPECT_EQ(tabs->property("current").toInt(), 0);

    QTest::keyClick(m_window.get(), Qt::Key_End);
    EXPECT_TRUE(ringOn("tab-2"));
    QTest::keyClick(m_window.get(), Qt::Key_Right); // past the last segment the mark holds
    EXPECT_TRUE(ringOn("tab-2"));
    QTest::keyClick(m_window.get(), Qt::Key_Return);
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen[1][0].toInt(), 2);
    QTest::keyClick(m_window.get(), Qt::Key_Home);
    EXPECT_TRUE(ringOn("scan"));
    QTest::keyClick(m_window.get(), Qt::Key_Left);
    EXPECT_TRUE(ringOn("scan"));

    // A click chooses at once, and shows no keyboard mark.
    tabs->setProperty("stored", 1);
    EXPECT_EQ(tabs->property("current").toInt(), 1);
    tabs->setFocus(false);
    clickOn(m_window.get(), item("tab-2"));
    ASSERT_EQ(chosen.size(), 3);
    EXPECT_EQ(chosen[2][0].toInt(), 2);
    EXPECT_FALSE(ringOn("tab-2"));
    // Focus coming back puts the mark on the shown page.
    tabs->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(ringOn("tab-1"));
}

TEST_F(ThemedControls, TheSliderStepsByArrowKeysAndMarksItsFocus)
{
    ASSERT_TRUE(show(kChoices));
    QQuickItem* slider = item("slider");
    ASSERT_TRUE(slider);
    QSignalSpy moved(slider, SIGNAL(moved()));
    QQuickItem* ring = focusRingIn(slider->property("handle").value<QQuickItem*>());
    ASSERT_TRUE(ring);
    EXPECT_FALSE(ring->isVisible());
    slider->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(ring->isVisible());
    QTest::keyClick(m_window.get(), Qt::Key_Right);
    EXPECT_EQ(slider->property("value").toReal(), 21);
    QTest::keyClick(m_window.get(), Qt::Key_Left);
    QTest::keyClick(m_window.get(), Qt::Key_Left);
    EXPECT_EQ(slider->property("value").toReal(), 19);
    EXPECT_EQ(moved.size(), 3);
}

TEST_F(ThemedControls, TheBusyIndicatorKeepsItsPlaceAndStandsStillWhenMotionIsReduced)
{
    ASSERT_TRUE(show("Row { AppBusyIndicator { objectName: \"busy\"; running: false }\n"
                     "  Rectangle { objectName: \"beside\"; width: 10; height: 10 } }"));
    QQuickItem* busy = item("busy");
    ASSERT_TRUE(busy);
    QQuickItem* ring = ThemedControls::inside(busy, "busyRing");
    ASSERT_TRUE(ring);
    QObject* turning = nullptr;
    for (QObject* child : ring->findChildren<QObject*>()) {
        if (child->inherits("QQuickRotationAnimator"))
            turning = child;
    }
    ASSERT_TRUE(turning);
    EXPECT_FALSE(ring->isVisible());
    EXPECT_FALSE(turning->property("running").toBool());
    EXPECT_EQ(item("beside")->x(), 20);

    busy->setProperty("running", true);
    EXPECT_TRUE(ring->isVisible());
    EXPECT_TRUE(turning->property("running").toBool());
    EXPECT_EQ(item("beside")->x(), 20);

    Theme::instance().setReduceMotion(true);
    EXPECT_TRUE(ring->isVisible());
    EXPECT_FALSE(turning->property("running").toBool());
    Theme::instance().setReduceMotion(false);
    EXPECT_TRUE(turning->property("running").toBool());
}

TEST_F(ThemedControls, ThePickerShowsARecordsTitleAndSymbol)
{
    ASSERT_TRUE(show("Column {\n"
                     "  AppPicker { objectName: \"kinds\"; textRole: \"title\"; symbolRole: \"symbol\"; current: 1\n"
                     "    model: [{ title: \"Passwords\", symbol: \"key.fill\" }, { title: \"API Keys\", symbol: "
                     "\"key.horizontal.fill\" }] }\n"
                     "  AppPicker { objectName: \"plain\"; model: [\"One\", \"Two\"]; current: 1 }\n"
                     "}"));
    QQuickItem* kinds = item("kinds");
    ASSERT_TRUE(kinds);
    EXPECT_EQ(kinds->property("displayText").toString(), QStringLiteral("API Keys"));
    EXPECT_EQ(kinds->property("currentSymbol").toString(), QStringLiteral("key.horizontal.fill"));
    EXPECT_EQ(item("plain")->property("displayText").toString(), QStringLiteral("Two"));
    EXPECT_EQ(item("plain")->property("currentSymbol").toString(), QString());
    // The symbol stands before the text, so the text starts after it.
    auto* text = kinds->property("contentItem").value<QQuickItem*>();
    auto* plainText = item("plain")->property("contentItem").value<QQuickItem*>();
    EXPECT_EQ(plainText->property("leftPadding").toReal(), 10);
    EXPECT_EQ(text->property("leftPadding").toReal(), 10 + 14 + 6);
}

// The menu's entry at `index`: the entry made for a submenu has no name of its own.
QQuickItem* entryAt(QObject* menu, int index)
{
    QQuickItem* entry = nullptr;
    QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, index));
    return entry;
}

QRgb colourOf(QObject* object, const char* property)
{
    return QQmlProperty::read(object, QLatin1String(property)).value<QColor>().rgb() & 0xFFFFFFu;
}

// A dialog puts Cancel first and the affirmative last, whatever order its caller wrote them in
// and whatever the desktop's own order; its title is larger than its body, and in dark it is
// lighter than the cards under it.
TEST_F(ThemedControls, ADialogOrdersCancelFirstAndStandsAboveTheCards)
{
    ASSERT_TRUE(show("AppDialog { objectName: \"dialog\"; title: \"Delete Account?\"; visible: true\n"
                     "  Label { objectName: \"body\"; text: \"This cannot be undone.\" }\n"
                     "  footer: DialogButtonBox {\n"
                     "    AppButton { objectName: \"confirm\"; text: \"Delete\"; kind: \"destructive\"; "
                     "DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }\n"
                     "    AppButton { objectName: \"cancel\"; text: \"Cancel\"; DialogButtonBox.buttonRole: "
                     "DialogButtonBox.RejectRole }\n"
                     "  } }"));
    QQuickItem* cancel = nullptr;
    QQuickItem* confirm = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            cancel = item("cancel");
            confirm = item("confirm");
            return cancel && confirm && cancel->width() > 0 && confirm->width() > 0;
        },
        3000));
    EXPECT_LT(cancel->mapToScene(QPointF()).x(), confirm->mapToScene(QPointF()).x()) << "Cancel first";
    QObject* dialog = m_window->findChild<QObject*>(QStringLiteral("dialog"));
    ASSERT_TRUE(dialog);
    auto* header = dialog->property("header").value<QQuickItem*>();
    ASSERT_TRUE(header);
    EXPECT_GT(header->property("font").value<QFont>().pixelSize(), dialog->property("font").value<QFont>().pixelSize());
    Theme::instance().setScheme(ColorScheme::dark);
    auto* frame = dialog->property("background").value<QQuickItem*>();
    ASSERT_TRUE(frame);
    EXPECT_GT(QColor(fillOf(frame)).lightness(), QColor(0x222120).lightness()) << "lighter than a card in dark";
    Theme::instance().setScheme(ColorScheme::light);
}

// A sheet keeps clear of the window's menu bar and, taller than the room below it, takes that
// room; the window behind it is under the one scrim.
TEST_F(ThemedControls, ASheetStaysBelowTheMenuBarAndInsideTheWindow)
{
    ASSERT_TRUE(show("readonly property Item menuBar: Rectangle { parent: contentItem; width: 400; height: 28 }\n"
                     "AppSheet { objectName: \"sheet\"; width: 300; height: Math.min(500, roomHeight); visible: true\n"
                     "  content: Component { Item { objectName: \"sheetContent\" } } }"));
    QObject* sheet = m_window->findChild<QObject*>(QStringLiteral("sheet"));
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->property("opened").toBool(); }, 3000));
    const double y = sheet->property("y").toDouble();
    const double height = sheet->property("height").toDouble();
    EXPECT_GE(y, 28) << "below the menu bar";
    EXPECT_LE(y + height, m_window->height() + 0.5) << "inside the window";
    EXPECT_GT(height, 100);
    EXPECT_TRUE(item("sheetContent")) << "the content is made once the sheet shows";
    auto* frame = sheet->property("background").value<QQuickItem*>();
    ASSERT_TRUE(frame);
    EXPECT_EQ(QColor(fillOf(frame)), QColor(0xFFFFFF)) << "the raised surface in light";
}

TEST_F(ThemedControls, TheMenuDrawsItsEntriesInTheSchemeColours)
{
    QObject* menu = openMenu();
    ASSERT_TRUE(menu);
    auto* copy = m_window->findChild<QQuickItem*>(QStringLiteral("copy"));
    auto* remove = m_window->findChild<QQuickItem*>(QStringLiteral("delete"));
    auto* line = m_window->findChild<QQuickItem*>(QStringLiteral("line"));
    ASSERT_TRUE(copy && remove && line);
    auto* background = menu->property("background").value<QQuickItem*>();
    ASSERT_TRUE(background);
    auto part = [](QQuickItem* entry, const char* name) { return ThemedControls::inside(entry, name); };
    struct Row {
        const char* what;
        std::function<QRgb()> read;
        QRgb light;
        QRgb dark;
    };
    // The surface, borderStrong, border, textPrimary, danger and accentFill values of the token
    // table; an entry under the highlight is white on the accent fill in both schemes.
    const Row rows[] = {
        {"menu fill", [&] { return colourOf(background, "color"); }, 0xFFFFFF, 0x222120},
        {"menu outline", [&] { return colourOf(background, "border.color"); }, 0xD4CFC9, 0x3A3533},
        {"separator", [&] { return colourOf(line->property("contentItem").value<QObject*>(), "color"); }, 0xE8E4E0,
         0x2E2A28},
        {"label", [&] { return colourOf(part(copy, "menuItemLabel"), "color"); }, 0x1C1917, 0xFAF9F7},
        {"symbol", [&] { return colourOf(part(copy, "menuItemSymbol"), "color"); }, 0x1C1917, 0xFAF9F7},
        {"destructive symbol", [&] { return colourOf(part(remove, "menuItemSymbol"), "color"); }, 0xB8231A, 0xFF6B63},
        {"destructive label", [&] { return colourOf(part(remove, "menuItemLabel"), "color"); }, 0xB8231A, 0xFF6B63},
        {"shortcut", [&] { return colourOf(part(remove, "menuItemShortcut"), "color"); }, 0x68615C, 0xA8A29E},
        {"highlight", [&] { return colourOf(remove->property("background").value<QObject*>(), "color"); }, 0xC43D00,
         0xC43D00},
        {"highlighted label", [&] { return colourOf(part(remove, "menuItemLabel"), "color"); }, 0xFFFFFF, 0xFFFFFF},
        {"highlighted symbol", [&] { return colourOf(part(remove, "menuItemSymbol"), "color"); }, 0xFFFFFF, 0xFFFFFF},
    };
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Theme::instance().setScheme(scheme);
        menu->setProperty("currentIndex", -1);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (scheme == ColorScheme::dark ? " dark" : " light"));
            if (std::string_view(row.what) == "highlight")
                menu->setProperty("currentIndex", 5);
            EXPECT_EQ(row.read(), scheme == ColorScheme::dark ? row.dark : row.light);
        }
        // An entry off the highlight has no fill of its own: the menu shows through.
        EXPECT_EQ(copy->property("background").value<QQuickItem*>()->property("color").value<QColor>().alpha(), 0);
    }
}

TEST_F(ThemedControls, TheMenuNamesItsEntriesForAssistiveTechnology)
{
    QObject* menu = openMenu();
    ASSERT_TRUE(menu);
    struct Row {
        int index;
        const char* name;
    };
    for (const Row& row :
         {Row{0, "Copy"}, Row{1, "Unavailable"}, Row{3, "Favorite"}, Row{4, "More"}, Row{5, "Delete"}}) {
        SCOPED_TRACE(row.name);
        QQuickItem* entry = entryAt(menu, row.index);
        ASSERT_TRUE(entry);
        EXPECT_EQ(accessibleOf(entry, "name").toString(), QString::fromLatin1(row.name));
        EXPECT_EQ(accessibleOf(entry, "role").toInt(), int(QAccessible::MenuItem));
    }
    // The line between groups is not an entry anyone can land on.
    EXPECT_FALSE(entryAt(menu, 2)->activeFocusOnTab());
}

TEST_F(ThemedControls, AMenuIsAsWideAsItsLongestEntry)
{
    ASSERT_TRUE(show("AppMenu { objectName: \"menu\"\n"
                     "  AppMenuItem { text: \"Disable CLI Access for Selected Items in This Folder\" }\n"
                     "  AppMenuItem { text: \"Edit\" } }"));
    QObject* menu = m_window->findChild<QObject*>(QStringLiteral("menu"));
    ASSERT_TRUE(menu);
    QMetaObject::invokeMethod(menu, "open");
    QCoreApplication::processEvents();
    for (int index : {0, 1}) {
        QQuickItem* label = ThemedControls::inside(entryAt(menu, index), "menuItemLabel");
        ASSERT_TRUE(label);
        EXPECT_FALSE(label->property("truncated").toBool()) << index;
    }
}

TEST_F(ThemedControls, TheMenuIsWalkedAndChosenFromTheKeyboard)
{
    QObject* menu = openMenu();
    ASSERT_TRUE(menu);
    auto current = [&] { return menu->property("currentIndex").toInt(); };
    auto ringOn = [&](int index) {
        QQuickItem* ring = focusRingIn(entryAt(menu, index)->property("background").value<QQuickItem*>());
        return ring && ring->isVisible();
    };
    auto key = [&](Qt::Key k) {
        QTest::keyClick(m_window.get(), k);
        QCoreApplication::processEvents();
    };

    // Down walks the entries that can be chosen: the disabled one and the line are skipped, and
    // the entry reached shows the focus mark over its highlight.
    key(Qt::Key_Down);
    EXPECT_EQ(current(), 0);
    EXPECT_TRUE(entryAt(menu, 0)->property("highlighted").toBool());
    EXPECT_TRUE(ringOn(0));
    key(Qt::Key_Down);
    EXPECT_EQ(current(), 3);
    EXPECT_TRUE(ringOn(3));
    EXPECT_FALSE(ringOn(0));
    key(Qt::Key_Up);
    EXPECT_EQ(current(), 0);
    key(Qt::Key_Down);

    // Space toggles a checkable entry, as a click does.
    auto* favorite = m_window->findChild<QQuickItem*>(QStringLiteral("favorite"));
    key(Qt::Key_Space);
    EXPECT_FALSE(favorite->property("checked").toBool());
}

// The keys after the menu opens, as the user presses them: one open menu each.
struct MenuKeysCase {
    const char* name;
    int downs;
    Qt::Key key;
    int deleted;
    bool stillOpen;
};

class ThemedMenuKeys : public ThemedControls, public ::testing::WithParamInterface<MenuKeysCase> {};

TEST_P(ThemedMenuKeys, ChooseCloseOrOpenTheSubmenu)
{
    const MenuKeysCase& row = GetParam();
    QObject* menu = openMenu();
    ASSERT_TRUE(menu);
    for (int step = 0; step < row.downs; ++step) {
        QTest::keyClick(m_window.get(), Qt::Key_Down);
        QCoreApplication::processEvents();
    }
    QTest::keyClick(m_window.get(), row.key);
    QCoreApplication::processEvents();
    EXPECT_EQ(menu->property("deleted").toInt(), row.deleted);
    if (row.stillOpen) {
        // Right on the submenu's entry opens it on its first entry; Left goes back to that entry.
        QObject* more = m_window->findChild<QObject*>(QStringLiteral("more"));
        ASSERT_TRUE(more);
        EXPECT_TRUE(more->property("visible").toBool());
        EXPECT_EQ(more->property("currentIndex").toInt(), 0);
        QTest::keyClick(m_window.get(), Qt::Key_Left);
        EXPECT_FALSE(more->property("visible").toBool());
        EXPECT_TRUE(menu->property("visible").toBool());
        EXPECT_EQ(menu->property("currentIndex").toInt(), 4);
    } else {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }, 2'000));
    }
}

// Down walks 0, 3, 4: Escape anywhere closes without a choice, Right on "More" opens it.
INSTANTIATE_TEST_SUITE_P(Keys, ThemedMenuKeys,
                         ::testing::Values(MenuKeysCase{"EscapeCloses", 1, Qt::Key_Escape, 0, false},
                                           MenuKeysCase{"RightOpensTheSubmenu", 3, Qt::Key_Right, 0, true}),
                         [](const ::testing::TestParamInfo<MenuKeysCase>& param) {
                             return std::string(param.param.name);
                         });

// A menu opened again in the same window, as a row's menu is opened time after time: Return and
// Enter choose the entry reached, each time, and nothing is chosen twice.
TEST_F(ThemedControls, ReturnAndEnterChooseInAMenuOpenedAgain)
{
    QObject* menu = openMenu();
    ASSERT_TRUE(menu);
    auto key = [&](Qt::Key k) {
        QTest::keyClick(m_window.get(), k);
        QCoreApplication::processEvents();
    };
    auto closed = [&] { return QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }, 2'000); };
    key(Qt::Key_Escape);
    ASSERT_TRUE(closed());

    int expected = 0;
    for (Qt::Key choose : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Return}) {
        QMetaObject::invokeMethod(menu, "open");
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 2'000));
        // Down walks 0, 3, 4, 5: the last is "Delete".
        for (int step = 0; step < 4; ++step)
            key(Qt::Key_Down);
        EXPECT_EQ(menu->property("currentIndex").toInt(), 5) << choose;
        key(choose);
        EXPECT_TRUE(closed()) << choose;
        EXPECT_EQ(menu->property("deleted").toInt(), ++expected) << choose;
    }
}

TEST_F(ThemedControls, AnEntryUnderThePointerIsHighlightedWithoutTheKeyboardMark)
{
    QObject* menu = openMenu();
    ASSERT_TRUE(menu);
    QQuickItem* copy = entryAt(menu, 0);
    ASSERT_TRUE(copy);
    const QPointF centre = copy->mapToScene(QPointF(copy->width() / 2, copy->height() / 2));
    QTest::mouseMove(m_window.get(), centre.toPoint());
    EXPECT_TRUE(QTest::qWaitFor([&] { return copy->property("highlighted").toBool(); }, 2'000));
    EXPECT_FALSE(focusRingIn(copy->property("background").value<QQuickItem*>())->isVisible());
}

TEST_F(ThemedControls, AToolButtonShowsItsGlassAsAskedAndNamesItself)
{
    ASSERT_TRUE(show(
        "Row {\n"
        "  AppToolButton { objectName: \"hover\"; symbol: \"doc.on.doc\"; Accessible.name: \"Copy\" }\n"
        "  AppToolButton { objectName: \"always\"; symbol: \"arrow.clockwise\"; glass: \"always\"; text: \"Sync\" }\n"
        "  AppToolButton { objectName: \"none\"; symbol: \"star.fill\"; glass: \"none\"; Accessible.name: \"Favorite\" "
        "}\n"
        "}"));
    auto glassOf = [&](const char* name) { return ThemedControls::inside(item(name), "toolButtonGlass"); };
    for (const char* name : {"hover", "always", "none"})
        ASSERT_TRUE(glassOf(name)) << name;
    // Off the pointer (the window may have seen it over the first button as it opened).
    QTest::mouseMove(m_window.get(), QPoint(m_window->width() - 2, m_window->height() - 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !item("hover")->property("hovered").toBool(); }, 2'000));
    EXPECT_FALSE(glassOf("hover")->isVisible());
    EXPECT_TRUE(glassOf("always")->isVisible());
    EXPECT_FALSE(glassOf("none")->isVisible());
    // Under the pointer the hover glass shows; moved on to the button without glass, none shows.
    QTest::mouseMove(m_window.get(), item("hover")->mapToScene(QPointF(4, 4)).toPoint());
    EXPECT_TRUE(QTest::qWaitFor([&] { return glassOf("hover")->isVisible(); }, 2'000));
    QTest::mouseMove(m_window.get(), item("none")->mapToScene(QPointF(4, 4)).toPoint());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !glassOf("hover")->isVisible(); }, 2'000));
    EXPECT_TRUE(item("none")->property("hovered").toBool());
    EXPECT_FALSE(glassOf("none")->isVisible());

    EXPECT_EQ(accessibleOf(item("hover"), "name").toString(), QStringLiteral("Copy"));
    EXPECT_EQ(accessibleOf(item("always"), "name").toString(), QStringLiteral("Sync"));
    EXPECT_EQ(accessibleOf(item("none"), "name").toString(), QStringLiteral("Favorite"));
    QQuickItem* ring = focusRingIn(item("none")->property("background").value<QQuickItem*>());
    ASSERT_TRUE(ring);
    EXPECT_FALSE(ring->isVisible());
    item("none")->forceActiveFocus(Qt::TabFocusReason);
    EXPECT_TRUE(ring->isVisible());
}

} // namespace
