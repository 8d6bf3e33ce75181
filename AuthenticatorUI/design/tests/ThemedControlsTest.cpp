// The themed switch, check box and picker every screen uses: their colours in light and dark (a
// control left in the plain style is light in a dark window), what they tell assistive
// technology, the focus mark a keyboard user sees, and a picker that always shows the model's
// entry.
#include "AuthenticatorUI/design/DesignModule.h"
#include "AuthenticatorUI/design/Theme.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrow::design;

namespace {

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
                          "Window { width: 400; height: 200\n" + body + "\n}",
                          QUrl(QStringLiteral("qrc:/themed-controls.qml")));
        m_window.reset(qobject_cast<QQuickWindow*>(component.isReady() ? component.create() : nullptr));
        EXPECT_TRUE(m_window) << component.errorString().toStdString();
        if (m_window) {
            m_window->show();
            m_window->requestActivate();
            QCoreApplication::processEvents();
        }
        return m_window.get();
    }

    QQuickItem* item(const char* name) const { return m_window->findChild<QQuickItem*>(QLatin1String(name)); }

    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

QRgb fillOf(QQuickItem* item) { return item->property("color").value<QColor>().rgb() & 0xFFFFFFu; }

// The focus mark inside a control's part: the design's FocusRing.
QQuickItem* focusRingIn(QQuickItem* part)
{
    for (QQuickItem* child : part->childItems()) {
        if (child->objectName() == QLatin1String("focusRing"))
            return child;
    }
    return nullptr;
}

TEST_F(ThemedControls, EachControlTakesTheSchemeColours)
{
    ASSERT_TRUE(show("Column {\n"
                     "  AppSwitch { objectName: \"on\"; text: \"Sync\"; checked: true }\n"
                     "  AppSwitch { objectName: \"off\"; text: \"Sync\" }\n"
                     "  AppCheckBox { objectName: \"ticked\"; text: \"Copy\"; checked: true }\n"
                     "  AppCheckBox { objectName: \"clear\"; text: \"Copy\" }\n"
                     "  AppPicker { objectName: \"picker\"; model: [\"One\", \"Two\"]; current: 0 }\n"
                     "}"));
    struct Row {
        const char* control;
        const char* part;
        QRgb light;
        QRgb dark;
    };
    // The accent, surface, borderStrong and textPrimary values of the token table.
    const Row rows[] = {
        {"on", "indicator", 0xFF4F00, 0xFF6B2E},     {"off", "indicator", 0xD4CFC9, 0x3A3533},
        {"on", "contentItem", 0x1C1917, 0xFAF9F7},   {"ticked", "indicator", 0xFF4F00, 0xFF6B2E},
        {"clear", "indicator", 0xFFFFFF, 0x222120},  {"clear", "contentItem", 0x1C1917, 0xFAF9F7},
        {"picker", "background", 0xFFFFFF, 0x222120}, {"picker", "contentItem", 0x1C1917, 0xFAF9F7},
    };
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        Theme::instance().setScheme(scheme);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.control) + "." + row.part + (scheme == ColorScheme::dark ? " dark" : " light"));
            QQuickItem* control = item(row.control);
            ASSERT_TRUE(control);
            auto* part = control->property(row.part).value<QQuickItem*>();
            ASSERT_TRUE(part);
            EXPECT_EQ(fillOf(part), scheme == ColorScheme::dark ? row.dark : row.light);
        }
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
        QObject* attached = nullptr;
        for (QObject* child : control->children()) {
            if (child->inherits("QQuickAccessibleAttached"))
                attached = child;
        }
        return attached ? attached->property(property).toString() : QStringLiteral("(no accessible)");
    };
    EXPECT_EQ(accessible(toggle, "name"), QStringLiteral("Enable CLI"));
    EXPECT_EQ(accessible(toggle, "description"), QStringLiteral("Off"));
    toggle->setProperty("checked", true);
    EXPECT_EQ(accessible(toggle, "description"), QStringLiteral("On"));
    EXPECT_EQ(accessible(item("box"), "name"), QStringLiteral("Keep access"));
    EXPECT_EQ(accessible(item("bare"), "name"), QStringLiteral("API token"));
    // A box without a label is only the box: no gap is kept for a text that is not there.
    QQuickItem* bare = item("bare");
    EXPECT_EQ(bare->implicitWidth(), bare->property("leftPadding").toReal() + 18 + bare->property("rightPadding").toReal());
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
    ASSERT_TRUE(show("AppPicker { objectName: \"picker\"; property int stored: 0; model: [\"15 minutes\", \"1 hour\", \"Never\"]\n"
                     "  current: stored }"));
    QQuickItem* picker = item("picker");
    ASSERT_TRUE(picker);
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
}

} // namespace
