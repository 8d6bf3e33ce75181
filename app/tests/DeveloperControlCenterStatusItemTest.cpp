#include "app/tray/DeveloperControlCenterStatusItemController.h"

#include <QAction>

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
        state.snapshot.recentSecretAccess = {{"r", "db", "kestrow get password db", QStringLiteral("db"), std::nullopt}};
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

} // namespace
} // namespace kestrow
