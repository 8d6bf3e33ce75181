/*
 * Changes the popup state and emits nothing: the present methods clear the row keys before setting
 * one, which keeps at most one row menu open, and the dismiss methods and setDefaultsMenuOpen()
 * return whether anything changed.
 */
#include "AuthenticatorUI/workspaces/WorkspaceCenterMenus.h"

namespace kestrow {

namespace {

// An empty key compares unequal to any root, so a repeated close returns false, as does a close
// for A once B's menu is open.
bool dismiss(std::optional<QString>& menu, const QString& rootPath)
{
    if (menu != rootPath)
        return false;
    menu.reset();
    return true;
}

} // namespace

void WorkspaceCenterMenus::toggleExpansion(const QString& rootPath)
{
    if (m_expandedRoot == rootPath)
        m_expandedRoot.reset();
    else
        m_expandedRoot = rootPath;
}

void WorkspaceCenterMenus::forget(const QString& rootPath)
{
    // Clears the expanded row only; a row menu open for the same root keeps its key.
    if (m_expandedRoot == rootPath)
        m_expandedRoot.reset();
}

void WorkspaceCenterMenus::closeRowMenus()
{
    m_openMenuRoot.reset();
    m_environmentMenuRoot.reset();
    m_moreMenuRoot.reset();
}

void WorkspaceCenterMenus::presentOpenMenu(const QString& rootPath)
{
    closeRowMenus();
    // The flags are shared by all roots, so they would otherwise carry over from the last
    // workspace's menu.
    m_terminalOptionsExpanded = m_agentToolsExpanded = m_copyLaunchCommandsExpanded = false;
    m_openMenuRoot = rootPath;
}

void WorkspaceCenterMenus::presentEnvironmentMenu(const QString& rootPath)
{
    closeRowMenus();
    m_environmentMenuRoot = rootPath;
}

void WorkspaceCenterMenus::presentMoreMenu(const QString& rootPath)
{
    closeRowMenus();
    m_moreMenuRoot = rootPath;
}

bool WorkspaceCenterMenus::dismissOpenMenu(const QString& rootPath)
{
    return dismiss(m_openMenuRoot, rootPath);
}

bool WorkspaceCenterMenus::dismissEnvironmentMenu(const QString& rootPath)
{
    return dismiss(m_environmentMenuRoot, rootPath);
}

bool WorkspaceCenterMenus::dismissMoreMenu(const QString& rootPath)
{
    return dismiss(m_moreMenuRoot, rootPath);
}

bool WorkspaceCenterMenus::setDefaultsMenuOpen(bool open)
{
    if (m_defaultsMenuOpen == open)
        return false;
    m_defaultsMenuOpen = open;
    return true;
}

} // namespace kestrow
