/*
 * Keeps one menu alive behind an optional tray icon and fills it through callbacks the application
 * supplies. Each rebuild asks for the current state, turns it into a list of entries and makes the
 * menu's actions from those. A click goes to trigger(), which calls the matching callback and, for
 * some actions, rebuilds the menu. A callback may be left empty, as each is tested before it is
 * called.
 */
#include "app/tray/DeveloperControlCenterStatusItemController.h"

#include "AuthenticatorUI/design/SymbolIcons.h"
#include "platform/SettingsStore.h"

namespace kestrow {

// The tray is tested first, so without one the setting is not even read.
bool DeveloperControlCenterVisibility::isVisible(const SettingsStore& settings, bool trayAvailable)
{
    return trayAvailable && settings.optionalBool(QStringLiteral("showDeveloperControlCenter")).value_or(true);
}

// The menu has no parent widget and belongs to the unique_ptr. Only the top menu's aboutToShow is
// connected: rebuilding when a submenu opens would clear the menu being browsed.
DeveloperControlCenterStatusItemController::DeveloperControlCenterStatusItemController(Actions actions, QObject* parent)
    : QObject(parent), m_actions(std::move(actions)), m_menu(std::make_unique<QMenu>())
{
    m_menu->setTitle(QStringLiteral("Kestrow Developer Control Center"));
    m_menu->setObjectName(QStringLiteral("developerControlCenterMenu"));
    connect(m_menu.get(), &QMenu::aboutToShow, this, &DeveloperControlCenterStatusItemController::rebuildMenu);
}

// Members are destroyed in reverse order of declaration, so the tray icon goes before the menu. It
// must, as setContextMenu() takes no ownership of the menu it is given.
DeveloperControlCenterStatusItemController::~DeveloperControlCenterStatusItemController() = default;

// Asking for the state already in place changes nothing. Hiding destroys the icon but not the
// menu, so menu() goes on working without a tray.
void DeveloperControlCenterStatusItemController::setVisible(bool visible)
{
    if (!visible) {
        m_tray.reset();
        return;
    }
    if (m_tray) {
        return;
    }
    m_tray = std::make_unique<QSystemTrayIcon>(design::SymbolIcons::icon(QStringLiteral("lock.shield")));
    m_tray->setToolTip(QStringLiteral("Kestrow Developer Control Center"));
    m_tray->setContextMenu(m_menu.get());
    // The menu gets its entries before the icon can be clicked.
    rebuildMenu();
    m_tray->show();
}

// The tray is looked up at each call and not watched, so one that appears later is picked up at
// the next call.
void DeveloperControlCenterStatusItemController::follow(const SettingsStore& settings)
{
    setVisible(DeveloperControlCenterVisibility::isVisible(settings, QSystemTrayIcon::isSystemTrayAvailable()));
}

// The controller keeps ownership of the menu. Popping it up fires aboutToShow, which rebuilds it
// once more.
QMenu* DeveloperControlCenterStatusItemController::menu()
{
    rebuildMenu();
    return m_menu.get();
}

void DeveloperControlCenterStatusItemController::rebuildMenu()
{
    // Without a refresh callback the menu is built from a default state, in which CLI access reads
    // as on.
    const MenuState state = m_actions.refresh ? m_actions.refresh() : MenuState{};
    // The toggle writes the opposite of what this menu shows, not of what is stored by then.
    m_shownCliAccess = state.snapshot.isCliAccessEnabled;
    m_entries = DeveloperControlCenterMenu::build(state.snapshot, state.loadError, state.workspaces);
    // Deletes the actions the menu owns, so a pointer to one must not be kept across a rebuild.
    m_menu->clear();
    fill(m_menu.get(), m_entries);
}

void DeveloperControlCenterStatusItemController::fill(QMenu* menu,
                                                      const QList<DeveloperControlCenterMenuEntry>& entries)
{
    for (const DeveloperControlCenterMenuEntry& entry : entries) {
        if (entry.kind == DeveloperControlCenterMenuEntry::Kind::separator) {
            menu->addSeparator();
            continue;
        }
        // An entry with children only leads to them: its own action, enabled and checked fields
        // are not read.
        if (!entry.submenu.isEmpty()) {
            QMenu* submenu = menu->addMenu(design::SymbolIcons::icon(entry.symbol), entry.title);
            if (entry.toolTip) {
                submenu->menuAction()->setToolTip(*entry.toolTip);
                submenu->setToolTipsVisible(true);
            }
            fill(submenu, entry.submenu);
            continue;
        }
        QAction* action = menu->addAction(design::SymbolIcons::icon(entry.symbol), entry.title);
        action->setEnabled(entry.enabled);
        // Only a checked entry becomes checkable, so an unchecked one is a plain item.
        if (entry.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        if (entry.toolTip) {
            action->setToolTip(*entry.toolTip);
        }
        if (entry.action != DeveloperControlCenterAction::none) {
            // The entry is captured by value because a rebuild replaces m_entries, which would
            // leave a reference dangling.
            connect(action, &QAction::triggered, this, [this, entry] { trigger(entry); });
        }
    }
}

// Cases that return leave the menu as built; those that break end in a rebuild. The callbacks
// report no result, so the refresh in that rebuild is what shows whether a switch or a revocation
// took effect.
void DeveloperControlCenterStatusItemController::trigger(const DeveloperControlCenterMenuEntry& entry)
{
    switch (entry.action) {
    case DeveloperControlCenterAction::none:
        return;
    case DeveloperControlCenterAction::copyValue:
        if (entry.copyValue && m_actions.copy) {
            m_actions.copy(*entry.copyValue);
        }
        return;
    case DeveloperControlCenterAction::openAccessCenter:
        if (m_actions.openAccessCenter) {
            m_actions.openAccessCenter();
        }
        return;
    case DeveloperControlCenterAction::storeClipboard:
        if (m_actions.storeClipboard) {
            m_actions.storeClipboard();
        }
        return;
    case DeveloperControlCenterAction::toggleCliAccess:
        if (m_actions.setCliAccess) {
            m_actions.setCliAccess(!m_shownCliAccess);
        }
        break;
    case DeveloperControlCenterAction::revokeAll:
        if (m_actions.revokeAll) {
            m_actions.revokeAll();
        }
        break;
    case DeveloperControlCenterAction::refresh:
        break;
    case DeveloperControlCenterAction::openWorkspaceTerminal:
    case DeveloperControlCenterAction::openWorkspaceAgentTool:
    case DeveloperControlCenterAction::copyWorkspaceAgentToolCommand:
    case DeveloperControlCenterAction::selectWorkspaceEnvironment:
        if (entry.workspace && m_actions.workspace) {
            m_actions.workspace(entry.action, *entry.workspace);
        }
        break;
    }
    rebuildMenu();
}

} // namespace kestrow
