#include "app/tray/DeveloperControlCenterStatusItemController.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"

#include <QAccessible>
#include <QAction>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

QAction* findAction(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

TEST(DeveloperControlCenterStatusItem, MenuRebuiltFromAFreshSnapshotAndActionsWired)
{
    bool cliAccess = true;
    int refreshes = 0;
    QStringList copied;
    std::optional<bool> written;
    DeveloperControlCenterStatusItemController::Actions actions;
    actions.refresh = [&] {
        ++refreshes;
        DeveloperControlCenterStatusItemController::MenuState state;
        state.snapshot.isCliAccessEnabled = cliAccess;
        state.snapshot.recentSecretAccess = {
            {"r", "db", "kestrow get password db", QStringLiteral("db"), std::nullopt}};
        return state;
    };
    actions.setCliAccess = [&](bool enable) { written = enable; };
    actions.copy = [&](const QString& text) { copied << text; };
    DeveloperControlCenterStatusItemController controller(actions);

    QMenu* menu = controller.menu();
    ASSERT_NE(findAction(menu, QStringLiteral("CLI Access Active")), nullptr);
    EXPECT_FALSE(findAction(menu, QStringLiteral("CLI Access Active"))->isEnabled());
    QAction* pause = findAction(menu, QStringLiteral("Pause CLI Access"));
    ASSERT_NE(pause, nullptr);

    // The switch changed behind the open menu: the toggle still writes the opposite of what
    // the menu showed.
    cliAccess = false;
    pause->trigger();
    EXPECT_EQ(written, false);
    EXPECT_NE(findAction(controller.menu(), QStringLiteral("Resume CLI Access")), nullptr);

    QAction* recent = findAction(controller.menu(), QStringLiteral("Recent secret access"));
    ASSERT_NE(recent, nullptr);
    ASSERT_NE(recent->menu(), nullptr);
    findAction(recent->menu(), QStringLiteral("db - kestrow get password db"))->trigger();
    EXPECT_EQ(copied, QStringList{QStringLiteral("db")});
    EXPECT_FALSE(findAction(controller.menu(), QStringLiteral("Revoke All"))->isEnabled());
    EXPECT_GE(refreshes, 4);
}

// The open status menu as an assistive tool meets it on a real X server: a popup menu whose
// entries are menu items by their own names, and the entry the Down key moves to is the focused
// one, which is what a screen reader announces. (A popup is never a child of the application's
// element, so a tool learns of it from the focus, not by walking down from the root.)
TEST(DeveloperControlCenterStatusItemX11, TheOpenMenuNamesEachEntryToAssistiveTools)
{
    if (!testing::onX11())
        GTEST_SKIP() << "runs under xvfb-run (StatusMenuReadByTool.UnderXvfb)";
    DeveloperControlCenterStatusItemController::Actions actions;
    actions.refresh = [] {
        DeveloperControlCenterStatusItemController::MenuState state;
        state.snapshot.isCliAccessEnabled = true;
        return state;
    };
    DeveloperControlCenterStatusItemController controller(actions);
    QMenu* menu = controller.menu();
    menu->popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    menu->activateWindow();

    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(menu);
    ASSERT_TRUE(element);
    EXPECT_EQ(element->role(), QAccessible::PopupMenu);
    const auto items = [&] {
        QStringList names;
        for (int i = 0; i < element->childCount(); ++i) {
            QAccessibleInterface* child = element->child(i);
            if (child && child->role() == QAccessible::MenuItem && !child->state().invisible)
                names.append(child->text(QAccessible::Name));
        }
        return names;
    };
    const QStringList names = items();
    for (const char* entry :
         {"CLI Access Active", "Open Access Center", "Pause CLI Access", "Store Clipboard in Kestrow...", "Revoke All",
          "Refresh", "Recent secret access", "Active agent grants"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(entry)))
            << entry << " is not named: " << names.join(" | ").toStdString();
    EXPECT_FALSE(names.contains(QString())) << "an entry without a name";

    // Down moves the highlight to the first entry that can be chosen; its element says so.
    const auto focusedName = [&]() -> QString {
        for (int i = 0; i < element->childCount(); ++i)
            if (QAccessibleInterface* child = element->child(i); child && child->state().focused)
                return child->text(QAccessible::Name);
        return {};
    };
    ASSERT_TRUE(testing::xdotool({QStringLiteral("key"), QStringLiteral("Down")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !focusedName().isEmpty(); }, 5'000)) << "no entry is focused";
    EXPECT_EQ(focusedName(), menu->activeAction() ? menu->activeAction()->text() : QString());
    menu->close();
}

} // namespace
} // namespace kestrow
