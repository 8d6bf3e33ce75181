#pragma once

#include "app/tray/DeveloperControlCenterSnapshot.h"
#include "workspace/WorkspaceCenterSummary.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrow {

// What a status menu entry does when chosen.
enum class DeveloperControlCenterAction {
    none,
    openAccessCenter,
    toggleCliAccess,
    storeClipboard,
    revokeAll,
    refresh,
    copyValue,
    openWorkspaceTerminal,
    openWorkspaceAgentTool,
    copyWorkspaceAgentToolCommand,
    selectWorkspaceEnvironment,
};

// The workspace a workspace entry acts on, with the terminal or tool it uses or the environment
// it selects (none: the default environment).
struct DeveloperControlCenterWorkspaceTarget {
    QString rootPath;
    QString terminal;  // a terminal preference's raw value
    QString agentTool; // an agent tool's raw value; empty for terminal entries
    bool guardedTerminal = false;
    std::optional<QString> environment;
    bool operator==(const DeveloperControlCenterWorkspaceTarget&) const = default;
};

// The ready workspaces the "Open Workspace" submenu lists, and the stored launch choices.
struct DeveloperControlCenterWorkspaces {
    QList<WorkspaceCenterSummary> ready;
    QString preferredTerminal;  // the stored raw value, as read
    QString preferredAgentTool; // the stored raw value, as read
};

// One entry of the status menu, built from a snapshot so the whole menu is tested without a
// tray; the tray's QMenu is a direct rendering of it.
struct DeveloperControlCenterMenuEntry {
    enum class Kind { item, separator };

    Kind kind = Kind::item;
    QString title;
    QString symbol;
    DeveloperControlCenterAction action = DeveloperControlCenterAction::none;
    bool enabled = true;
    std::optional<QString> copyValue;
    std::optional<QString> toolTip;
    QList<DeveloperControlCenterMenuEntry> submenu;
    std::optional<DeveloperControlCenterWorkspaceTarget> workspace;
    bool checked = false;

    static DeveloperControlCenterMenuEntry separator()
    {
        return {Kind::separator, {}, {}, DeveloperControlCenterAction::none, false, {}, {}, {}, {}, false};
    }

    bool operator==(const DeveloperControlCenterMenuEntry&) const = default;
};

class DeveloperControlCenterMenu final {
public:
    static constexpr int kDetailLimit = 44;
    static constexpr int kCommandsPerPage = 20;

    static QList<DeveloperControlCenterMenuEntry> build(const DeveloperControlCenterSnapshot& snapshot,
                                                        const std::optional<QString>& loadError,
                                                        const DeveloperControlCenterWorkspaces& workspaces = {});
    // The "Open Workspace" item: one submenu per ready workspace, or "No ready workspaces".
    static DeveloperControlCenterMenuEntry openWorkspaceMenu(const DeveloperControlCenterWorkspaces& workspaces);
    // The summaries that are ready, in order.
    static QList<WorkspaceCenterSummary> readyWorkspaces(const QList<WorkspaceCenterSummary>& summaries);
    // A name for a menu title: 30 characters at most, 27 and "..." when longer.
    static QString shortName(const QString& name);
    static QList<DeveloperControlCenterMenuEntry> recentCommandsPage(
        const QList<DeveloperControlCenterCommand>& commands);
    static QString rowText(const DeveloperControlCenterRow& row);
};

} // namespace kestrow
