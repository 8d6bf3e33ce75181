#pragma once

#include <QString>

#include <optional>

namespace kestrow {

// Which of the section's popups is open and for which workspace: at most one of a row's launch,
// environment and More-actions menus at a time, the launch menu's folded groups, the defaults
// menu, and the row whose details are expanded. Each change says whether it changed anything,
// so the section tells the view only then.
class WorkspaceCenterMenus final {
public:
    std::optional<QString> openMenuRoot() const { return m_openMenuRoot; }
    std::optional<QString> environmentMenuRoot() const { return m_environmentMenuRoot; }
    std::optional<QString> moreMenuRoot() const { return m_moreMenuRoot; }
    std::optional<QString> expandedRoot() const { return m_expandedRoot; }
    bool isOpenMenuOpen(const QString& rootPath) const { return m_openMenuRoot == rootPath; }
    bool isEnvironmentMenuOpen(const QString& rootPath) const { return m_environmentMenuRoot == rootPath; }
    bool isMoreMenuOpen(const QString& rootPath) const { return m_moreMenuRoot == rootPath; }
    bool isExpanded(const QString& rootPath) const { return m_expandedRoot == rootPath; }

    void toggleExpansion(const QString& rootPath);
    // Forgets a workspace that left the list.
    void forget(const QString& rootPath);

    // Opening a row's menu closes any other; the launch menu opens with its groups folded.
    void presentOpenMenu(const QString& rootPath);
    void presentEnvironmentMenu(const QString& rootPath);
    void presentMoreMenu(const QString& rootPath);
    // A popup closed by the user: its key is cleared only when it still names that root.
    bool dismissOpenMenu(const QString& rootPath);
    bool dismissEnvironmentMenu(const QString& rootPath);
    bool dismissMoreMenu(const QString& rootPath);
    // A launch closes the launch menu, whichever root it names.
    void closeOpenMenu() { m_openMenuRoot.reset(); }

    bool defaultsMenuOpen() const { return m_defaultsMenuOpen; }
    bool setDefaultsMenuOpen(bool open);
    bool terminalOptionsExpanded() const { return m_terminalOptionsExpanded; }
    void setTerminalOptionsExpanded(bool expanded) { m_terminalOptionsExpanded = expanded; }
    bool agentToolsExpanded() const { return m_agentToolsExpanded; }
    void setAgentToolsExpanded(bool expanded) { m_agentToolsExpanded = expanded; }
    bool copyLaunchCommandsExpanded() const { return m_copyLaunchCommandsExpanded; }
    void setCopyLaunchCommandsExpanded(bool expanded) { m_copyLaunchCommandsExpanded = expanded; }

private:
    void closeRowMenus();

    std::optional<QString> m_expandedRoot;
    std::optional<QString> m_openMenuRoot;
    std::optional<QString> m_environmentMenuRoot;
    std::optional<QString> m_moreMenuRoot;
    bool m_terminalOptionsExpanded = false;
    bool m_agentToolsExpanded = false;
    bool m_copyLaunchCommandsExpanded = false;
    bool m_defaultsMenuOpen = false;
};

} // namespace kestrow
