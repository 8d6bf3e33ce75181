#pragma once

#include "app/tray/DeveloperControlCenterMenu.h"

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

class SettingsStore;

// Whether the status icon shows: the "Show Developer Control Center in menu bar" switch (absent:
// shown), where the desktop has a tray to show it in.
namespace DeveloperControlCenterVisibility {
bool isVisible(const SettingsStore& settings, bool trayAvailable);
} // namespace DeveloperControlCenterVisibility

// The status menu as a tray icon. The QMenu is rebuilt from a fresh snapshot every time it
// opens and after every action, so it never shows stale state; where the desktop has no tray,
// the main window offers the same menu.
class DeveloperControlCenterStatusItemController final : public QObject {
    Q_OBJECT

public:
    struct MenuState {
        DeveloperControlCenterSnapshot snapshot;
        std::optional<QString> loadError;
        DeveloperControlCenterWorkspaces workspaces;
    };

    struct Actions {
        std::function<MenuState()> refresh;
        std::function<void(bool enable)> setCliAccess;
        std::function<void()> revokeAll;
        std::function<void()> openAccessCenter;
        std::function<void()> storeClipboard;
        std::function<void(const QString&)> copy;
        // A workspace entry of "Open Workspace": a terminal, a tool, a copied launch command or an
        // environment for one workspace.
        std::function<void(DeveloperControlCenterAction action, const DeveloperControlCenterWorkspaceTarget& target)>
            workspace;
    };

    explicit DeveloperControlCenterStatusItemController(Actions actions, QObject* parent = nullptr);
    ~DeveloperControlCenterStatusItemController() override;

    // Shows or hides the tray icon (absent setting: shown).
    void setVisible(bool visible);
    bool hasTrayIcon() const { return m_tray != nullptr; }
    // Shows or hides the tray icon as the stored switch and the desktop's tray say now; called
    // at start and again whenever the switch may have moved.
    void follow(const SettingsStore& settings);

    // The menu, rebuilt now; the window's fallback pops it up itself.
    QMenu* menu();
    void rebuildMenu();

    // The entries of the last build, for tests.
    const QList<DeveloperControlCenterMenuEntry>& entries() const { return m_entries; }

private:
    void fill(QMenu* menu, const QList<DeveloperControlCenterMenuEntry>& entries);
    void trigger(const DeveloperControlCenterMenuEntry& entry);

    Actions m_actions;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QList<DeveloperControlCenterMenuEntry> m_entries;
    bool m_shownCliAccess = true;
};

} // namespace kestrow
